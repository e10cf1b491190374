cw_add_fuzz(cw_fuzz_responses SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/transport/responses_fuzz.cpp LIBS coralwing_core)
