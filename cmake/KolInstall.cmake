# Installation: both libraries, the tool, the public headers and a package config, so that a host
# application's CMake finds the library with find_package(KolDataModel) and links Kol::DataModel,
# the same target name as inside this tree.
include(CMakePackageConfigHelpers)

set(KOL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KolDataModel)
set(KOL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KolDataModel)

# Installed libraries find each other beside themselves, the tool finds them in ../lib.
set_target_properties(KolHost PROPERTIES EXPORT_NAME Host INSTALL_RPATH "$ORIGIN")
set_target_properties(Kol.DataModel PROPERTIES EXPORT_NAME DataModel INSTALL_RPATH "$ORIGIN")
file(RELATIVE_PATH _kol_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(osteotomy PROPERTIES INSTALL_RPATH "$ORIGIN/${_kol_bin_to_lib}")

install(TARGETS KolHost Kol.DataModel EXPORT KolDataModelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS osteotomy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Headers keep their paths from the source root, as the library's own includes spell them.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/ DESTINATION ${KOL_INSTALL_INCLUDEDIR}/host
  FILES_MATCHING PATTERN "*.h")
install(DIRECTORY ${PROJECT_SOURCE_DIR}/Kol.DataModel/ DESTINATION ${KOL_INSTALL_INCLUDEDIR}/Kol.DataModel
  FILES_MATCHING PATTERN "*.h"
  PATTERN "LogStatement.h" EXCLUDE
  PATTERN "NotifyGeometryChanged.h" EXCLUDE)
install(FILES ${PROJECT_BINARY_DIR}/include/KolHostExport.h ${PROJECT_BINARY_DIR}/include/KolDataModelExport.h
  DESTINATION ${KOL_INSTALL_INCLUDEDIR})

install(EXPORT KolDataModelTargets NAMESPACE Kol:: FILE KolDataModelTargets.cmake
  DESTINATION ${KOL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KolDataModelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KolDataModelConfig.cmake
  INSTALL_DESTINATION ${KOL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KolDataModelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KolDataModelConfig.cmake ${PROJECT_BINARY_DIR}/KolDataModelConfigVersion.cmake
  DESTINATION ${KOL_INSTALL_CMAKEDIR})
