# Run as a script at build time: turns every resource file into a byte array of one
# generated C++ source. A resource is named by its file name without the extension, upper
# cased: csv_report.py -> CSV_REPORT, app_icon.png -> APP_ICON.
#   cmake -DOUTPUT=<file.cpp> -DFILES=<a|b|c> -P embed_resources.cmake
string(REPLACE "|" ";" files "${FILES}")
list(SORT files)
set(body "// Generated from src/resources by cmake/embed_resources.cmake. Do not edit.\n")
string(APPEND body "#include \"resources/embedded_resources.h\"\n\nnamespace {\n")
set(table "")
set(index 0)
foreach(f IN LISTS files)
    get_filename_component(stem "${f}" NAME_WE)
    string(TOUPPER "${stem}" name)
    file(READ "${f}" hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
    # One byte more than the file, so an empty file still makes a valid array.
    string(APPEND body "const unsigned char kData${index}[] = {\n${bytes}0x00};\n")
    string(APPEND table "    {\"${name}\", kData${index}, ${size}},\n")
    math(EXPR index "${index} + 1")
endforeach()
string(APPEND body "} // namespace\n\n")
string(APPEND body "const EmbeddedResource kBuiltinResources[] = {\n${table}    {nullptr, nullptr, 0}};\n")
file(WRITE "${OUTPUT}.new" "${body}")
file(COPY_FILE "${OUTPUT}.new" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.new")
