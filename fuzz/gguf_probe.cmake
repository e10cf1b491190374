# The GGUF probe has no dependencies: build it straight into the target.
cw_add_fuzz(cw_fuzz_gguf_probe
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gguf_probe_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/runtime/gguf_probe.cpp
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/gguf_probe_corpus)
target_include_directories(cw_fuzz_gguf_probe PRIVATE ${CMAKE_SOURCE_DIR}/src)
