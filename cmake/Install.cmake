# Install rules and the Debian packages. Three components, one package each:
#   runtime      the shared libraries                             -> liblreputils<SONAME>
#   development  headers, .so links, archives, CMake package, .pc -> liblreputils-dev
#   lreputil     the operator tool and its documentation          -> lreputil
include(CMakePackageConfigHelpers)

set(LREP_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/LREPUtils)
install(TARGETS lreputils_hxutil lreputils_hxplatform lreputils
        EXPORT LREPUtilsTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime
                NAMELINK_COMPONENT development
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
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

# The pkg-config file finds the prefix from where it lies, so that an unpacked or
# moved tree works as well as the prefix it was built for.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(LREP_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(LREP_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(LREP_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH LREP_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  set(LREP_PC_PREFIX "\${pcfiledir}/${LREP_PC_UP}")
endif()
configure_file(cmake/lreputils.pc.in ${PROJECT_BINARY_DIR}/lreputils.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/lreputils.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

include(cmake/DebianPackages.cmake)
