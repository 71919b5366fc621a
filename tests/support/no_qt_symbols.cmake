# Fails when a static library calls into Qt: its objects' undefined symbols name no
# Qt class, Qt function or Qt internal. For the libraries that must build without Qt.
#   cmake -DNM=nm -DLIBRARY=path/to/libfoo.a -P no_qt_symbols.cmake
execute_process(COMMAND ${NM} -C --undefined-only ${LIBRARY}
    OUTPUT_VARIABLE symbols ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} -C --undefined-only ${LIBRARY} failed: ${errors}")
endif()
# Every object calls something (the C++ run time at least): an empty list was not read.
if(NOT symbols MATCHES " U ")
    message(FATAL_ERROR "no undefined symbols listed for ${LIBRARY}: the list was not read")
endif()
string(REGEX MATCHALL "[^\n]*[^A-Za-z0-9_](Q[A-Z][A-Za-z0-9]*::|q[A-Z][A-Za-z0-9]*\\(|qt_)[^\n]*" qt "${symbols}")
if(qt)
    string(REPLACE ";" "\n" qt "${qt}")
    message(FATAL_ERROR "${LIBRARY} calls into Qt:\n${qt}")
endif()
