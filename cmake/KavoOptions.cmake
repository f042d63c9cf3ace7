set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
    set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

find_program(KAVO_CCACHE ccache)
if(KAVO_CCACHE)
    # The tests' precompiled header (KavoTargets.cmake) is cached only when
    # ccache may ignore the macros it defines and the time macros (the tree
    # uses neither __DATE__ nor __TIME__).
    set(CMAKE_C_COMPILER_LAUNCHER /usr/bin/env CCACHE_SLOPPINESS=pch_defines,time_macros ${KAVO_CCACHE})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

# The build runs Python generators (settings records, resources). A
# launcher that stands for python3 on PATH (pyenv's shim: a shell script that
# starts pyenv, 2.5-3 CPU-s a run against 0.3 for the interpreter) is
# resolved once here to the interpreter it starts, and build steps run that
# one directly. -DPython3_EXECUTABLE=... chooses another.
if(NOT DEFINED Python3_EXECUTABLE)
    find_program(KAVO_PYTHON3_ON_PATH python3 NO_CACHE)
    if(KAVO_PYTHON3_ON_PATH)
        execute_process(COMMAND ${KAVO_PYTHON3_ON_PATH} -c "import sys; print(sys.executable)"
                        OUTPUT_VARIABLE KAVO_PYTHON3_RESOLVED OUTPUT_STRIP_TRAILING_WHITESPACE
                        RESULT_VARIABLE KAVO_PYTHON3_RESULT ERROR_QUIET)
        if(KAVO_PYTHON3_RESULT EQUAL 0 AND EXISTS "${KAVO_PYTHON3_RESOLVED}")
            set(Python3_EXECUTABLE ${KAVO_PYTHON3_RESOLVED} CACHE FILEPATH "Python interpreter of the build's generators")
        endif()
    endif()
endif()

# Linking: mold where it is installed (scripts/install-deps.sh installs it).
# The tree links some 300 programs, and with the system linker linking took
# more of a warm CI build than compiling. KAVO_LINKER=default keeps the
# toolchain's own linker.
set(KAVO_LINKER mold CACHE STRING "Linker passed as -fuse-ld (mold, lld, default)")
if(NOT KAVO_LINKER STREQUAL "default")
    find_program(KAVO_LINKER_PROGRAM ld.${KAVO_LINKER})
    if(KAVO_LINKER_PROGRAM)
        add_link_options(-fuse-ld=${KAVO_LINKER})
    else()
        message(STATUS "ld.${KAVO_LINKER} not found: linking with the toolchain's linker")
    endif()
endif()

# Every unit is compiled with -pthread (glibc: _REENTRANT), as those of the
# libraries that ask for threads through pkg-config are: the tests'
# precompiled header is used only by units with the same macros.
add_compile_options(-pthread)

# __FILE__ is the path relative to the repository ("src/engine/engine.cpp"):
# log lines and assertion texts carry it.
# With CCACHE_BASEDIR the compiler sees paths relative to the build folder
# ("../src/..."), so that form is mapped too.
add_compile_options(-fmacro-prefix-map=${CMAKE_SOURCE_DIR}/=)
file(RELATIVE_PATH KAVO_SOURCE_FROM_BINARY ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
string(REGEX REPLACE "/$" "" KAVO_SOURCE_FROM_BINARY "${KAVO_SOURCE_FROM_BINARY}")
if(KAVO_SOURCE_FROM_BINARY)
    add_compile_options(-fmacro-prefix-map=${KAVO_SOURCE_FROM_BINARY}/=)
endif()

# Warnings apply to the project's own targets only (see kavo_add_library).
set(KAVO_WARNINGS -Wall -Wextra)

set(KAVO_SANITIZE "" CACHE STRING "Comma-separated sanitizers for every target, e.g. address,undefined")
if(KAVO_SANITIZE)
    add_compile_options(-fsanitize=${KAVO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=${KAVO_SANITIZE})
endif()

# The fuzzing build (clang only): every target is compiled with libFuzzer's
# coverage instrumentation (test sources excepted, see kavo_test_optimization)
# and AddressSanitizer + UndefinedBehaviorSanitizer and line tables for the
# reports (see KAVO_DEBUG_INFO),
# so the fuzz targets see into the project's code and the ordinary tests built
# beside them run sanitized. Fuzz targets link libFuzzer (kavo_add_fuzz_target)
# and run as CTest tests (label "fuzz") for KAVO_FUZZ_SECONDS each.
option(KAVO_FUZZ "Build fuzz targets with clang's libFuzzer, everything instrumented and sanitized" OFF)
set(KAVO_FUZZ_SECONDS 10 CACHE STRING "Time each fuzz target runs as a test in the fuzzing build")
# Optimisation of the instrumented libraries and fuzz targets (test sources
# keep KAVO_TEST_OPTIMIZATION). -O1 fuzzes three to four times as many inputs
# a second as -O0; -O0 compiles in half the time, which the test command
# takes for its short fuzzing runs.
set(KAVO_FUZZ_OPTIMIZATION -O1 CACHE STRING "Optimisation option of the fuzzing build")
if(KAVO_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang" OR NOT CMAKE_C_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KAVO_FUZZ needs clang: configure with CC=clang CXX=clang++")
    endif()
    # The "function" check is left out: clang 14 cannot emit it for
    # coroutines ("Cannot represent a difference across sections").
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
                        -fno-sanitize-recover=undefined -fno-omit-frame-pointer ${KAVO_FUZZ_OPTIMIZATION})
    add_link_options(-fsanitize=address,undefined)
endif()

# Debug information: "full" (the build type's -g) or "lines" (line tables and
# function names only: backtraces, sanitizer reports and crash reports keep
# file:line; a debugger shows no local variables). Writing full debug
# information is about a third of the compile time of this tree; the test
# command uses "lines" on CI (scripts/build.sh), where no debugger runs.
set(KAVO_DEBUG_INFO full CACHE STRING "Debug information: full or lines")
set_property(CACHE KAVO_DEBUG_INFO PROPERTY STRINGS full lines)
if(KAVO_DEBUG_INFO STREQUAL "lines" OR KAVO_FUZZ)
    if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        add_compile_options(-gline-tables-only)
    else()
        add_compile_options(-g1)
    endif()
elseif(NOT KAVO_DEBUG_INFO STREQUAL "full")
    message(FATAL_ERROR "KAVO_DEBUG_INFO is full or lines, not '${KAVO_DEBUG_INFO}'")
endif()

# Optimisation of the libraries and programs (their own sources; test and
# benchmark sources keep KAVO_TEST_OPTIMIZATION and KAVO_BENCH_OPTIMIZATION,
# and a target that names its own level keeps it): empty keeps the build
# type's (-O2). scripts/build.sh passes -Og when CI is set, where the build
# is compiled once to be tested and never shipped: -O1 compiled the
# libraries in about a fifth less time than -O2, -Og in 15 % less than -O1
# (188 units: 925 CPU-s at -O1, 786 at -Og), and the programs the tests run
# took 4-11 % longer (most of their time is in the renderer, encoders and
# decoders we link). Not in the fuzzing build, which has
# KAVO_FUZZ_OPTIMIZATION.
set(KAVO_LIB_OPTIMIZATION "" CACHE STRING "Optimisation option of libraries and programs (empty: the build type's)")
if(KAVO_LIB_OPTIMIZATION AND NOT KAVO_FUZZ)
    add_compile_options(${KAVO_LIB_OPTIMIZATION})
endif()
# The tests' own static libraries (harnesses, fakes, fixtures) take
# KAVO_TEST_SUPPORT_OPTIMIZATION where it is set (cmake/KavoTargets.cmake).
set(KAVO_TEST_SUPPORT_OPTIMIZATION "" CACHE STRING "Optimisation option of the tests' own static libraries (empty: the libraries')")

# asio 1.22 looks for clang's coroutines in <experimental/coroutine>, which
# libstdc++ does not have; clang 14 in C++20 has the standard ones (the
# sanitizer build compiles the fleet client's coroutines with clang).
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_definitions(ASIO_HAS_CO_AWAIT=1 ASIO_HAS_STD_COROUTINE=1)
endif()
