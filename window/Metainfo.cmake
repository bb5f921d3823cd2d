# Writes the AppStream file OUT from fetchpane.metainfo.xml.in with the
# component ID, VERSION, and the web addresses HOMEPAGE and SCREENSHOT; an
# address that is not http or https is left out, so no placeholder is ever
# published. Included by the build, and run by the tests with cmake -P.
set(_web "")
foreach(_pair "homepage;${HOMEPAGE}" "screenshot;${SCREENSHOT}")
    list(GET _pair 0 _kind)
    list(LENGTH _pair _n)
    set(_url "")
    if(_n GREATER 1)
        list(GET _pair 1 _url)
    endif()
    if(NOT _url MATCHES "^https?://[^ <>\"]+$")
        continue()
    endif()
    string(REPLACE "&" "&amp;" _url "${_url}")
    if(_kind STREQUAL "homepage")
        string(APPEND _web "  <url type=\"homepage\">${_url}</url>\n")
    else()
        string(APPEND _web "  <screenshots>\n    <screenshot type=\"default\">\n"
               "      <caption>Fetchpane fetching a file</caption>\n      <image>${_url}</image>\n"
               "    </screenshot>\n  </screenshots>\n")
    endif()
endforeach()
set(FETCHPANE_APPSTREAM_ID "${ID}")
set(PROJECT_VERSION "${VERSION}")
set(FETCHPANE_METAINFO_WEB "${_web}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/fetchpane.metainfo.xml.in ${OUT} @ONLY)
