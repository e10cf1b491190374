# The project prompt block with many Skills and sources: ./build/bench/cw_bench_projects
cw_add_bench(cw_bench_projects SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/projects_bench.cpp LIBS coralwing_core)
