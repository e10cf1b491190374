# The edit tool's argument grammar and splice: cw_fuzz_edit_args -max_total_time=60 -dict=fuzz/edit_args.dict
#   fuzz/edit_args_corpus
cw_add_fuzz(cw_fuzz_edit_args SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/edit_args_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/edit_args_corpus)
