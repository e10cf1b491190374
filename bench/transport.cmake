cw_add_bench(cw_bench_responses_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/responses_stream_bench.cpp
    LIBS coralwing_core)
