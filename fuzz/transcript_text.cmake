# The transcript's display-free text handling (direction marks, pieces, line breaking) on any
# code points and widths: cw_fuzz_transcript_text -max_total_time=60
cw_add_fuzz(cw_fuzz_transcript_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transcript_text_fuzz.cpp
    LIBS coralwing_core CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/transcript_text_corpus)
