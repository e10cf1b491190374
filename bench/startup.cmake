# Start-up time (process start to the first main window shown) and the idle resident memory
# of one window, over 10 launches of the built program, each followed by a launch of a bare
# wx program (the floor) with the same two big controls. Needs a display:
# xvfb-run -a -s "-screen 0 1400x900x24" ./build/bench/cw_bench_startup
find_package(X11 REQUIRED)
add_executable(cw_bench_startup_floor ${CMAKE_CURRENT_SOURCE_DIR}/startup_floor.cpp)
cw_warnings(cw_bench_startup_floor)
target_link_libraries(cw_bench_startup_floor PRIVATE ${wxWidgets_LIBRARIES})
cw_add_bench(cw_bench_startup SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/startup_bench.cpp LIBS X11::X11)
target_compile_definitions(cw_bench_startup PRIVATE CW_PROGRAM="$<TARGET_FILE:coralwing>"
    CW_FLOOR_PROGRAM="$<TARGET_FILE:cw_bench_startup_floor>")
add_dependencies(cw_bench_startup coralwing cw_bench_startup_floor)
