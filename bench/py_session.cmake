# Round trips of the persistent Python session (py): the median of 200 "1 + 1" calls after
# warm-up, from ExecAsync to the result event: ./build/bench/cw_bench_py_session [calls]
cw_add_bench(cw_bench_py_session SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/py_session_bench.cpp LIBS coralwing_core)
