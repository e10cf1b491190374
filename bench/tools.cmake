# Credential guard and streaming detector: ./build/bench/cw_bench_tools
cw_add_bench(cw_bench_tools SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tools_bench.cpp LIBS coralwing_core)
