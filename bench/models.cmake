cw_add_bench(cw_bench_model_download SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/models/model_download_bench.cpp
    LIBS coralwing_core cw_test_support)
