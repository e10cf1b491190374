# Conversation ids, slugs, workspace paths and the URL mask: cw_fuzz_conversation_ids -max_total_time=60
cw_add_fuzz(cw_fuzz_conversation_ids SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/conversation_ids_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/conversation_ids_corpus)
