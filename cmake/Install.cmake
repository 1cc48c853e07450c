# Install rules, in three components (debian/ puts each in a package of its own):
#   runtime      the shared libraries
#   development  headers, .so links, archives, CMake package, .pc
#   lreputil     the operator tool and its documentation
include(CMakePackageConfigHelpers)

set(LREP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/LREPUtils)
install(TARGETS lreputils_hxutil lreputils_hxplatform lreputils
        EXPORT LREPUtilsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
if(BUILD_SHARED_LIBS)
  foreach(library lreputils_hxutil lreputils_hxplatform lreputils)
    lrep_install_runpath(${library} ${CMAKE_INSTALL_LIBDIR} runtime)
  endforeach()
endif()
install(EXPORT LREPUtilsTargets
        NAMESPACE LREPUtils::
        DESTINATION ${LREP_CMAKE_DIR}
        COMPONENT development)
configure_package_config_file(cmake/LREPUtilsConfig.cmake.in
        ${PROJECT_BINARY_DIR}/LREPUtilsConfig.cmake
        INSTALL_DESTINATION ${LREP_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/LREPUtilsConfigVersion.cmake
        COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/LREPUtilsConfig.cmake
              ${PROJECT_BINARY_DIR}/LREPUtilsConfigVersion.cmake
        DESTINATION ${LREP_CMAKE_DIR}
        COMPONENT development)

# The pkg-config file names the prefix it is installed to, written at install time
# so that "cmake --install --prefix DIR" gets DIR, and normalised, so that
# pkg-config recognises /usr/include and /usr/lib/<multiarch> as the system's own
# directories and leaves them out. A moved or unpacked tree is used with
# PKG_CONFIG_SYSROOT_DIR (or --define-variable=prefix=DIR).
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(LREP_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(LREP_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
# Everything but the prefix now, the prefix at install time (cmake/InstallPkgConfig.cmake).
set(LREP_PC_PREFIX "@LREP_PC_PREFIX@")
configure_file(cmake/lreputils.pc.in ${PROJECT_BINARY_DIR}/lreputils.pc.in @ONLY)
install(CODE "set(LREP_PC_TEMPLATE [[${PROJECT_BINARY_DIR}/lreputils.pc.in]])
set(LREP_PC_DIR [[${CMAKE_INSTALL_LIBDIR}/pkgconfig]])" COMPONENT development)
install(SCRIPT cmake/InstallPkgConfig.cmake COMPONENT development)
