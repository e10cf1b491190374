# The GGUF extent reader needs only the probe's value skipping: build both straight into the target.
cw_add_fuzz(cw_fuzz_gguf_extent
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gguf_extent_fuzz.cpp ${CMAKE_SOURCE_DIR}/src/models/gguf_extent.cpp
            ${CMAKE_SOURCE_DIR}/src/runtime/gguf_probe.cpp
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/gguf_probe_corpus)
target_include_directories(cw_fuzz_gguf_extent PRIVATE ${CMAKE_SOURCE_DIR}/src)
