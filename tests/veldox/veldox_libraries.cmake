# Fails when the serial library needs Qt Network at run time: only its network module
# does, which it loads when a port leads over the network, so that a program that
# never opens one never loads Qt Network and its dependencies.
#   cmake -DREADELF=readelf -DLIBRARY=libveldox.so.0 -DMODULE=libveldox-network.so -P veldox_libraries.cmake
function(needed_by file result)
    execute_process(COMMAND ${READELF} -d ${file} OUTPUT_VARIABLE dynamic ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${READELF} -d ${file} failed: ${errors}")
    endif()
    string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*\\[[^]\n]*\\]" needed "${dynamic}")
    string(REGEX REPLACE "[^;]*\\[([^]]*)\\]" "\\1" needed "${needed}")
    message(STATUS "${file} needs: ${needed}")
    # Both need Qt Core: without it in the list the list was not read.
    if(NOT needed MATCHES "libQt6Core\\.so")
        message(FATAL_ERROR "libQt6Core is not among the libraries ${file} needs: the list was not read")
    endif()
    set(${result} "${needed}" PARENT_SCOPE)
endfunction()
needed_by(${LIBRARY} library)
needed_by(${MODULE} module)
if(library MATCHES "libQt6Network\\.so")
    message(FATAL_ERROR "the serial library needs Qt Network itself: ${library}")
endif()
if(NOT module MATCHES "libQt6Network\\.so")
    message(FATAL_ERROR "the network module does not need Qt Network: ${module}")
endif()
