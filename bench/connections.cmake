# The local server scan against the stand-in llama-server: ./build/bench/cw_bench_local_scan [rounds]
cw_add_bench(cw_bench_local_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connections/local_scan_bench.cpp
    LIBS coralwing_core cw_test_support)
