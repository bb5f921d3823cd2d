# The Debian package, made by `cpack -G DEB` from a build configured with
# DOWNLOADER_DEBIAN_PACKAGE=ON and the prefix /usr (scripts/package does
# both). Its dependencies are what dpkg-shlibdeps finds the binaries need,
# plus xdg-utils for the window's Open and Open Folder.
set(CPACK_PACKAGE_NAME downloader)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Downloader developers <downloader-devel@lists.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "HTTP(S) download control with a download window")
set(CPACK_PACKAGE_DESCRIPTION "Downloader is a control library whose one control, DownLoad, fetches one
HTTP or HTTPS address in chunks, writes it to a file and reports progress,
speed, time left, status and errors to its host through events.
.
The package holds the library and its Qt module, the download window
Fetchpane, the console host dlcli, the property frame dlprops, and dlreg,
which registers component libraries. The library is registered for every
user when the package is installed.")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "xdg-utils")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://downloader.example.org/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON) # for the GObject library, when it is built

if(DOWNLOADER_DEBIAN_PACKAGE)
    set(_deb ${PROJECT_SOURCE_DIR}/packaging/debian)
    set(_out ${PROJECT_BINARY_DIR}/debian)
    file(MAKE_DIRECTORY ${_out})
    set(_compressed)
    foreach(page ${DOWNLOADER_MAN_PAGES} packaging/debian/changelog)
        get_filename_component(_name ${page} NAME)
        add_custom_command(OUTPUT ${_out}/${_name}.gz
            COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/${page} > ${_out}/${_name}.gz
            DEPENDS ${PROJECT_SOURCE_DIR}/${page} VERBATIM)
        list(APPEND _compressed ${_out}/${_name}.gz)
    endforeach()
    add_custom_target(debian_files ALL DEPENDS ${_compressed})
    list(FILTER _compressed EXCLUDE REGEX "changelog")
    install(FILES ${_compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${_out}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME changelog.Debian.gz)
    install(FILES ${_deb}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

    # The maintainer scripts register the installed library for every user.
    set(DOWNLOADER_LIBRARY_PATH ${CMAKE_INSTALL_FULL_LIBDIR}/downloader/libDownloader.so)
    foreach(script postinst prerm postrm)
        configure_file(${_deb}/${script}.in ${_out}/${script} @ONLY FILE_PERMISSIONS
            OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endforeach()
    set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_out}/postinst ${_out}/prerm ${_out}/postrm)
    if(DL_BUILD_GOBJECT) # a library in the public folder, with its SONAME
        list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${_deb}/triggers)
    endif()
endif()

include(CPack)
