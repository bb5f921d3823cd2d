# Fails when a test ctest lists carries a printed parameter (a row without a
# name, or CMake's appended "GetParam() = ...") or a name so long that the
# run's dotted lines pass MAX columns.
execute_process(COMMAND ${CTEST} -N WORKING_DIRECTORY ${BUILD_DIR} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
    message(FATAL_ERROR "ctest -N failed")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" lines "${out}")
set(bad "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "^Test +#[0-9]+: " "" name "${line}")
    string(LENGTH "${name}" n)
    # ctest pads each name to the longest and adds about 45 columns.
    if(name MATCHES "GetParam|byte object|/[0-9]+$" OR n GREATER ${MAX})
        list(APPEND bad "${name}")
    endif()
endforeach()
if(bad)
    list(JOIN bad "\n  " shown)
    message(FATAL_ERROR "test names that do not read well:\n  ${shown}")
endif()
