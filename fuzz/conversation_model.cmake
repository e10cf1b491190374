# Conversation model parsers on arbitrary bytes: cw_fuzz_conversation_model -max_total_time=60
cw_add_fuzz(cw_fuzz_conversation_model SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/conversation_model_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/conversation_model_corpus)
