# The open tool's listing-line matcher (against the regular expressions it replaces) and names:
#   cw_fuzz_open_tool -max_total_time=600 -timeout=5 <fresh folder> fuzz/open_tool_corpus
cw_add_fuzz(cw_fuzz_open_tool SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/open_tool_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/open_tool_corpus)
