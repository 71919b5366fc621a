# Fails when quorvel-cli needs Qt Widgets or Qt Gui at run time: it is built on the
# capture step and the transform alone, which link neither.
#   cmake -DREADELF=readelf -DPROGRAM=path/to/quorvel-cli -P cli_libraries.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/needed_libraries.cmake)
needed_libraries(${PROGRAM} needed)
if(needed MATCHES "libQt6(Widgets|Gui)\\.so")
    message(FATAL_ERROR "quorvel-cli needs Qt Widgets or Qt Gui: ${needed}")
endif()
