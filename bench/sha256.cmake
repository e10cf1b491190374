# SHA-256 throughput against sha256sum on a 1 GiB file: ./build/bench/cw_bench_sha256
cw_add_bench(cw_bench_sha256 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sha256_bench.cpp LIBS coralwing_core)
