# Text tool-call parser, streaming detector and credential guard:
#   cw_fuzz_tool_call -max_total_time=60 -dict=fuzz/tool_call.dict
cw_add_fuzz(cw_fuzz_tool_call SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tool_call_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/tool_call_corpus)
