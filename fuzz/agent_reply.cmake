# Assistant replies through the reply parsers and the dispatch of every registered tool:
#   cw_fuzz_agent_reply -max_total_time=1800 -timeout=5 -dict=fuzz/agent_reply.dict <fresh folder> fuzz/agent_reply_corpus
cw_add_fuzz(cw_fuzz_agent_reply SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/agent_reply_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/agent_reply_corpus)
