# Sign-in parsers on arbitrary bytes: cw_fuzz_signin_parsers -max_total_time=60
cw_add_fuzz(cw_fuzz_signin_parsers SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/connections/signin_parsers_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/connections/corpus)
