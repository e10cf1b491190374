# HTML to Markdown of fetched pages against pandoc and html2text, and its linear time on a
# hostile page: ./build/bench/cw_bench_html_to_markdown [repetitions]
cw_add_bench(cw_bench_html_to_markdown SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/html_to_markdown_bench.cpp
    LIBS coralwing_core)
