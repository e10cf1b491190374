# The conversation list's head scan over 10,000 conversation files, cold (every head read)
# and warm (only the write time and size of each file): ./build/bench/cw_bench_conversation_scan
cw_add_bench(cw_bench_conversation_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/conversation_scan_bench.cpp LIBS coralwing_core)
