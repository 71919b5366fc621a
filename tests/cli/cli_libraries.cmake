# Fails when quorvel-cli needs Qt Widgets or Qt Gui at run time: it is built on the
# capture step and the transform alone, which link neither.
#   cmake -DREADELF=readelf -DPROGRAM=path/to/quorvel-cli -P cli_libraries.cmake
execute_process(COMMAND ${READELF} -d ${PROGRAM} OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${READELF} -d ${PROGRAM} failed: ${errors}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
string(REGEX REPLACE "[^;]*\\[([^]]*)\\]" "\\1" needed "${needed}")
message(STATUS "quorvel-cli needs: ${needed}")
# It does need Qt Core: without it in the list the list was not read.
if(NOT needed MATCHES "libQt6Core\\.so")
    message(FATAL_ERROR "libQt6Core is not among the libraries quorvel-cli needs: the list was not read")
endif()
if(needed MATCHES "libQt6(Widgets|Gui)\\.so")
    message(FATAL_ERROR "quorvel-cli needs Qt Widgets or Qt Gui: ${needed}")
endif()
