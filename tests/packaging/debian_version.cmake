# cmake -DVERSION=X.Y.Z -DCHANGELOG=debian/changelog -P debian_version.cmake
# Fails unless the newest entry of the Debian changelog is of upstream version VERSION:
# "quorvel (X.Y.Z-R) ..." or "quorvel (E:X.Y.Z-R) ...".
file(STRINGS "${CHANGELOG}" entries REGEX "^[a-z0-9][a-z0-9+.-]* \\(")
list(GET entries 0 newest)
if(NOT newest MATCHES "^quorvel \\(([0-9]+:)?([^ ]+)-([^- )]+)\\) ")
    message(FATAL_ERROR "${CHANGELOG}: the newest entry is not \"quorvel (VERSION-REVISION) ...\": ${newest}")
endif()
if(NOT CMAKE_MATCH_2 STREQUAL VERSION)
    message(FATAL_ERROR "${CHANGELOG} says ${CMAKE_MATCH_2} (${newest}), project() says ${VERSION}")
endif()
message(STATUS "debian/changelog and project() both say ${VERSION}")
