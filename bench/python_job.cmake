# The Python runner's job overhead with 2,000 files in each watched folder:
# ./build/bench/cw_bench_python_job [repetitions]
cw_add_bench(cw_bench_python_job SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/python_job_bench.cpp LIBS coralwing_core)
