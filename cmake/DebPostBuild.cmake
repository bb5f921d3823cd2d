# Run by cpack after the packages are made (CPACK_POST_BUILD_SCRIPTS). CPack
# gives a package with a library in /usr/lib scripts that call ldconfig; the
# GObject library's package has a trigger for that instead, so its package is
# made again without them.
foreach(_package IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(_name "${_package}" NAME)
    if(NOT _name MATCHES "^libdownloader-gobject-.*\\.deb$")
        continue()
    endif()
    set(_tree "${CPACK_TOPLEVEL_DIRECTORY}/repack")
    file(REMOVE_RECURSE "${_tree}")
    execute_process(COMMAND dpkg-deb -R "${_package}" "${_tree}" RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb -R ${_package} failed")
    endif()
    file(REMOVE "${_tree}/DEBIAN/postinst" "${_tree}/DEBIAN/postrm")
    execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --build "${_tree}" "${_package}"
                    OUTPUT_QUIET RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "dpkg-deb --build ${_package} failed")
    endif()
    file(REMOVE_RECURSE "${_tree}")
endforeach()
