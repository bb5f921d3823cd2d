# Install rules: the console tools, the control library and its Qt module, the
# man pages, the licence, and a CMake package and a pkg-config file with the
# headers for C++ hosts that embed the control. The window's own rules live in
# window/CMakeLists.txt.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(DOWNLOADER_MODULE_DIR ${CMAKE_INSTALL_LIBDIR}/downloader)

install(TARGETS dlcli dlreg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Loaded by path from the registry, never linked: modules in a folder of their
# own. The Qt module must sit beside the library.
install(TARGETS Downloader LIBRARY DESTINATION ${DOWNLOADER_MODULE_DIR} NAMELINK_SKIP)
install(TARGETS DownloaderQt LIBRARY DESTINATION ${DOWNLOADER_MODULE_DIR})
set(DOWNLOADER_MAN_PAGES man/dlcli.1 man/dlreg.1 man/Fetchpane.1 man/fetchpane-open.1 man/fetchpane-host.1
    man/dlprops.1)
if(NOT DOWNLOADER_DEBIAN_PACKAGE) # the package installs them compressed
    install(FILES ${DOWNLOADER_MAN_PAGES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES LICENSE README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's picture and the pages it points to.
install(FILES docs/fetchpane.png docs/browser-menu.png docs/benchmarks.md docs/development.md docs/fetchpane.md docs/from-wget-and-curl.md
    docs/host-api.md docs/layout.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)

# For hosts: the component runtime (creation by name, variants, dispatch,
# events, property bags), the typed client of the control on it, and the
# control's identifiers.
set_target_properties(dl_runtime PROPERTIES EXPORT_NAME runtime OUTPUT_NAME downloader-runtime)
# Hosts include <downloader/...>; the second folder serves hosts written
# before the front door, which include "control/Identifiers.h" and the like.
target_include_directories(dl_runtime INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/downloader>)
target_compile_features(dl_runtime INTERFACE cxx_std_20)
# A static library: hosts link it for creation by name, and it is small once
# its debug information is left out, as a package's stripped install does.
install(TARGETS dl_runtime EXPORT DownloaderTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:dl_runtime>\")
endif()" COMPONENT dev)
set(_headers ${CMAKE_INSTALL_INCLUDEDIR}/downloader)
# The front door: every header the targets name as FRONT_DOOR.
get_property(_front_door GLOBAL PROPERTY DL_FRONT_DOOR)
install(FILES ${_front_door} DESTINATION ${_headers} COMPONENT dev)
# The paths those headers were installed at before, each forwarding to its
# header, so that a host written for them builds as it did.
foreach(_old IN ITEMS platform/runtime/Component.h platform/runtime/MessagePump.h platform/runtime/Numbers.h
        platform/runtime/PropertyBag.h platform/runtime/Registry.h platform/runtime/Text.h platform/runtime/Variant.h
        platform/services/PlatformServices.h control/Identifiers.h)
    get_filename_component(_name ${_old} NAME)
    get_filename_component(_folder ${_old} DIRECTORY)
    file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/forwarding/${_old}
        CONTENT "// Installed before the host headers moved to <downloader/${_name}>.\n#pragma once\n#include <downloader/${_name}>\n")
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/forwarding/${_old} DESTINATION ${_headers}/${_folder} COMPONENT dev)
endforeach()

set(_package ${CMAKE_INSTALL_LIBDIR}/cmake/Downloader)
install(EXPORT DownloaderTargets NAMESPACE Downloader:: DESTINATION ${_package} COMPONENT dev)
configure_package_config_file(cmake/DownloaderConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/DownloaderConfig.cmake
    INSTALL_DESTINATION ${_package} PATH_VARS DOWNLOADER_MODULE_DIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/DownloaderConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/DownloaderConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/DownloaderConfigVersion.cmake
    DESTINATION ${_package} COMPONENT dev)

# The same for pkg-config, beside the CMake package; relocatable, so that a
# staged install (DESTDIR) serves as it is.
set(_pkgconfig ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH DOWNLOADER_PC_TO_PREFIX /${_pkgconfig} /)
string(REGEX REPLACE "/$" "" DOWNLOADER_PC_TO_PREFIX "${DOWNLOADER_PC_TO_PREFIX}")
set(DOWNLOADER_PC_DL_LIBS "")
if(CMAKE_DL_LIBS)
    set(DOWNLOADER_PC_DL_LIBS -l${CMAKE_DL_LIBS})
endif()
configure_file(cmake/downloader.pc.in ${CMAKE_CURRENT_BINARY_DIR}/downloader.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/downloader.pc DESTINATION ${_pkgconfig} COMPONENT dev)
