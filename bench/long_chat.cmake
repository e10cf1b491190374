# Long chats in a real window: opening saved chats of many megabytes, the GUI cost of a send
# after a long history, and a close right after a long reply's last byte. Needs a display:
#   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_long_chat open 10 42 212
#   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_long_chat send 30 200
#   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_long_chat close 8
cw_add_bench(cw_bench_long_chat SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/long_chat_bench.cpp
    LIBS coralwing_ui cw_test_support)
