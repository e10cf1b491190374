# Hostile replies streamed into a real main window, each case in a process of its own:
#   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_hostile_output [cap seconds] [case]
cw_add_bench(cw_bench_hostile_output SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/hostile_output_bench.cpp
    LIBS coralwing_ui cw_test_support)
