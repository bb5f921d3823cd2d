cmake_minimum_required(VERSION 3.20)
# Fails unless `nm -C` finds a symbol matching PATTERN in each file of HAVE
# (a ;-list) and in none of LACK, and unless none of LACK needs a library
# matching NEEDS (a regular expression, when given).
foreach(file IN LISTS HAVE LACK)
    execute_process(COMMAND ${NM} -C ${file} OUTPUT_VARIABLE out RESULT_VARIABLE rc ERROR_QUIET)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${NM} failed on ${file}")
    endif()
    string(REGEX MATCH "[^\n]*${PATTERN}[^\n]*" hit "${out}")
    if(file IN_LIST HAVE AND NOT hit)
        message(FATAL_ERROR "${file} has no symbol matching ${PATTERN}")
    elseif(file IN_LIST LACK AND hit)
        message(FATAL_ERROR "${file} carries ${hit}")
    endif()
endforeach()

if(DEFINED NEEDS)
    include(${CMAKE_CURRENT_LIST_DIR}/forbid_needed.cmake)
    foreach(file IN LISTS LACK)
        forbid_needed(${file} "${NEEDS}")
    endforeach()
endif()
