# Fails when a file's includes cross the library lines the folder layout draws:
#   - outside src/ui/ and src/main/, nothing includes a header of src/ui/ or src/main/;
#   - src/platform/ includes nothing of ours outside src/platform/;
#   - a core folder includes only folders on floors below its own (the table below), so no
#     include runs back up; app/app_state.cpp alone may include the stores it owns;
#   - a ground text helper is defined in its one home (app/ascii_text.h), not again in a file.
# Usage: cmake -DSOURCE_DIR=<folder holding src/> -P check_layering.cmake
cmake_policy(SET CMP0057 NEW)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "check_layering: SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cc)
set(faults "")
# The floors of the core folders, ground first. A folder may include folders of lower floors
# only; src/ui/ and src/main/ stand above them all.
set(floor_platform 1)
set(floor_resources 1)
set(floor_app 2)
set(floor_runtime 3)
set(floor_transport 3)
set(floor_conversation 4)
set(floor_connections 4)
set(floor_tools 5)
set(floor_models 5)
set(floor_projects 6)
set(floor_transcript 6)
set(floor_agent 7)
set(floor_mainwindow 8)
set(floor_sidebar 9)
# The stores AppState owns.
set(app_state_reaches_up connections/endpoint_store.h connections/secrets_store.h)
set(ground_helper_def
    "^[ \t]*(static |inline |constexpr )*(bool|std::string|std::string_view) (StartsWith|EndsWith|IsAsciiAlnum|HasLineBreak|Trim|TrimSpaces)[ \t]*\\(")
foreach(rel IN LISTS files)
    file(STRINGS ${SOURCE_DIR}/${rel} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" inc "${line}")
        if(NOT rel MATCHES "^src/(ui|main)/" AND inc MATCHES "^(ui|main)/")
            list(APPEND faults "${rel}: includes \"${inc}\", a header of a window library")
        endif()
        string(REGEX MATCH "^src/([a-z_]+)/" from "${rel}")
        set(from "${CMAKE_MATCH_1}")
        string(REGEX MATCH "^([a-z_]+)/" to "${inc}")
        set(to "${CMAKE_MATCH_1}")
        if(DEFINED floor_${from} AND DEFINED floor_${to} AND NOT from STREQUAL to
           AND NOT floor_${to} LESS floor_${from})
            if(NOT (rel STREQUAL "src/app/app_state.cpp" AND inc IN_LIST app_state_reaches_up))
                list(APPEND faults "${rel}: includes \"${inc}\", a header of ${to}/, which is not below ${from}/")
            endif()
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
