# Markdown lines and think-tag splitting on arbitrary bytes: cw_fuzz_markdown -max_total_time=60
cw_add_fuzz(cw_fuzz_markdown SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/markdown_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/markdown_corpus)
