# Run by "cmake --install" (cmake/Install.cmake sets LREP_PC_TEMPLATE and
# LREP_PC_DIR): writes lreputils.pc for the prefix being installed to, normalised,
# and installs it.
cmake_path(SET LREP_PC_PREFIX NORMALIZE "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "(.)/$" "\\1" LREP_PC_PREFIX "${LREP_PC_PREFIX}")
cmake_path(GET LREP_PC_TEMPLATE PARENT_PATH LREP_PC_BUILD_DIR)
configure_file("${LREP_PC_TEMPLATE}" "${LREP_PC_BUILD_DIR}/pkgconfig/lreputils.pc" @ONLY)
cmake_path(ABSOLUTE_PATH LREP_PC_DIR BASE_DIRECTORY "${LREP_PC_PREFIX}")
file(INSTALL "${LREP_PC_BUILD_DIR}/pkgconfig/lreputils.pc" DESTINATION "${LREP_PC_DIR}")
