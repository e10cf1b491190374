# Fails when a file's includes cross the library lines the folder layout draws:
#   - outside src/ui/ and src/main/, nothing includes a header of src/ui/ or src/main/;
#   - src/platform/ includes nothing of ours outside src/platform/;
#   - a ground text helper is defined in its one home (app/ascii_text.h), not again in a file.
# Usage: cmake -DSOURCE_DIR=<folder holding src/> -P check_layering.cmake
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "check_layering: SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cc)
set(faults "")
set(ground_helper_def
    "^[ \t]*(static |inline |constexpr )*(bool|std::string|std::string_view) (StartsWith|EndsWith|IsAsciiAlnum|HasLineBreak|Trim|TrimSpaces)[ \t]*\\(")
foreach(rel IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${rel} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
        if(NOT rel MATCHES "^src/(ui|main)/" AND inc MATCHES "^(ui|main)/")
            list(APPEND faults "${rel}: includes \"${inc}\", a header of a window library")
        endif()
        # Our own headers are named from src/ ("app/x.h"); a bare name is the file's own folder.
        if(rel MATCHES "^src/platform/" AND inc MATCHES "/" AND NOT inc MATCHES "^platform/")
            list(APPEND faults "${rel}: includes \"${inc}\" from outside src/platform/")
        endif()
    endforeach()
    if(NOT rel STREQUAL "src/app/ascii_text.h")
        file(STRINGS ${SOURCE_DIR}/${rel} defs REGEX "${ground_helper_def}")
        foreach(line IN LISTS defs)
            list(APPEND faults "${rel}: defines a ground text helper again: ${line}")
        endforeach()
    endif()
endforeach()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Layering faults:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "Layering: ${count} files checked, no fault")
