# Helpers shared by every folder's CMakeLists.txt.

# cw_sources(TARGET file...): adds files of the calling folder to a library target.
function(cw_sources target)
    set(files)
    foreach(f IN LISTS ARGN)
        list(APPEND files ${CMAKE_CURRENT_SOURCE_DIR}/${f})
    endforeach()
    target_sources(${target} PRIVATE ${files})
endfunction()

# cw_add_test(NAME SOURCES a.cpp ... [LIBS x ...] [LABEL l] [GUI] [SERIAL])
# A GoogleTest program; ctest sees each test. Every test runs in a fresh temporary home
# (tests/support/test_main). GUI tests get a wx application and the label "gui", the others
# "core", unless LABEL names another (one: discovered tests take no list of labels).
# SERIAL tests run alone: tests that synthesise keyboard or pointer input on the shared display.
function(cw_add_test name)
    cmake_parse_arguments(CW "GUI;SERIAL" "LABEL" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${CW_SOURCES})
    cw_warnings(${name})
    if(CW_GUI)
        target_link_libraries(${name} PRIVATE cw_test_main_gui coralwing_ui ${CW_LIBS})
        set(labels gui)
    else()
        target_link_libraries(${name} PRIVATE cw_test_main ${CW_LIBS})
        set(labels core)
    endif()
    target_compile_definitions(${name} PRIVATE
        CW_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}" CW_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
    if(NOT CORALWING_TEST_DEBUG_INFO)
        target_link_options(${name} PRIVATE -Wl,--strip-debug)
    endif()
    if(CORALWING_PCH)
        target_precompile_headers(${name} REUSE_FROM ${CW_TEST_PCH_${labels}})
    endif()
    set(serial)
    if(CW_SERIAL)
        set(serial RUN_SERIAL TRUE)
    endif()
    set(timeout 120)
    if(CW_LABEL)
        set(labels ${CW_LABEL})
    endif()
    if(labels STREQUAL "llama")
        # The real server's prefill takes every core it gets: beside other tests a long agent
        # prompt can take minutes, alone seconds.
        set(serial RUN_SERIAL TRUE)
        set(timeout 300)
    endif()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        PROPERTIES LABELS "${labels}" TIMEOUT ${timeout} ${serial})
endfunction()

# cw_add_bench(NAME SOURCES ... [LIBS ...]): a Google Benchmark program, built, never run by ctest.
function(cw_add_bench name)
    cmake_parse_arguments(CW "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${CW_SOURCES})
    cw_warnings(${name})
    target_link_libraries(${name} PRIVATE benchmark::benchmark ${CW_LIBS})
endfunction()

# cw_add_fuzz(NAME SOURCES ... [LIBS ...] [CORPUS folder]): a libFuzzer target
# (CORALWING_FUZZ=ON only). The seed corpus (valid inputs from the tests) is replayed once
# by the ctest "<NAME>_corpus"; a fuzzing run starts from it:
#   build/fuzz/NAME -max_total_time=60 <fresh folder> <corpus folder>
function(cw_add_fuzz name)
    cmake_parse_arguments(CW "" "CORPUS" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${CW_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${CW_LIBS})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/fuzz)
    if(CW_CORPUS)
        add_test(NAME ${name}_corpus COMMAND ${name} -runs=0 ${CW_CORPUS})
        set_tests_properties(${name}_corpus PROPERTIES LABELS fuzz)
    endif()
endfunction()
