# The local server scan against the stand-in llama-server: ./build/bench/cw_bench_local_scan [rounds]
cw_add_bench(cw_bench_local_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connections/local_scan_bench.cpp
    LIBS coralwing_core cw_test_support)
# The editor's model search over a 1,000-model catalogue, under Xvfb:
#   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_model_list
cw_add_bench(cw_bench_model_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connections/model_list_bench.cpp
    LIBS coralwing_ui cw_test_endpoint_edit_access)
