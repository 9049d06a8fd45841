# Installation: the library with its public headers, the stand-in host as a component of its own,
# the package config, pkg-config files and, when it is built, the tool. A host application's CMake
# finds the library with find_package(KolDataModel) and links Kol::DataModel, the same target name
# as inside this tree; a program without a host of its own asks for COMPONENTS Host.
include(CMakePackageConfigHelpers)

set(KOL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/KolDataModel)
set(KOL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KolDataModel)
set(KOL_INSTALL_HOST_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/KolHost)
set(KOL_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
# The pkg-config files find the prefix from where they lie, so that an installed tree can move.
file(RELATIVE_PATH KOL_PC_TO_PREFIX ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" KOL_PC_TO_PREFIX "${KOL_PC_TO_PREFIX}")
# The compile options that Qt's CMake target asks of its users and Qt5Core.pc leaves out (-fPIC
# where Qt was built with reduced relocations).
get_target_property(_kol_qt_options Qt5::Core INTERFACE_COMPILE_OPTIONS)
set(KOL_PC_QT_CFLAGS "")
if(_kol_qt_options)
  list(JOIN _kol_qt_options " " KOL_PC_QT_CFLAGS)
endif()

# Installed libraries find each other beside themselves, the tool finds them in ../lib.
set_target_properties(Kol.DataModel PROPERTIES EXPORT_NAME DataModel INSTALL_RPATH "$ORIGIN")

# The stand-in host: Kol::Host, its headers, its pkg-config file.
if(KOL_STANDIN_HOST)
  set_target_properties(KolHost PROPERTIES EXPORT_NAME Host INSTALL_RPATH "$ORIGIN")
  install(TARGETS KolHost EXPORT KolHostTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # Public headers, installed flat under the names their users include.
  install(FILES ${KOL_HOST_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/host/include/KolHostExport.h
    DESTINATION ${KOL_INSTALL_HOST_INCLUDEDIR})
  install(EXPORT KolHostTargets NAMESPACE Kol:: FILE KolHostTargets.cmake DESTINATION ${KOL_INSTALL_CMAKEDIR})
  configure_file(${PROJECT_SOURCE_DIR}/cmake/kol-host.pc.in ${PROJECT_BINARY_DIR}/kol-host.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/kol-host.pc DESTINATION ${KOL_INSTALL_PKGCONFIGDIR})
  set(KOL_PC_HOST_REQUIRES "kol-host")
  set(KOL_PC_HOST_CFLAGS "")
  set(KOL_PC_HOST_LIBS "")
else()
  set(KOL_PC_HOST_REQUIRES "")
  list(TRANSFORM KOL_HOST_INCLUDE_DIRS PREPEND "-I" OUTPUT_VARIABLE _kol_cflags)
  list(JOIN _kol_cflags " " KOL_PC_HOST_CFLAGS)
  list(JOIN KOL_HOST_LIBRARIES " " KOL_PC_HOST_LIBS)
endif()

# The library and the interface target through which it reaches its host.
install(TARGETS Kol.DataModel KolHostInterface EXPORT KolDataModelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${KOL_DATAMODEL_PUBLIC_HEADERS} ${PROJECT_BINARY_DIR}/Kol.DataModel/include/KolDataModelExport.h
  DESTINATION ${KOL_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/Kol.DataModel/Library/Kol.DataModel.h DESTINATION ${KOL_INSTALL_INCLUDEDIR}/Library)
install(FILES ${PROJECT_SOURCE_DIR}/Kol.DataModel/persistence/UIOsteotomy_SAX.h
  DESTINATION ${KOL_INSTALL_INCLUDEDIR}/persistence)
install(EXPORT KolDataModelTargets NAMESPACE Kol:: FILE KolDataModelTargets.cmake
  DESTINATION ${KOL_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/KolDataModelConfig.cmake.in
  ${PROJECT_BINARY_DIR}/KolDataModelConfig.cmake
  INSTALL_DESTINATION ${KOL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/KolDataModelConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/KolDataModelConfig.cmake ${PROJECT_BINARY_DIR}/KolDataModelConfigVersion.cmake
  DESTINATION ${KOL_INSTALL_CMAKEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/kol-datamodel.pc.in ${PROJECT_BINARY_DIR}/kol-datamodel.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kol-datamodel.pc DESTINATION ${KOL_INSTALL_PKGCONFIGDIR})

if(TARGET osteotomy)
  file(RELATIVE_PATH _kol_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(osteotomy PROPERTIES INSTALL_RPATH "$ORIGIN/${_kol_bin_to_lib}")
  install(TARGETS osteotomy RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
