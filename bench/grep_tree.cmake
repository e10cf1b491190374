# The grep tool over 1 GiB in 5,000 files against grep -rF and rg -F, and its cancel
# latency: ./build/bench/cw_bench_grep_tree [repetitions]
cw_add_bench(cw_bench_grep_tree SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/grep_tree_bench.cpp LIBS coralwing_core)
