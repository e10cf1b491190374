cw_add_bench(cw_bench_conversation SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/conversation_bench.cpp LIBS coralwing_core)
