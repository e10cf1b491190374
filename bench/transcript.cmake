# Streaming and replay cost of the transcript, under Xvfb:
#   xvfb-run -a -s "-screen 0 1400x900x24" ./build/bench/cw_bench_transcript
cw_add_bench(cw_bench_transcript SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transcript_bench.cpp LIBS coralwing_ui)
