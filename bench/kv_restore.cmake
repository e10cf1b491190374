# First token of a follow-up with the conversation's KV slot restored vs prefilled from
# scratch, against the real llama-server in build/bin/cpu (scripts/install-llama-server.sh):
# ./build/bench/cw_bench_kv_restore [history tokens] [runs]
cw_add_bench(cw_bench_kv_restore SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kv_restore_bench.cpp
    LIBS coralwing_core cw_test_support)
