# Streaming into a real window (needs a display):
# xvfb-run -a ./build/bench/cw_bench_send_road_stream
cw_add_bench(cw_bench_send_road_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/send_road_stream_bench.cpp
    LIBS coralwing_ui cw_test_support)
