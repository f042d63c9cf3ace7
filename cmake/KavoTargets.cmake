# kavo_add_library(name SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# A static library of one area. Include paths are relative to the repository
# root ("utils/log.h" is included as <utils/log.h> from src/, "net/link/..." from the root).
function(kavo_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(${name} STATIC ${ARG_SOURCES})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# kavo_add_test(name SOURCES ... LIBS ... [NEEDS_DISPLAY])
# A GoogleTest executable; each test case becomes one CTest test.
# NEEDS_DISPLAY: tests of windows, input or the clipboard, which need an X
# server. They are labelled "display" and keep the DISPLAY they are run with
# (scripts/test.sh provides one Xvfb). Every other test runs with DISPLAY
# unset, so nothing else can come to depend on an X server: tests that only
# draw use the headless EGL context (tests/graphics/gl_test_env.h).
function(kavo_add_test name)
    cmake_parse_arguments(ARG "NEEDS_DISPLAY" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
    if(ARG_NEEDS_DISPLAY)
        set(properties LABELS display)
    else()
        set(properties LABELS unit ENVIRONMENT_MODIFICATION DISPLAY=unset:)
    endif()
    gtest_discover_tests(${name}
        DISCOVERY_MODE PRE_TEST
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        PROPERTIES ${properties} TIMEOUT 300)
endfunction()

# kavo_add_benchmark(name SOURCES ... LIBS ...): built with the tests, run by hand.
function(kavo_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# kavo_add_fuzz_target(name SOURCES ... LIBS ... [CORPUS dir])
# A libFuzzer entry point (LLVMFuzzerTestOneInput). With -DKAVO_FUZZ=ON and clang
# it links libFuzzer for real fuzzing; otherwise a small driver runs it over the
# seed corpus and a bounded number of generated inputs, as an ordinary test.
option(KAVO_FUZZ "Build fuzz targets with clang's libFuzzer" OFF)
function(kavo_add_fuzz_target name)
    cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_compile_options(${name} PRIVATE ${KAVO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Threads::Threads)
    if(KAVO_FUZZ)
        target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
        target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    else()
        # The driver (main) is built once and shared by every fuzz target.
        if(NOT TARGET kavo_fuzz_driver)
            add_library(kavo_fuzz_driver STATIC ${PROJECT_SOURCE_DIR}/cmake/fuzz_driver.cpp)
            target_compile_options(kavo_fuzz_driver PRIVATE ${KAVO_WARNINGS})
        endif()
        target_link_libraries(${name} PRIVATE kavo_fuzz_driver)
        set(corpus "")
        if(ARG_CORPUS)
            set(corpus ${ARG_CORPUS})
        endif()
        add_test(NAME ${name} COMMAND ${name} ${corpus})
        set_tests_properties(${name} PROPERTIES LABELS fuzz ENVIRONMENT_MODIFICATION DISPLAY=unset: TIMEOUT 300)
    endif()
endfunction()
