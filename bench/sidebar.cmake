# The conversation list over 10,000 conversations (cold fill, warm refresh, a filter
# keystroke) and opening a 2,000-message conversation, under Xvfb:
#   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_sidebar
cw_add_bench(cw_bench_sidebar SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sidebar_bench.cpp LIBS coralwing_ui)
