# Whether the GObject library is built: DOWNLOADER_GOBJECT is ON, OFF or AUTO
# (the default: ON when GLib's development files and the introspection tools
# are found, checked again at every configure, so installing them later is
# enough). Without them the rest of the project still builds.
set(DOWNLOADER_GOBJECT AUTO CACHE STRING "Build the GObject library with its introspection data: ON, OFF or AUTO")
set_property(CACHE DOWNLOADER_GOBJECT PROPERTY STRINGS AUTO ON OFF)

set(DL_BUILD_GOBJECT OFF)
if(NOT DOWNLOADER_GOBJECT STREQUAL "OFF")
    find_package(PkgConfig QUIET)
    set(_gobject_tools OFF)
    if(PKG_CONFIG_FOUND)
        pkg_check_modules(DL_GOBJECT_DEPS QUIET IMPORTED_TARGET gio-2.0 gobject-2.0 glib-2.0 gobject-introspection-1.0)
        find_program(G_IR_SCANNER g-ir-scanner)
        find_program(G_IR_COMPILER g-ir-compiler)
        if(DL_GOBJECT_DEPS_FOUND AND G_IR_SCANNER AND G_IR_COMPILER)
            set(_gobject_tools ON)
        endif()
    endif()
    if(DOWNLOADER_GOBJECT STREQUAL "AUTO")
        set(DL_BUILD_GOBJECT ${_gobject_tools})
        if(NOT DL_BUILD_GOBJECT)
            message(STATUS "GObject library: not built (needs libgirepository1.0-dev and gobject-introspection)")
        endif()
    elseif(NOT _gobject_tools)
        message(FATAL_ERROR "DOWNLOADER_GOBJECT=ON needs gio-2.0, gobject-2.0, gobject-introspection-1.0, g-ir-scanner "
                            "and g-ir-compiler (Debian: libgirepository1.0-dev gobject-introspection)")
    else()
        set(DL_BUILD_GOBJECT ON)
    endif()
endif()
