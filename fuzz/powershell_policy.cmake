# The PowerShell auto-run policy and its calculated-property parser:
#   cw_fuzz_powershell_policy -max_total_time=600 -timeout=5 <fresh folder> fuzz/powershell_policy_corpus
cw_add_fuzz(cw_fuzz_powershell_policy SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/powershell_policy_fuzz.cpp
    LIBS coralwing_core CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/powershell_policy_corpus)
