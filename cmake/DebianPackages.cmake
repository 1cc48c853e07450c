# The Debian packages (scripts/package): one .deb per install component. The library
# package is named after the SONAME, so that an incompatible release can be
# installed beside the old one.
set(LREP_DOC_FILES ${PROJECT_SOURCE_DIR}/cmake/debian/copyright)
# dpkg wants the changelog compressed, and lintian a reproducible compression.
set(LREP_CHANGELOG ${PROJECT_BINARY_DIR}/debian/changelog.Debian.gz)
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
                OUTPUT_FILE ${LREP_CHANGELOG} COMMAND_ERROR_IS_FATAL ANY)
list(APPEND LREP_DOC_FILES ${LREP_CHANGELOG})

set(LREP_COMPONENT_PACKAGES
    runtime liblreputils${PROJECT_VERSION_MAJOR}
    development liblreputils-dev)
if(LREP_BUILD_TOOL)
  list(APPEND LREP_COMPONENT_PACKAGES lreputil lreputil)
endif()
set(CPACK_COMPONENTS_ALL "")
while(LREP_COMPONENT_PACKAGES)
  list(POP_FRONT LREP_COMPONENT_PACKAGES component package)
  list(APPEND CPACK_COMPONENTS_ALL ${component})
  string(TOUPPER ${component} COMPONENT)
  set(CPACK_DEBIAN_${COMPONENT}_PACKAGE_NAME ${package})
  install(FILES ${LREP_DOC_FILES} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component})
endwhile()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lreputils)
set(CPACK_PACKAGE_VENDOR "The LREP developers")
set(CPACK_PACKAGE_CONTACT "LREP developers <lrep-dev@example.com>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

# Dependencies: on other packages from the shared libraries' needs (dpkg-shlibdeps),
# between ours from the component dependencies, exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found in the build tree; the tool's dependency on their
# package comes from the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/platform
    ${PROJECT_BINARY_DIR}/lreputils)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_LREPUTIL_DEPENDS runtime)
# The library package declares its shared libraries (DEBIAN/shlibs) for packages
# built against it, and has dpkg run ldconfig through its trigger.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_LREPUTIL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_MULTIARCH same)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
    "LREP replication job context, shared libraries
The job context that the block-level replication (LREP) agent loads, one
object per replication job: its identity, its settings in the host's
registry, the block size, the dataset member name and the checksum-database
path. With the platform libraries it calls: libhxplatform (registry, focus,
client services) and libhxutil (errors, debug log, files).")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "LREP replication job context, development files
Headers, the unversioned library links, the CMake package LREPUtils
(find_package(LREPUtils) gives LREPUtils::lreputils) and the pkg-config
file lreputils.pc, for building programs against liblreputils.")
set(CPACK_COMPONENT_LREPUTIL_DESCRIPTION
    "operator's tool for LREP replication jobs
lreputil shows and edits a host's replication jobs through the job-context
library's own code: a job's settings, its block size and where it came from,
its dataset member name and checksum-database path, the host's NDMP
settings and the raw registry.")

include(CPack)
