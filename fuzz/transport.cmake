# Responses events, the request conversion and SanitizeUtf8: cw_fuzz_responses -max_total_time=60
cw_add_fuzz(cw_fuzz_responses SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/responses_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/transport/corpus)
