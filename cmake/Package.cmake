# The Debian packages, made by `cpack -G DEB` from a build configured with
# DOWNLOADER_DEBIAN_PACKAGE=ON and the prefix /usr (scripts/package does
# both), split as Debian splits a library:
#   downloader                      the programs, the control library and its Qt module
#   downloader-dev                  headers, the CMake package, downloader.pc, the
#                                   runtime's static library
#   libdownloader-gobject-1.0-0     the GObject library
#   gir1.2-downloader-1.0           its typelib
#   libdownloader-gobject-1.0-dev   its header, .so link, .pc and .gir
#   webext-fetchpane                the browser extension, where Debian's Chromium
#                                   and Firefox load it, and the host manifests
# Their dependencies are what dpkg-shlibdeps finds the binaries need, plus
# xdg-utils for the window's Open and Open Folder, what the development files
# name (gio-2.0 for the GObject ones), and each other. Binaries are stripped;
# there is no debug-symbol package.
set(DOWNLOADER_PACKAGE_MAINTAINER "" CACHE STRING
    "Maintainer field of the Debian packages, \"Name <address>\" (scripts/package: DEBFULLNAME and DEBEMAIL)")

set(CPACK_PACKAGE_NAME downloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${DOWNLOADER_PACKAGE_MAINTAINER}")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # for the GObject library, when it is built
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Only a web address: no placeholder home page.
if(DOWNLOADER_HOME_PAGE_URL MATCHES "^https?://")
    set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${DOWNLOADER_HOME_PAGE_URL}")
endif()

set(_exact "(= ${CPACK_DEBIAN_PACKAGE_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})")
set(CPACK_COMPONENTS_ALL runtime dev webext)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME downloader)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION net)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "HTTP(S) download control with a download window
Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
This package holds the library and its Qt module, the download window
Fetchpane with its launcher fetchpane-open, its menu entry and its browsers'
host fetchpane-host, the console
host dlcli, the property frame dlprops, and dlreg, which registers component
libraries. The library is registered for every user when the package is
installed.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME downloader-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "downloader ${_exact}")
set(CPACK_COMPONENT_DEV_DESCRIPTION "HTTP(S) download control - development files
Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
This package holds what a C++ host that embeds the control is built with:
the headers, the CMake package Downloader, downloader.pc and the static
library it links: the component runtime and DownLoadClient, the typed
client of the control.")

# Named as Debian names browser extensions; its host is downloader's fetchpane-host.
set(CPACK_DEBIAN_WEBEXT_PACKAGE_NAME webext-fetchpane)
set(CPACK_DEBIAN_WEBEXT_PACKAGE_SECTION web)
set(CPACK_DEBIAN_WEBEXT_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_WEBEXT_PACKAGE_SHLIBDEPS OFF)
set(CPACK_DEBIAN_WEBEXT_PACKAGE_DEPENDS "downloader ${_exact}")
set(CPACK_DEBIAN_WEBEXT_PACKAGE_ENHANCES "chromium, firefox-esr")
set(CPACK_COMPONENT_WEBEXT_DESCRIPTION "Download with Fetchpane from Chromium and Firefox
Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
This package holds the browser extension of its download window Fetchpane
for Chromium and Firefox ESR: an item in the menu of a link, Download with
Fetchpane, that hands the link over with the browser's cookies, referrer
and file name, and an optional take-over of the browser's own downloads;
and the manifests by which the browsers start the extension's host,
fetchpane-host.")

if(DL_BUILD_GOBJECT)
    list(APPEND CPACK_COMPONENTS_ALL gobject gir gobject_dev)
    # The Python examples in the documentation folder.
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_SUGGESTS "gir1.2-downloader-1.0, python3-gi, gir1.2-gtk-4.0")
    set(CPACK_DEBIAN_GOBJECT_PACKAGE_NAME libdownloader-gobject-1.0-0)
    set(CPACK_DEBIAN_GOBJECT_PACKAGE_SECTION libs)
    # It creates the control by name, from the registration that downloader
    # makes when it is installed: without it, no object can be made. A
    # package file that apt cannot find in a repository is installed in the
    # same command (the README says so).
    set(CPACK_DEBIAN_GOBJECT_PACKAGE_DEPENDS "downloader ${_exact}")
    set(CPACK_COMPONENT_GOBJECT_DESCRIPTION "HTTP(S) download control - GObject library
Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
This package holds the GObject library that presents the control as the
GObject Downloader.DownLoad, with its properties, methods and signals.")
    set(CPACK_DEBIAN_GIR_PACKAGE_NAME gir1.2-downloader-1.0)
    set(CPACK_DEBIAN_GIR_PACKAGE_SECTION introspection)
    set(CPACK_DEBIAN_GIR_PACKAGE_DEPENDS "libdownloader-gobject-1.0-0 ${_exact}, gir1.2-glib-2.0")
    set(CPACK_COMPONENT_GIR_DESCRIPTION "HTTP(S) download control - introspection data
Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
This package holds the introspection data of its GObject library, with
which Python (python3-gi) and other GObject languages use the control.")
    # As Debian's own GObject libraries: the library, its typelib for the
    # .gir, and what the .pc file requires (gio-2.0).
    set(CPACK_DEBIAN_GOBJECT_DEV_PACKAGE_NAME libdownloader-gobject-1.0-dev)
    set(CPACK_DEBIAN_GOBJECT_DEV_PACKAGE_SECTION libdevel)
    set(CPACK_DEBIAN_GOBJECT_DEV_PACKAGE_DEPENDS
        "libdownloader-gobject-1.0-0 ${_exact}, gir1.2-downloader-1.0 ${_exact}, libglib2.0-dev")
    set(CPACK_COMPONENT_GOBJECT_DEV_DESCRIPTION "HTTP(S) download control - GObject development files
Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
This package holds what a program that uses the GObject library is built
with: its header, downloader-gobject-1.0.pc and its introspection data
Downloader-1.0.gir.")
endif()

if(DOWNLOADER_DEBIAN_PACKAGE)
    if(NOT DOWNLOADER_PACKAGE_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
        message(FATAL_ERROR "DOWNLOADER_DEBIAN_PACKAGE needs DOWNLOADER_PACKAGE_MAINTAINER as \"Name <address>\"")
    endif()
    set(_deb ${PROJECT_SOURCE_DIR}/packaging/debian)
    set(_out ${PROJECT_BINARY_DIR}/debian)
    file(MAKE_DIRECTORY ${_out})
    configure_file(${_deb}/changelog.in ${_out}/changelog @ONLY)
    set(_compressed)
    foreach(page ${DOWNLOADER_MAN_PAGES} ${_out}/changelog)
        get_filename_component(_name ${page} NAME)
        get_filename_component(_source ${page} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
        add_custom_command(OUTPUT ${_out}/${_name}.gz
            COMMAND gzip -9nc ${_source} > ${_out}/${_name}.gz
            DEPENDS ${_source} VERBATIM)
        list(APPEND _compressed ${_out}/${_name}.gz)
    endforeach()
    add_custom_target(debian_files ALL DEPENDS ${_compressed})
    list(FILTER _compressed EXCLUDE REGEX "changelog")
    install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
    # Every package has its own copyright and changelog; the programs'
    # folder is the one cmake --install uses for the documentation too.
    foreach(component ${CPACK_COMPONENTS_ALL})
        string(TOUPPER ${component} _upper)
        set(_docs ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${_upper}_PACKAGE_NAME})
        if(component STREQUAL "runtime")
            set(_docs ${CMAKE_INSTALL_DOCDIR})
        endif()
        install(FILES ${_out}/changelog.gz DESTINATION ${_docs} RENAME changelog.Debian.gz COMPONENT ${component})
        install(FILES ${_deb}/copyright DESTINATION ${_docs} COMPONENT ${component})
    endforeach()

    # The maintainer scripts register the installed library for every user.
    set(DOWNLOADER_LIBRARY_PATH ${CMAKE_INSTALL_FULL_LIBDIR}/downloader/libDownloader.so)
    foreach(script postinst prerm postrm)
        configure_file(${_deb}/${script}.in ${_out}/${script} @ONLY FILE_PERMISSIONS
            OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${_out}/postinst ${_out}/prerm ${_out}/postrm)
    set(CPACK_DEBIAN_WEBEXT_PACKAGE_CONTROL_EXTRA ${DL_WEBEXT_CONTROL_EXTRA})
    # A library in the public folder, with its SONAME: the linker cache learns
    # of it through the trigger (and CPack's scripts that call ldconfig go).
    set(CPACK_DEBIAN_GOBJECT_PACKAGE_CONTROL_EXTRA ${_deb}/triggers)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebPostBuild.cmake)
endif()

include(CPack)
