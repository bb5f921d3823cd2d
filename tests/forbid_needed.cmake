# forbid_needed(FILE REGEX): fails when one of FILE's NEEDED entries matches
# REGEX. Included by the symbol checks run with `cmake -P`.
function(forbid_needed file regex)
    execute_process(COMMAND ${OBJDUMP} -p ${file} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "${OBJDUMP} failed on ${file}")
    endif()
    string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${out}")
    foreach(entry IN LISTS needed)
        if(entry MATCHES "${regex}")
            message(FATAL_ERROR "${file} needs ${entry}")
        endif()
    endforeach()
endfunction()
