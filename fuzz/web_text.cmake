# Body decoding, non-content stripping and HTML to Markdown on arbitrary bytes:
# cw_fuzz_web_text -max_total_time=60 <fresh folder> fuzz/web/text_corpus
cw_add_fuzz(cw_fuzz_web_text SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/web/web_text_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/web/text_corpus)
