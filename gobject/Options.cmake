# Whether the GObject library can be built here: GLib's development files and
# the introspection tools. Without them the rest of the project still builds.
find_package(PkgConfig QUIET)
set(_gobject_tools OFF)
if(PKG_CONFIG_FOUND)
    pkg_check_modules(DL_GOBJECT_DEPS QUIET IMPORTED_TARGET gobject-2.0 glib-2.0 gobject-introspection-1.0)
    find_program(G_IR_SCANNER g-ir-scanner)
    find_program(G_IR_COMPILER g-ir-compiler)
    if(DL_GOBJECT_DEPS_FOUND AND G_IR_SCANNER AND G_IR_COMPILER)
        set(_gobject_tools ON)
    endif()
endif()
set(_gobject_default ${_gobject_tools})
# The introspection dumper is a C program run at build time, and the tests
# run in Python: neither can load a sanitizer-instrumented library.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
    set(_gobject_default OFF)
endif()
option(DOWNLOADER_GOBJECT "Build the GObject library with its introspection data" ${_gobject_default})
if(DOWNLOADER_GOBJECT AND NOT _gobject_tools)
    message(FATAL_ERROR "DOWNLOADER_GOBJECT needs gobject-2.0, gobject-introspection-1.0, g-ir-scanner and "
                        "g-ir-compiler (Debian: libgirepository1.0-dev gobject-introspection)")
endif()
