# Archive entry names and the Skill archive import on fuzzer-made archives:
# cw_fuzz_skill_import -max_total_time=60 <fresh folder> fuzz/skill_import_corpus
cw_add_fuzz(cw_fuzz_skill_import SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/skill_import_fuzz.cpp LIBS coralwing_core
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/skill_import_corpus)
