# The installed typelib names its library by the full path it is installed
# at, and a typelib that does so loads with GI_TYPELIB_PATH alone.
#   cmake -DGENERATE= -DCOMPILER= -DINSTALLED= -DWANT= -DGIR= -DLIB= -DPYTHON= -DWORK= -P check_typelib.cmake
execute_process(COMMAND ${GENERATE} ${INSTALLED} OUTPUT_VARIABLE _xml RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "g-ir-generate failed on ${INSTALLED}")
endif()
string(FIND "${_xml}" "shared-library=\"${WANT}\"" _at)
if(_at LESS 0)
    message(FATAL_ERROR "${INSTALLED} does not name ${WANT}:\n${_xml}")
endif()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(COMMAND ${COMPILER} --shared-library=${LIB} --output=${WORK}/Downloader-1.0.typelib ${GIR}
    RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "g-ir-compiler failed")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH GI_TYPELIB_PATH=${WORK}
        ${PYTHON} -c "import gi; gi.require_version('Downloader', '1.0'); from gi.repository import Downloader; print(Downloader.DownLoad.__gtype__.name)"
    OUTPUT_VARIABLE _out ERROR_VARIABLE _err RESULT_VARIABLE _rc)
file(REMOVE_RECURSE ${WORK})
if(NOT _rc EQUAL 0 OR NOT _out MATCHES "DownloaderDownLoad")
    message(FATAL_ERROR "a typelib naming ${LIB} did not load with GI_TYPELIB_PATH alone:\n${_out}${_err}")
endif()
