# What every target of the project is compiled and linked with, as one interface
# target that each target links: warnings, the floating-point rule, and the
# sanitizers or the fuzzer's instrumentation when a build asks for them. The flags
# are given per compiler, so another compiler gets its own or none.
add_library(quorvel_build_options INTERFACE)

set(quorvel_gcc_like "$<OR:$<COMPILE_LANG_AND_ID:CXX,GNU,Clang>,$<COMPILE_LANG_AND_ID:C,GNU,Clang>>")
set(quorvel_msvc "$<OR:$<COMPILE_LANG_AND_ID:CXX,MSVC>,$<COMPILE_LANG_AND_ID:C,MSVC>>")

# Results must be the same on every x86-64 build: no fused multiply-adds, no fast-math.
target_compile_options(quorvel_build_options INTERFACE
    "$<${quorvel_gcc_like}:-Wall;-Wextra;-Wpedantic;-ffp-contract=off>"
    "$<${quorvel_msvc}:/W4;/fp:precise>")

option(QUORVEL_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QUORVEL_SANITIZE)
    target_compile_options(quorvel_build_options INTERFACE
        "$<${quorvel_gcc_like}:-fsanitize=address,undefined;-fno-omit-frame-pointer;-fno-sanitize-recover=all>")
    target_link_options(quorvel_build_options INTERFACE
        "$<$<OR:$<LINK_LANG_AND_ID:CXX,GNU,Clang>,$<LINK_LANG_AND_ID:C,GNU,Clang>>:-fsanitize=address,undefined>")
endif()

# The libFuzzer build (clang): the code under test carries the fuzzer's coverage
# instrumentation; only the fuzz target itself links the fuzzer's main.
option(QUORVEL_FUZZ "Build the libFuzzer targets (clang only)" OFF)
option(QUORVEL_REQUIRE_FIRMWARE "Fail to configure when the board firmware cannot be built (the package holds it)" OFF)
# The benchmarks come with the tests unless asked for either way: tools/bench asks for
# them alone, and a build without the tests (the README's build from source) has none.
# BUILD_TESTING is CTest's option, defined here already to be read.
option(BUILD_TESTING "Build the testing tree." ON)
set(QUORVEL_BENCHMARKS "" CACHE STRING "Build the benchmarks that tools/bench runs: ON, OFF, or empty for as BUILD_TESTING")
set_property(CACHE QUORVEL_BENCHMARKS PROPERTY STRINGS "" ON OFF)
if(QUORVEL_BENCHMARKS STREQUAL "")
    set(quorvel_build_benchmarks ${BUILD_TESTING})
elseif(QUORVEL_BENCHMARKS)
    set(quorvel_build_benchmarks ON)
else()
    set(quorvel_build_benchmarks OFF)
endif()
option(QUORVEL_ALL_TESTS "Fail to configure when a test would be left out for want of a tool or library (tools/test sets it)" OFF)
if(QUORVEL_FUZZ)
    target_compile_options(quorvel_build_options INTERFACE
        "$<$<COMPILE_LANG_AND_ID:CXX,Clang>:-fsanitize=fuzzer-no-link,address,undefined>")
    target_link_options(quorvel_build_options INTERFACE
        "$<$<LINK_LANG_AND_ID:CXX,Clang>:-fsanitize=address,undefined>")
endif()
