# Compile settings shared by every target of the project.
add_library(dl_common INTERFACE)
add_library(dl::common ALIAS dl_common)
target_compile_features(dl_common INTERFACE cxx_std_20)
target_compile_options(dl_common INTERFACE -Wall -Wextra)
# GCC 12 at -O3 reports overlapping copies inside std::string's own
# concatenations, which cannot overlap (GCC bug 105329): off for GCC 12 alone.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_GREATER_EQUAL 12
   AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(dl_common INTERFACE -Wno-restrict)
endif()

# dl_public_headers(target [pattern...] [FRONT_DOOR name...]): the target's own
# public include folder, in the build tree, holds links to the headers the
# patterns name (paths from the project root, spelt as code includes them)
# and to no others. A target so sees the headers of itself and of what it
# links, and a lower layer cannot include a higher one by accident.
# FRONT_DOOR names headers of include/downloader/, the host API: spelt
# "downloader/NAME", and installed (cmake/Install.cmake installs every one
# named here, so the build tree and the install read one list).
function(dl_public_headers target)
    cmake_parse_arguments(PARSE_ARGV 1 H "" "" "FRONT_DOOR")
    set(dir ${PROJECT_BINARY_DIR}/include/${target})
    file(REMOVE_RECURSE ${dir})
    set(links)
    foreach(pattern IN LISTS H_UNPARSED_ARGUMENTS)
        file(GLOB headers RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/${pattern})
        if(NOT headers)
            message(FATAL_ERROR "dl_public_headers(${target}): no header ${pattern}")
        endif()
        foreach(header IN LISTS headers)
            list(APPEND links "${header}|${header}")
        endforeach()
    endforeach()
    foreach(name IN LISTS H_FRONT_DOOR)
        if(NOT EXISTS ${PROJECT_SOURCE_DIR}/include/downloader/${name})
            message(FATAL_ERROR "dl_public_headers(${target}): no header include/downloader/${name}")
        endif()
        list(APPEND links "include/downloader/${name}|downloader/${name}")
        set_property(GLOBAL APPEND PROPERTY DL_FRONT_DOOR ${PROJECT_SOURCE_DIR}/include/downloader/${name})
    endforeach()
    foreach(link IN LISTS links)
        string(REPLACE "|" ";" pair ${link})
        list(GET pair 0 source)
        list(GET pair 1 spelt)
        get_filename_component(folder ${dir}/${spelt} DIRECTORY)
        file(MAKE_DIRECTORY ${folder})
        file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${source} ${dir}/${spelt} SYMBOLIC)
    endforeach()
    set_property(GLOBAL APPEND PROPERTY DL_HEADER_OWNERS ${target})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
        target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${dir}>)
    else()
        target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${dir}>)
    endif()
endfunction()

# Every target of the project, its tests included, links dl::common and so
# keeps clear of these warnings; code of others built here (a library's own
# sources) does not get them. CI builds with DOWNLOADER_WERROR so that a new
# one fails the build.
option(DOWNLOADER_WERROR "Build with the strict warnings as errors" OFF)
set(DL_STRICT_WARNINGS -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast -Wnon-virtual-dtor)
if(DOWNLOADER_WERROR)
    list(APPEND DL_STRICT_WARNINGS -Werror)
endif()
list(TRANSFORM DL_STRICT_WARNINGS REPLACE "(.+)" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
target_compile_options(dl_common INTERFACE ${DL_STRICT_WARNINGS})

set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()

# dl_include_manifests(): for cmake/CheckIncludes.cmake, each target's sources
# and include folders (its own and those of what it links), once every target
# is declared.
function(dl_include_manifests)
    set(folders ${PROJECT_SOURCE_DIR})
    set(targets)
    while(folders)
        list(POP_FRONT folders folder)
        get_property(sub DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
        get_property(here DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
        list(APPEND folders ${sub})
        list(APPEND targets ${here})
    endwhile()
    file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/include-manifests)
    get_property(owners GLOBAL PROPERTY DL_HEADER_OWNERS)
    file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/include-manifests/owners.txt CONTENT "${owners}")
    foreach(t IN LISTS targets)
        get_target_property(type ${t} TYPE)
        if(type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY|EXECUTABLE)$")
            file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/include-manifests/targets/${t}.cmake CONTENT
                "set(TARGET ${t})\nset(SOURCE_DIR \"$<TARGET_PROPERTY:${t},SOURCE_DIR>\")\nset(SOURCES \"$<TARGET_PROPERTY:${t},SOURCES>\")\nset(DIRS \"$<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>\")\n")
        endif()
    endforeach()
endfunction()
