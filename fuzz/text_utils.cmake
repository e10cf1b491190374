# Text helpers and Base64 on arbitrary bytes: cw_fuzz_text_utils -max_total_time=60
cw_add_fuzz(cw_fuzz_text_utils SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_utils_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/text_utils_corpus)
