# kavo_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...] [UNITY_BATCH n])
# A static library of one area. Include paths are relative to the repository
# root ("utils/log.h" is included as <utils/log.h> from src/, "net/link/..." from the root).
#
# Libraries are unity builds too, in batches of KAVO_UNITY_LIBS_BATCH sources,
# 0 for the whole library as one unit (a library's sources share most of their
# headers, which are then parsed once a unit: one unit per library took a
# seventh less CPU than batches of 8 on a sample of nine libraries). Sources of one library
# therefore share their file-scope names: give file-local constants and
# helpers specific names, or use the shared one (kPi: math/rotation.h). A
# library whose unit would be a long pole of the build passes UNITY_BATCH
# with a batch of its own; one whose sources cannot share a unit passes
# SEPARATE_SOURCES. KAVO_UNITY_LIBS=OFF compiles every source on its own.
option(KAVO_UNITY_LIBS "Compile each library's sources in batches as one unit" ON)
set(KAVO_UNITY_LIBS_BATCH 0 CACHE STRING "Sources per unit of a library's unity build (0: the whole library)")
# kavo_unity_unit_warnings(name): for a target whose sources compile as one
# unit. A source included into a unit looks like a header to GCC, which then
# warns about every class that holds a type of an unnamed namespace (a test
# fixture in one, each of its cases).
function(kavo_unity_unit_warnings name)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        target_compile_options(${name} PRIVATE -Wno-subobject-linkage)
    endif()
endfunction()

# kavo_unity_library(name [batch]): a library's sources in batched units (as
# kavo_add_library does), for libraries made with add_library (plug-ins').
function(kavo_unity_library name)
    if(KAVO_UNITY_LIBS)
        set(batch ${KAVO_UNITY_LIBS_BATCH})
        if(ARGC GREATER 1)
            set(batch ${ARGV1})
        endif()
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
        kavo_unity_unit_warnings(${name})
    endif()
endfunction()

function(kavo_add_library name)
    cmake_parse_arguments(ARG "SEPARATE_SOURCES" "UNITY_BATCH" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    if(NOT ARG_SEPARATE_SOURCES)
        kavo_unity_library(${name} ${ARG_UNITY_BATCH})
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# Every test target compiles its sources against one precompiled header of
# GoogleTest and GoogleMock, made once per configuration by kavo_test_pch and
# reused (REUSE_FROM), so the test framework is parsed once, not once per
# source. Test targets must keep the project-wide compile options for that
# (the compiler silently parses the headers again otherwise; -Winvalid-pch
# says so). KAVO_TEST_PCH=OFF turns it off.
# GCC's header is a 113 MB memory image that every unit maps; it still pays:
# the 228 test units of this tree took 1,160 CPU-s with it (its own 9 s
# included) against 1,561 without (8 jobs, no compiler cache).
# The standard headers the tests include most (each in 6 to 250 test
# sources: threads, clocks, files, containers) are in it too: a cold build of
# the 109 test units that use the header took 719.9 CPU-s with them against
# 798.6 without (-10 %), for a header of 130 MB. Only standard headers: a
# header of the project or of another library here would reach every test,
# whatever it links.
option(KAVO_TEST_PCH "Precompile the test framework headers once for every test" ON)
set(KAVO_TEST_PCH_STANDARD_HEADERS algorithm array atomic chrono cmath condition_variable cstring deque filesystem
    fstream functional map memory mutex optional random set span sstream string string_view thread unordered_map
    unordered_set variant vector)

# Test code is compiled without optimisation, whatever the libraries it tests
# are compiled with (they keep the build type's level): the test sources are
# more than half of the build, gtest's macro-heavy bodies cost the optimiser
# most, and the time a test runs is spent in the libraries. On the test
# sources of this tree -O0 took 30-45 % less compile time than -O1 (GCC)
# and half the time of clang's sanitized -O1. The precompiled header gets the
# same level as its users. Empty: the build type's level.
set(KAVO_TEST_OPTIMIZATION "-O0" CACHE STRING "Optimisation option of test sources (empty: the build type's)")
# Debug information of the sources of tests, benchmarks and (in the ordinary
# build) fuzz targets: empty keeps KAVO_DEBUG_INFO's, "none" writes none
# (-g0; libraries keep their line tables, so a backtrace through them still
# names file and line). A test's own failure messages come from __FILE__ and
# __LINE__, not from debug information. scripts/build.sh uses "none" when CI
# is set: line tables were a fifth of a test unit's compile time.
set(KAVO_TEST_DEBUG_INFO "" CACHE STRING "Debug information of test and benchmark sources: empty (as KAVO_DEBUG_INFO) or none")
set_property(CACHE KAVO_TEST_DEBUG_INFO PROPERTY STRINGS "" none)
if(KAVO_TEST_DEBUG_INFO AND NOT KAVO_TEST_DEBUG_INFO STREQUAL "none")
    message(FATAL_ERROR "KAVO_TEST_DEBUG_INFO is empty or none, not '${KAVO_TEST_DEBUG_INFO}'")
endif()
function(kavo_test_debug_info name)
    if(KAVO_TEST_DEBUG_INFO STREQUAL "none")
        target_compile_options(${name} PRIVATE -g0)
    endif()
endfunction()

function(kavo_test_optimization name)
    if(KAVO_TEST_OPTIMIZATION)
        target_compile_options(${name} PRIVATE ${KAVO_TEST_OPTIMIZATION})
    endif()
    kavo_test_debug_info(${name})
    if(KAVO_FUZZ)
        # Test sources run sanitized but are never fuzzed: libFuzzer's coverage
        # instrumentation is for the libraries the fuzz targets reach, and it
        # cost a fifth of a sanitized test unit's compile time. The libraries
        # keep it (a test links the same instrumented archives, whose coverage
        # hooks the sanitizer runtime answers). The precompiled header is
        # compiled the same way as its users.
        target_compile_options(${name} PRIVATE -fno-sanitize=fuzzer-no-link)
    endif()
endfunction()

# The standard headers the tests' precompiled header holds
# (KAVO_TEST_PCH_STANDARD_HEADERS), as precompile entries of C++ sources.
function(kavo_pch_standard_headers out)
    set(headers "")
    foreach(header IN LISTS KAVO_TEST_PCH_STANDARD_HEADERS)
        list(APPEND headers "$<$<COMPILE_LANGUAGE:CXX>:<${header}$<ANGLE-R>>")
    endforeach()
    set(${out} ${headers} PARENT_SCOPE)
endfunction()

# Target `name` compiles with the precompiled header of target `pch`.
function(kavo_reuse_pch name pch)
    target_precompile_headers(${name} REUSE_FROM ${pch})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        # ccache hashes the precompiled header only when asked to.
        target_compile_options(${name} PRIVATE -Winvalid-pch -fpch-preprocess)
    endif()
endfunction()

function(kavo_use_test_pch name)
    kavo_test_optimization(${name})
    if(NOT KAVO_TEST_PCH)
        return()
    endif()
    if(NOT TARGET kavo_test_pch)
        # An executable, so the header is compiled with the tests' -fPIE; a C
        # source gives C sources of tests a (trivial) header of their own.
        file(WRITE ${PROJECT_BINARY_DIR}/kavo_test_pch.cpp "// Builds the tests' precompiled header.\nint main() { return 0; }\n")
        file(WRITE ${PROJECT_BINARY_DIR}/kavo_test_pch_c.c "// Builds the precompiled header of C sources in tests.\nint kavo_test_pch_c(void) { return 0; }\n")
        add_executable(kavo_test_pch ${PROJECT_BINARY_DIR}/kavo_test_pch.cpp ${PROJECT_BINARY_DIR}/kavo_test_pch_c.c)
        target_compile_options(kavo_test_pch PRIVATE ${KAVO_WARNINGS})
        kavo_test_optimization(kavo_test_pch)
        target_link_libraries(kavo_test_pch PRIVATE GTest::gtest GTest::gmock)
        kavo_pch_standard_headers(standard_headers)
        target_precompile_headers(kavo_test_pch PRIVATE
            "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
            "$<$<COMPILE_LANGUAGE:CXX>:<gmock/gmock.h$<ANGLE-R>>"
            ${standard_headers}
            "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
    endif()
    kavo_reuse_pch(${name} kavo_test_pch)
endfunction()

# Test programs are unity builds: their sources are compiled as one
# translation unit (most of a test source's compile time is the headers it
# shares with the others). A test whose sources cannot share one unit (the
# same name at file scope in two of them) passes SEPARATE_SOURCES.
# KAVO_UNITY_TESTS=OFF compiles every source on its own.
option(KAVO_UNITY_TESTS "Compile each test program's sources as one unit" ON)

# kavo_test_program(name [SEPARATE_SOURCES]): the compile settings of a test
# program's own sources (kavo_add_test; a program made with add_executable,
# whose CTest entries run cases of it apart, calls it itself): one unit, the
# project's warnings, the tests' helpers on the include path, the tests'
# optimisation, debug information and precompiled header.
function(kavo_test_program name)
    cmake_parse_arguments(ARG "SEPARATE_SOURCES" "" "" ${ARGN})
    if(KAVO_UNITY_TESTS AND NOT ARG_SEPARATE_SOURCES)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
        kavo_unity_unit_warnings(${name})
    endif()
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    kavo_use_test_pch(${name})
endfunction()

# Test programs that the sanitizer pass after this build compiles and runs
# (scripts/test.sh sets it from scripts/sanitized-tests.sh; empty otherwise):
# kavo_add_test leaves them out of "all" and out of CTest, so the test command
# compiles and runs each of them once.
set(KAVO_TESTS_RUN_SANITIZED "" CACHE STRING "Test programs the sanitizer pass runs instead of this build (a list)")

# The one lock of the tests that send real input to the shared display or
# show a window on it (kavo_add_test's DISPLAY_INPUT_CASES). The tests of
# windows and input that make their own X server (tests/window,
# tests/kavo_zirodava/operator_fixture.h) need none.
set(KAVO_DISPLAY_INPUT_LOCK display_input)

# kavo_lock_display_input_cases(program cases...): the cases' entries, made
# when CTest starts (gtest_discover_tests' PRE_TEST mode), get the lock in a
# file CTest reads after the one that makes them (the list of a program that
# is not built is not made: nothing to lock); each case must be in the list.
function(kavo_lock_display_input_cases program)
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${program}_display_input.cmake")
    string(CONCAT text "# Written by kavo_lock_display_input_cases (cmake/KavoTargets.cmake).\n"
        "if(DEFINED ${program}_TESTS)\n")
    foreach(case IN LISTS ARGN)
        string(APPEND text "    list(FIND ${program}_TESTS [==[${case}]==] at)\n"
            "    if(at LESS 0)\n"
            "        message(FATAL_ERROR [==[${program} has no case ${case} (DISPLAY_INPUT_CASES)]==])\n"
            "    endif()\n"
            "    set_tests_properties([==[${case}]==] PROPERTIES RESOURCE_LOCK ${KAVO_DISPLAY_INPUT_LOCK})\n")
    endforeach()
    string(APPEND text "endif()\n")
    file(WRITE "${script}" "${text}")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# kavo_add_test(name SOURCES ... LIBS ... [FAKES targets...] [NEEDS_DISPLAY] [SEPARATE_SOURCES] [EACH_CASE]
#               [DISPLAY_INPUT_CASES cases...] [PROPERTIES name value ...])
# A GoogleTest executable, run whole as one CTest test named after it (one
# process for all its cases: starting a process per case cost most of the
# test run). Run one case by hand with --gtest_filter.
# EACH_CASE: every test case becomes a CTest test of its own, in a process of
# its own, for programs whose cases need a fresh process (one window or one
# GL context per process, state that only a process start resets).
# PROPERTIES: test properties of the program's test (of each case's with
# EACH_CASE), set after the defaults, so they override them (LABELS e2e,
# RUN_SERIAL TRUE, a TIMEOUT of its own).
# FAKES: fake vendor runtimes of tests/fakes the test loads: built before it,
# and their folder is the tests' LD_LIBRARY_PATH.
# NEEDS_DISPLAY: tests of windows, input or the clipboard, which need an X
# server. They are labelled "display" and keep the DISPLAY they are run with
# (scripts/test.sh provides one Xvfb). Every other test runs with DISPLAY
# unset, so nothing else can come to depend on an X server: tests that only
# draw use the headless EGL context (tests/graphics/gl_test_env.h).
# DISPLAY_INPUT_CASES: the cases ("Suite.Case") of an EACH_CASE program that
# send real input to the display the test command shares (scripts/with-display.sh)
# or show a window on it, which takes the keyboard focus and the pointer: they
# hold the lock KAVO_DISPLAY_INPUT_LOCK, so no two of them run at once and
# take each other's keys; the program's other cases hold none. A case named
# that the program does not have stops the run.
function(kavo_add_test name)
    cmake_parse_arguments(ARG "NEEDS_DISPLAY;SEPARATE_SOURCES;EACH_CASE" ""
        "SOURCES;LIBS;FAKES;PROPERTIES;DISPLAY_INPUT_CASES" ${ARGN})
    if(ARG_DISPLAY_INPUT_CASES AND NOT (ARG_EACH_CASE AND ARG_NEEDS_DISPLAY))
        message(FATAL_ERROR "${name}: DISPLAY_INPUT_CASES needs EACH_CASE and NEEDS_DISPLAY")
    endif()
    # Every program checks that its run left no Dear ImGui layout file behind.
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/no_imgui_ini.cpp)
    if(ARG_SEPARATE_SOURCES)
        kavo_test_program(${name} SEPARATE_SOURCES)
    else()
        kavo_test_program(${name})
    endif()
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    if(ARG_NEEDS_DISPLAY)
        set(properties LABELS display)
    else()
        set(properties LABELS unit ENVIRONMENT_MODIFICATION DISPLAY=unset:)
    endif()
    if(ARG_FAKES)
        # Fake vendor runtimes (tests/fakes): built first, found on the library path.
        add_dependencies(${name} ${ARG_FAKES})
        list(APPEND properties ENVIRONMENT LD_LIBRARY_PATH=${KAVO_FAKE_LIBRARY_DIR})
    endif()
    if(name IN_LIST KAVO_TESTS_RUN_SANITIZED)
        # Built and run by the sanitizer pass that follows (scripts/test.sh,
        # scripts/sanitized-tests.sh): the same program there, so not here.
        set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    if(ARG_EACH_CASE)
        # The case list is read when ctest starts; on a loaded machine a
        # program that sets up GL or GStreamer takes far longer than the
        # default 5 s to list its cases.
        gtest_discover_tests(${name}
            DISCOVERY_MODE PRE_TEST
            DISCOVERY_TIMEOUT 120
            WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
            PROPERTIES ${properties} TIMEOUT 300 ${ARG_PROPERTIES})
        if(ARG_DISPLAY_INPUT_CASES)
            kavo_lock_display_input_cases(${name} ${ARG_DISPLAY_INPUT_CASES})
        endif()
    else()
        add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${name} PROPERTIES ${properties} TIMEOUT 900 ${ARG_PROPERTIES})
    endif()
endfunction()

# Optimisation of benchmark sources (the libraries they measure keep the build
# type's level). Empty: the build type's, which a benchmark run needs.
# scripts/build.sh uses -O0 when CI is set: CI compiles the benchmarks so they
# keep building but never runs them.
set(KAVO_BENCH_OPTIMIZATION "" CACHE STRING "Optimisation option of benchmark sources (empty: the build type's)")
# Benchmarks checked only (scripts/build.sh turns it on when CI is set, which
# runs no benchmark): each benchmark program is an object library whose
# sources are compiled with -fsyntax-only, so the compiler parses, checks and
# instantiates them (every error and every front-end warning a compile gives)
# but generates no code, and nothing is linked. The launcher
# (syntax_check_launcher.sh) leaves an empty object where the build expects
# one, and the compiler's depfile makes a changed source or header check the
# program again. Linking is not checked: a function a benchmark calls that no
# library defines any more shows only in a build of the programs (the default
# one). A third of the cost of compiling them at -O0 and linking them.
option(KAVO_BENCH_CHECK_ONLY "Check that the benchmarks' sources compile, without generating code or linking them" OFF)
# Where the benchmarks are compiled only to see that they build (CI's -O0,
# KAVO_BENCH_OPTIMIZATION set, or KAVO_BENCH_CHECK_ONLY), their sources share
# one precompiled header of the standard headers the tests' header holds
# (KAVO_TEST_PCH_STANDARD_HEADERS; not the test framework, which no benchmark
# links), made once by kavo_bench_pch with the benchmarks' options: parsed
# again in every benchmark unit, they were much of its compile time.
function(kavo_use_bench_pch name)
    if(NOT KAVO_TEST_PCH OR NOT (KAVO_BENCH_OPTIMIZATION OR KAVO_BENCH_CHECK_ONLY))
        return()
    endif()
    if(TARGET kavo_bench_pch)
        kavo_reuse_pch(${name} kavo_bench_pch)
    elseif(KAVO_BENCH_CHECK_ONLY)
        # Object libraries: the header gets their -fPIC.
        kavo_standard_headers_pch(kavo_bench_pch STATIC ${name} "${KAVO_BENCH_OPTIMIZATION}")
    else()
        kavo_standard_headers_pch(kavo_bench_pch EXECUTABLE ${name} "${KAVO_BENCH_OPTIMIZATION}")
    endif()
endfunction()

# kavo_bench_compile_options(name): the compile options of a benchmark
# program's own sources (kavo_add_benchmark; bench programs made with
# kavo_bench_program call it themselves).
function(kavo_bench_compile_options name)
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    # The tests' helpers, the temporary folders among them (tests/utils/temp_folder.h).
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    if(KAVO_BENCH_OPTIMIZATION)
        target_compile_options(${name} PRIVATE ${KAVO_BENCH_OPTIMIZATION})
    endif()
    # Built without optimisation, every run warns that its figures are not valid.
    # Checked only, no program runs: the notice is checked once, with the first.
    get_property(notice_checked GLOBAL PROPERTY KAVO_BENCH_NOTICE_CHECKED)
    if(NOT KAVO_BENCH_CHECK_ONLY OR NOT notice_checked)
        target_sources(${name} PRIVATE ${PROJECT_SOURCE_DIR}/bench/unoptimized_notice.cpp)
        set_property(GLOBAL PROPERTY KAVO_BENCH_NOTICE_CHECKED ON)
    endif()
    if(KAVO_LIB_OPTIMIZATION AND NOT KAVO_BENCH_OPTIMIZATION)
        # Optimised itself, but linked to libraries below the build type's
        # level (KAVO_LIB_OPTIMIZATION): every run says that too.
        target_compile_definitions(${name} PRIVATE "KAVO_LIBRARIES_OPTIMIZATION=\"${KAVO_LIB_OPTIMIZATION}\"")
    endif()
    kavo_test_debug_info(${name})
    kavo_use_bench_pch(${name})
endfunction()

# kavo_bench_program(name SOURCES ...): the target of a benchmark program of
# the sources, which the caller gives the benchmarks' compile options
# (kavo_bench_compile_options) and links. Under KAVO_BENCH_CHECK_ONLY an
# object library whose sources are checked only (above): its link libraries
# and dependencies still give it their include paths and the files its
# sources name; link options do nothing.
function(kavo_bench_program name)
    cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
    if(KAVO_BENCH_CHECK_ONLY)
        add_library(${name} OBJECT ${ARG_SOURCES})
        target_compile_options(${name} PRIVATE -fsyntax-only)
        set_target_properties(${name} PROPERTIES
            CXX_COMPILER_LAUNCHER "sh;${PROJECT_SOURCE_DIR}/cmake/syntax_check_launcher.sh;${CMAKE_CXX_COMPILER_LAUNCHER}")
    else()
        add_executable(${name} ${ARG_SOURCES})
    endif()
endfunction()

# kavo_add_benchmark(name SOURCES ... LIBS ...): built with the tests, run by hand.
# One program per area: the benchmarks of an area that parse the same headers
# share a program, whose sources compile as one unit (KAVO_UNITY_TESTS, as
# the test programs; a name at file scope belongs to one source only). Its
# main is Google Benchmark's (benchmark_main) unless a source defines one of
# its own (options of its own): the linker then takes the source's.
function(kavo_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    kavo_bench_program(${name} SOURCES ${ARG_SOURCES})
    list(LENGTH ARG_SOURCES sources)
    if(KAVO_UNITY_TESTS AND sources GREATER 1)
        set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
        kavo_unity_unit_warnings(${name})
    endif()
    kavo_bench_compile_options(${name})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark_main benchmark::benchmark Threads::Threads)
endfunction()

# kavo_add_fuzz_target(name SOURCES ... LIBS ... [CORPUS dir] [MAX_LEN bytes] [RSS_LIMIT_MB mib] [SEEDS_ONLY])
# A libFuzzer entry point (LLVMFuzzerTestOneInput), registered as a CTest test
# with the label "fuzz" and added to the target kavo_fuzz_targets. With
# -DKAVO_FUZZ=ON (clang, see KavoOptions.cmake) it links libFuzzer and the test
# fuzzes for KAVO_FUZZ_SECONDS, starting from the seed corpus and keeping what
# it finds in the build folder; otherwise a small driver runs it over the seed
# corpus and a bounded number of generated inputs. MAX_LEN raises the largest
# input tried above libFuzzer's default (4096; the driver's 2048): a target
# that takes datagrams takes 65,535-byte ones. RSS_LIMIT_MB lowers the peak
# resident size allowed (libFuzzer's -rss_limit_mb, 4096 by default; the
# driver checks it after each input) for readers whose memory must stay
# bounded by their input.
# KAVO_FUZZ_SEED_RUNS=OFF leaves the seed driver's targets out of an ordinary
# build's "all" and out of its tests (the targets stay defined, so the
# kavo_fuzz_targets target still builds them): scripts/test.sh does so when
# its sanitizer pass follows, which builds every fuzz target and runs it over
# its seeds before it fuzzes, so no target is built twice. SEEDS_ONLY marks a
# target that the fuzzing build cannot compile (and so leaves out): the
# ordinary build runs it over its seeds whatever KAVO_FUZZ_SEED_RUNS says.
option(KAVO_FUZZ_SEED_RUNS "Build and run every fuzz target over its seeds in an ordinary build" ON)
if(NOT TARGET kavo_fuzz_targets)
    add_custom_target(kavo_fuzz_targets)
endif()
function(kavo_add_fuzz_target name)
    cmake_parse_arguments(ARG "SEEDS_ONLY" "CORPUS;MAX_LEN;RSS_LIMIT_MB" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    # The tests' helpers, the temporary folders among them (tests/utils/temp_folder.h).
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    add_dependencies(kavo_fuzz_targets ${name})
    set_property(GLOBAL APPEND PROPERTY KAVO_FUZZ_TARGET_NAMES ${name})
    if(NOT KAVO_FUZZ)
        # A fuzzer's report needs the line tables; the seed driver's run does not.
        kavo_test_debug_info(${name})
    endif()
    set(corpus "")
    if(ARG_CORPUS)
        set(corpus ${ARG_CORPUS})
    endif()
    set(max_len "")
    if(ARG_MAX_LEN)
        set(max_len -max_len=${ARG_MAX_LEN})
    endif()
    set(rss_limit 4096)
    set(driver_rss_limit "")
    if(ARG_RSS_LIMIT_MB)
        set(rss_limit ${ARG_RSS_LIMIT_MB})
        set(driver_rss_limit -rss_limit_mb=${ARG_RSS_LIMIT_MB})
    endif()
    if(KAVO_FUZZ)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
        # New inputs go to a folder of the build, never into the seed corpus.
        # A fixed seed keeps a run repeatable: the same tree fuzzes the same inputs.
        set(found ${CMAKE_CURRENT_BINARY_DIR}/${name}.corpus)
        file(MAKE_DIRECTORY ${found})
        add_test(NAME ${name} COMMAND ${name} -seed=1 -max_total_time=${KAVO_FUZZ_SECONDS} -timeout=60
                 -rss_limit_mb=${rss_limit} -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/${name}-
                 ${max_len} ${found} ${corpus})
        math(EXPR timeout "${KAVO_FUZZ_SECONDS} * 4 + 120")
    else()
        # The driver (main) is built once and shared by every fuzz target.
        if(NOT TARGET kavo_fuzz_driver)
            add_library(kavo_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
            target_compile_options(kavo_fuzz_driver PRIVATE ${KAVO_WARNINGS})
        endif()
        target_link_libraries(${name} PRIVATE kavo_fuzz_driver)
        if(NOT KAVO_FUZZ_SEED_RUNS AND NOT ARG_SEEDS_ONLY)
            set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
            return()
        endif()
        add_test(NAME ${name} COMMAND ${name} ${max_len} ${driver_rss_limit} ${corpus})
        set(timeout 300)
    endif()
    # libconfig leaks its scanner's buffer on some malformed texts; those
    # leaks are suppressed by name for every target that may parse settings.
    set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT ${timeout} ENVIRONMENT_MODIFICATION DISPLAY=unset:
        ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/config/fuzz/lsan.supp;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()

# The fuzzing build instruments for libFuzzer's coverage only the libraries
# a fuzz target links (directly or through their links): the others are
# there for the sanitized tests, which never read the coverage, and the
# instrumentation costs a seventh of a library unit's compile time (seven
# units: 77.1 CPU-s with it, 66.5 without). Runs once every directory has
# declared its targets.
function(kavo_fuzz_reached_targets target)
    get_property(seen GLOBAL PROPERTY KAVO_FUZZ_REACHED)
    if(${target} IN_LIST seen)
        return()
    endif()
    set_property(GLOBAL APPEND PROPERTY KAVO_FUZZ_REACHED ${target})
    get_target_property(type ${target} TYPE)
    set(links "")
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(direct ${target} LINK_LIBRARIES)
        if(direct)
            list(APPEND links ${direct})
        endif()
    endif()
    get_target_property(usage ${target} INTERFACE_LINK_LIBRARIES)
    if(usage)
        list(APPEND links ${usage})
    endif()
    foreach(link IN LISTS links)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(TARGET ${link})
            get_target_property(aliased ${link} ALIASED_TARGET)
            if(aliased)
                set(link ${aliased})
            endif()
            kavo_fuzz_reached_targets(${link})
        endif()
    endforeach()
endfunction()

function(kavo_targets_below dir out)
    get_directory_property(found DIRECTORY ${dir} BUILDSYSTEM_TARGETS)
    get_directory_property(subdirs DIRECTORY ${dir} SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        kavo_targets_below(${sub} below)
        list(APPEND found ${below})
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

function(kavo_fuzz_coverage_scope)
    get_property(fuzz_targets GLOBAL PROPERTY KAVO_FUZZ_TARGET_NAMES)
    foreach(target IN LISTS fuzz_targets)
        kavo_fuzz_reached_targets(${target})
    endforeach()
    get_property(reached GLOBAL PROPERTY KAVO_FUZZ_REACHED)
    kavo_targets_below(${PROJECT_SOURCE_DIR} all_targets)
    set(covered "")
    set(uncovered "")
    foreach(target IN LISTS all_targets)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
            continue()
        endif()
        # Its options begin with the project-wide ones (the build's level
        # among them). A library of hidden symbols (a plug-in, a stand-in
        # runtime) compiles the headers its own way.
        set(pch_user OFF)
        if(KAVO_FUZZ_LIBRARY_PCH)
            kavo_shares_standard_pch(${target} "${KAVO_FUZZ_OPTIMIZATION}" pch_user)
        endif()
        if(target IN_LIST reached)
            if(pch_user)
                list(APPEND covered ${target})
            endif()
        else()
            target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
            if(pch_user)
                list(APPEND uncovered ${target})
            endif()
        endif()
    endforeach()
    # The libraries' units each parsed the standard headers again: they share
    # a precompiled header of them, one for those with the coverage
    # instrumentation and one for those without (clang refuses a header made
    # with other sanitizers). Static, so made with their -fPIC.
    kavo_standard_headers_pch(kavo_fuzz_covered_pch STATIC "${covered}" "")
    kavo_standard_headers_pch(kavo_fuzz_uncovered_pch STATIC "${uncovered}" "-fno-sanitize=fuzzer-no-link")
endfunction()

option(KAVO_FUZZ_LIBRARY_PCH "The fuzzing build's libraries share a precompiled header of the standard headers" ON)
if(KAVO_FUZZ)
    cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kavo_fuzz_coverage_scope)
endif()

# kavo_shares_standard_pch(target levels out): whether `target` can reuse a
# precompiled header of the standard headers made with the project-wide
# options. Its own options (less `levels`, the project-wide levels they begin
# with) name no -O level and no -fvisibility, it has no visibility preset (the
# hidden symbols of a plug-in or a stand-in runtime) and no precompiled header
# of its own or reused. With HIDDEN: whether a target of hidden symbols (a
# visibility preset of hidden, or -fvisibility=hidden among its options) can
# reuse one made with hidden symbols, the same rule with its hidden
# visibility taken as the header's.
function(kavo_shares_standard_pch target levels out)
    cmake_parse_arguments(ARG "HIDDEN" "" "" ${ARGN})
    get_target_property(own ${target} COMPILE_OPTIONS)
    get_target_property(visibility ${target} CXX_VISIBILITY_PRESET)
    if(ARG_HIDDEN)
        if(NOT (visibility STREQUAL "hidden" OR "-fvisibility=hidden" IN_LIST own))
            set(${out} OFF PARENT_SCOPE)
            return()
        endif()
        list(APPEND levels -fvisibility=hidden)
        if(visibility STREQUAL "hidden")
            set(visibility "")
        endif()
    endif()
    if(own AND levels)
        list(REMOVE_ITEM own ${levels})
    endif()
    get_target_property(own_pch ${target} PRECOMPILE_HEADERS)
    get_target_property(reused_pch ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    if("${own}" MATCHES "(^|;)-O|(^|;)-fvisibility" OR visibility OR own_pch OR reused_pch)
        set(${out} OFF PARENT_SCOPE)
    else()
        set(${out} ON PARENT_SCOPE)
    endif()
endfunction()

# kavo_hidden_standard_pch(target levels out): for a target of hidden symbols
# (a visibility preset of hidden, or -fvisibility=hidden among its options: a
# plug-in, the plug-in SDK, a stand-in runtime, a fake vendor library) that
# names no -O level and no other visibility and has no precompiled header of
# its own or reused, "HIDDEN", or "HIDDEN_INLINES" where it hides its inline
# functions too (VISIBILITY_INLINES_HIDDEN); else empty.
function(kavo_hidden_standard_pch target levels out)
    kavo_shares_standard_pch(${target} "${levels}" shares HIDDEN)
    if(NOT shares)
        set(${out} "" PARENT_SCOPE)
        return()
    endif()
    get_target_property(inlines ${target} VISIBILITY_INLINES_HIDDEN)
    if(inlines)
        set(${out} HIDDEN_INLINES PARENT_SCOPE)
    else()
        set(${out} HIDDEN PARENT_SCOPE)
    endif()
endfunction()

# kavo_standard_headers_pch(pch type users options): target `pch` (STATIC or
# EXECUTABLE, as its users are, for their -fPIC or -fPIE) compiles the
# standard headers of the tests' precompiled header with the project's
# options, the tests' debug information and `options`; each of `users`
# reuses it. Users must have exactly those options (-Winvalid-pch says when
# one does not). A C source gives C sources a (trivial) header of their own.
function(kavo_standard_headers_pch pch type users options)
    if(NOT users)
        return()
    endif()
    set(debug_info ON)
    if(KAVO_FUZZ)
        # The fuzzers and the libraries keep their debug information.
        set(debug_info OFF)
    endif()
    set(body "int ${pch}() { return 0; }")
    if(type STREQUAL "EXECUTABLE")
        set(body "int main() { return 0; }")
    endif()
    file(WRITE ${PROJECT_BINARY_DIR}/${pch}.cpp "// Builds a precompiled header of standard headers.\n${body}\n")
    file(WRITE ${PROJECT_BINARY_DIR}/${pch}_c.c
         "// Builds the precompiled header of C sources.\nint ${pch}_c(void) { return 0; }\n")
    if(type STREQUAL "EXECUTABLE")
        add_executable(${pch} ${PROJECT_BINARY_DIR}/${pch}.cpp ${PROJECT_BINARY_DIR}/${pch}_c.c)
    else()
        add_library(${pch} ${type} ${PROJECT_BINARY_DIR}/${pch}.cpp ${PROJECT_BINARY_DIR}/${pch}_c.c)
    endif()
    target_compile_options(${pch} PRIVATE ${KAVO_WARNINGS} ${options})
    if(debug_info)
        kavo_test_debug_info(${pch})
    endif()
    kavo_pch_standard_headers(standard_headers)
    target_precompile_headers(${pch} PRIVATE ${standard_headers} "$<$<COMPILE_LANGUAGE:C>:<stddef.h$<ANGLE-R>>")
    foreach(target IN LISTS users)
        kavo_reuse_pch(${target} ${pch})
    endforeach()
endfunction()

# The libraries of hidden symbols (plug-ins, the plug-in SDK, the stand-in
# runtimes, fake vendor libraries and fixture plug-ins; kavo_hidden_standard_pch)
# parsed the standard headers in each unit too. GCC takes a precompiled header
# made with another visibility without a word (-Winvalid-pch says nothing),
# and what it declares keeps the visibility it was made with, so they share
# two of their own, made with their visibility: one for -fvisibility=hidden
# and one that hides inline functions too. Static, so made with the -fPIC
# their shared objects have. A static library of the tests (the tests'
# options) and a target of its own level parse the headers themselves.
# KAVO_HIDDEN_LIBRARY_PCH=OFF turns them off.
option(KAVO_HIDDEN_LIBRARY_PCH "Libraries of hidden symbols share precompiled headers of the standard headers (GCC)" ON)
function(kavo_hidden_libraries_pch targets)
    set(hidden_users "")
    set(hidden_inlines_users "")
    foreach(target IN LISTS targets)
        get_target_property(dir ${target} SOURCE_DIR)
        get_target_property(type ${target} TYPE)
        if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$"
           OR (type STREQUAL "STATIC_LIBRARY" AND dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/"))
            continue()
        endif()
        kavo_hidden_standard_pch(${target} "${KAVO_LIB_OPTIMIZATION}" kind)
        if(kind STREQUAL "HIDDEN")
            list(APPEND hidden_users ${target})
        elseif(kind STREQUAL "HIDDEN_INLINES")
            list(APPEND hidden_inlines_users ${target})
        endif()
    endforeach()
    kavo_standard_headers_pch(kavo_hidden_pch STATIC "${hidden_users}" "")
    kavo_standard_headers_pch(kavo_hidden_inlines_pch STATIC "${hidden_inlines_users}" "")
    if(TARGET kavo_hidden_pch)
        set_target_properties(kavo_hidden_pch PROPERTIES CXX_VISIBILITY_PRESET hidden)
    endif()
    if(TARGET kavo_hidden_inlines_pch)
        set_target_properties(kavo_hidden_inlines_pch PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    endif()
endfunction()

# The tests' own static libraries (fixtures, harnesses, fakes linked into
# test programs: every static library defined below tests/) compile as the
# libraries do in one unit each, and with the tests' debug information; they
# keep the libraries' optimisation, since the harnesses draw, check and
# forward pictures while the programs they test run, or
# KAVO_TEST_SUPPORT_OPTIMIZATION where that is set (a library that names its
# own level keeps it): with the libraries at -Og, which inlines no small
# function, the synthetic rig's renderer of calibration boards doubled the
# calibration tests' run (25 CPU-s at -O1, 55 at -Og). A library whose sources
# cannot share a unit sets KAVO_SEPARATE_SOURCES on its target. Runs once
# every directory has declared its targets.
# With GCC they also share one precompiled header of the standard headers the
# test programs' header holds (kavo_test_support_pch, made with their options):
# each parsed 60 to 80 thousand lines of them on its own. A library that names
# its own level, hides its symbols or has precompiled headers of its own,
# parses them itself.
function(kavo_test_support_libraries)
    kavo_targets_below(${PROJECT_SOURCE_DIR} targets)
    set(pch_users "")
    foreach(target IN LISTS targets)
        get_target_property(dir ${target} SOURCE_DIR)
        if(NOT dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/")
            continue()
        endif()
        get_target_property(type ${target} TYPE)
        get_target_property(unity ${target} UNITY_BUILD)
        get_target_property(separate ${target} KAVO_SEPARATE_SOURCES)
        if(type STREQUAL "STATIC_LIBRARY")
            if(NOT unity AND NOT separate)
                kavo_unity_library(${target})
            endif()
            kavo_test_debug_info(${target})
            # Its options begin with the project-wide ones (KAVO_LIB_OPTIMIZATION among them).
            get_target_property(own ${target} COMPILE_OPTIONS)
            if(own AND KAVO_LIB_OPTIMIZATION)
                list(REMOVE_ITEM own ${KAVO_LIB_OPTIMIZATION})
            endif()
            # Asked before the tests' level below joins its options.
            kavo_shares_standard_pch(${target} "${KAVO_LIB_OPTIMIZATION}" pch_user)
            if(pch_user)
                list(APPEND pch_users ${target})
            endif()
            if(KAVO_TEST_SUPPORT_OPTIMIZATION AND NOT KAVO_FUZZ AND NOT "${own}" MATCHES "(^|;)-O")
                target_compile_options(${target} PRIVATE ${KAVO_TEST_SUPPORT_OPTIMIZATION})
            endif()
        endif()
    endforeach()
    if(NOT KAVO_TEST_PCH)
        return()
    endif()
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KAVO_FUZZ)
        # A static library, so the header is compiled with the libraries' -fPIC.
        kavo_standard_headers_pch(kavo_test_support_pch STATIC "${pch_users}" "${KAVO_TEST_SUPPORT_OPTIMIZATION}")
        # The project's own libraries too (each of their units parsed the
        # standard headers again), at their level and debug information; a
        # library of hidden symbols (a plug-in, a stand-in runtime) or of its
        # own level parses them itself.
        set(lib_users "")
        foreach(target IN LISTS targets)
            get_target_property(dir ${target} SOURCE_DIR)
            get_target_property(type ${target} TYPE)
            if(dir MATCHES "^${PROJECT_SOURCE_DIR}/tests/" OR NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$")
                continue()
            endif()
            kavo_shares_standard_pch(${target} "${KAVO_LIB_OPTIMIZATION}" pch_user)
            if(pch_user)
                list(APPEND lib_users ${target})
            endif()
        endforeach()
        set(KAVO_TEST_DEBUG_INFO "") # the libraries keep KAVO_DEBUG_INFO's (here only)
        kavo_standard_headers_pch(kavo_lib_pch STATIC "${lib_users}" "")
        if(KAVO_HIDDEN_LIBRARY_PCH)
            kavo_hidden_libraries_pch("${targets}")
        endif()
    endif()
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND NOT KAVO_FUZZ)
        return()
    endif()
    # The fuzz targets (the seed driver's programs of the ordinary build, the
    # fuzzers of the fuzzing build) at the libraries' level and
    # instrumentation, each parsing the standard headers on its own too: an
    # executable, so the header gets their -fPIE.
    get_property(fuzz_targets GLOBAL PROPERTY KAVO_FUZZ_TARGET_NAMES)
    set(fuzz_users "")
    foreach(target IN LISTS fuzz_targets)
        # Its options begin with the project-wide ones (the build's level among them).
        set(levels ${KAVO_LIB_OPTIMIZATION})
        if(KAVO_FUZZ)
            list(APPEND levels ${KAVO_FUZZ_OPTIMIZATION})
        endif()
        kavo_shares_standard_pch(${target} "${levels}" pch_user)
        get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
        if(pch_user AND NOT excluded)
            list(APPEND fuzz_users ${target})
        endif()
    endforeach()
    kavo_standard_headers_pch(kavo_fuzz_pch EXECUTABLE "${fuzz_users}" "")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL kavo_test_support_libraries)
