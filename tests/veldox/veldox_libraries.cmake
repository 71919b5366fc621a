# Fails when the serial library needs Qt Network at run time: only its network module
# does, which it loads when a port leads over the network, so that a program that
# never opens one never loads Qt Network and its dependencies.
#   cmake -DREADELF=readelf -DLIBRARY=libveldox.so.0 -DMODULE=libveldox-network.so -P veldox_libraries.cmake
include(${CMAKE_CURRENT_LIST_DIR}/../support/needed_libraries.cmake)
needed_libraries(${LIBRARY} library)
needed_libraries(${MODULE} module)
if(library MATCHES "libQt6Network\\.so")
    message(FATAL_ERROR "the serial library needs Qt Network itself: ${library}")
endif()
if(NOT module MATCHES "libQt6Network\\.so")
    message(FATAL_ERROR "the network module does not need Qt Network: ${module}")
endif()
