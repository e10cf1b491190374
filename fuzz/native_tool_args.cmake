# Native tool calls, argument conversion and the argument checks:
#   cw_fuzz_native_tool_args -max_total_time=60 -dict=fuzz/native_tool_args.dict fuzz/native_tool_args_corpus
cw_add_fuzz(cw_fuzz_native_tool_args SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/native_tool_args_fuzz.cpp
    LIBS coralwing_core)
