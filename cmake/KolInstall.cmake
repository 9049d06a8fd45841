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

# Public headers, installed flat under the names their users include.
install(FILES ${KOL_HOST_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/host/include/KolHostExport.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KolHost)
install(FILES ${KOL_DATAMODEL_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/Kol.DataModel/include/KolDataModelExport.h
  DESTINATION ${KOL_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/Kol.DataModel/Library/Kol.DataModel.h DESTINATION ${KOL_INSTALL_INCLUDEDIR}/Library)
install(FILES ${PROJECT_SOURCE_DIR}/Kol.DataModel/persistence/UIOsteotomy_SAX.h DESTINATION ${KOL_INSTALL_INCLUDEDIR}/persistence)

install(EXPORT KolDataModelTargets NAMESPACE Kol:: FILE KolDataModelTargets.cmake
  DESTINATION ${KOL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KolDataModelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KolDataModelConfig.cmake
  INSTALL_DESTINATION ${KOL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KolDataModelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KolDataModelConfig.cmake ${PROJECT_BINARY_DIR}/KolDataModelConfigVersion.cmake
  DESTINATION ${KOL_INSTALL_CMAKEDIR})
