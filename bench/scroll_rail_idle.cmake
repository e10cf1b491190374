# Idle CPU of a window with four scroll rails (needs a display, e.g. under xvfb-run):
# ./build/bench/cw_bench_scroll_rail_idle
cw_add_bench(cw_bench_scroll_rail_idle SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scroll_rail_idle_bench.cpp
    LIBS coralwing_ui)
