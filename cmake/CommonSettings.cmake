# Compile settings shared by every target of the project.
add_library(dl_common INTERFACE)
add_library(dl::common ALIAS dl_common)
target_compile_features(dl_common INTERFACE cxx_std_20)
target_compile_options(dl_common INTERFACE -Wall -Wextra)

# dl_public_headers(target pattern...): the target's own public include folder,
# in the build tree, holds links to the headers the patterns name (paths from
# the project root, spelt as code includes them) and to no others. A target so
# sees the headers of itself and of what it links, and a lower layer cannot
# include a higher one by accident.
function(dl_public_headers target)
    set(dir ${PROJECT_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${dir})
    foreach(pattern IN LISTS ARGN)
        file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${pattern})
        if(NOT headers)
            message(FATAL_ERROR "dl_public_headers(${target}): no header ${pattern}")
        endif()
        foreach(header IN LISTS headers)
            get_filename_component(folder ${dir}/${header} DIRECTORY)
            file(MAKE_DIRECTORY ${folder})
            file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${header} ${dir}/${header} SYMBOLIC)
        endforeach()
    endforeach()
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${dir}>)
    else()
        target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
    endif()
endfunction()

# Every target of the project, its tests included, keeps clear of these
# warnings; CI builds with DOWNLOADER_WERROR so that a new one fails the build.
option(DOWNLOADER_WERROR "Build with the strict warnings as errors" OFF)
set(DL_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor)
if(DOWNLOADER_WERROR)
    list(APPEND DL_STRICT_WARNINGS -Werror)
endif()
list(TRANSFORM DL_STRICT_WARNINGS REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
add_compile_options(${DL_STRICT_WARNINGS})

set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
