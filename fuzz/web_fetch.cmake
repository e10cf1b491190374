# URL parsing, reference resolution and the address rules of web_fetch_url:
# cw_fuzz_web_fetch_guard -max_total_time=60 fuzz/web/corpus
cw_add_fuzz(cw_fuzz_web_fetch_guard SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/web/web_fetch_guard_fuzz.cpp LIBS coralwing_core)
