# The conversation file's fast JSON reader against Poco's parser on arbitrary bytes:
#   cw_fuzz_json_fast -max_total_time=60 -dict=fuzz/json_fast.dict
cw_add_fuzz(cw_fuzz_json_fast SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/json_fast_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/json_fast_corpus)
target_include_directories(cw_fuzz_json_fast PRIVATE ${PROJECT_SOURCE_DIR}/tests)
