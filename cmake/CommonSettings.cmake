# Compile settings shared by every target of the project.
add_library(dl_common INTERFACE)
add_library(dl::common ALIAS dl_common)
target_compile_features(dl_common INTERFACE cxx_std_20)
target_compile_options(dl_common INTERFACE -Wall -Wextra)
target_include_directories(dl_common INTERFACE ${PROJECT_SOURCE_DIR})

set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo)
endif()
