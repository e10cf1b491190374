# The receipt check's file scan at its limits (400 files, 48 MiB, nothing found), alone and on
# its worker while the calling thread keeps handling events: ./build/bench/cw_bench_receipt_scan
cw_add_bench(cw_bench_receipt_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/receipt_scan_bench.cpp LIBS coralwing_core)
