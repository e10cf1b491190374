cw_add_bench(cw_bench_responses_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/responses_stream_bench.cpp
    LIBS coralwing_core)
cw_add_bench(cw_bench_chat_latency SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/chat_latency_bench.cpp
    LIBS coralwing_core cw_test_support)
cw_add_bench(cw_bench_repetition_check SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/repetition_check_bench.cpp
    LIBS coralwing_core)
