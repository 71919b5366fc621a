# needed_libraries(FILE RESULT): the libraries an ELF file names as NEEDED, read with
# ${READELF}; fails when none can be read (Qt Core, which every one of ours needs,
# must be among them, or the list was not read).
function(needed_libraries file result)
    execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${READELF} -d ${file} failed: ${errors}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
    string(REGEX REPLACE "[^;]*\\[([^]]*)\\]" "\\1" needed "${needed}")
    message(STATUS "${file} needs: ${needed}")
    if(NOT needed MATCHES "libQt6Core\\.so")
        message(FATAL_ERROR "libQt6Core is not among the libraries ${file} needs: the list was not read")
    endif()
    set(${result} "${needed}" PARENT_SCOPE)
endfunction()
