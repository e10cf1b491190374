# Fails when a file opens a modal loop anywhere but src/ui/widgets/modal_loops.cpp, the one
# place that knows which loops are open and can end them all (a termination signal ends
# every dialog through it before any window closes). Caught: a ShowModal call other than
# CwShowModal, wx's message-box, text, choice and file-selector functions, the native
# message dialog (GTK runs it in a loop that no EndModal ends) and GTK's own dialog loop.
# Usage: cmake -DSOURCE_DIR=<folder holding src/> -P check_modal_loops.cmake
cmake_policy(SET CMP0007 NEW)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "check_modal_loops: SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}
    ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cc)
set(home "src/ui/widgets/modal_loops.cpp")
set(raw_calls
    "ShowModal[ \t]*\\("
    "wxMessageBox[ \t]*\\("
    "wxMessageDialog"
    "wxRichMessageDialog"
    "wxGetTextFromUser" "wxGetPasswordFromUser" "wxGetNumberFromUser"
    "wxFileSelector" "wxLoadFileSelector" "wxSaveFileSelector" "wxDirSelector"
    "wxGetSingleChoice" "wxGetMultipleChoices" "wxGetSelectedChoices"
    "wxGetColourFromUser" "wxGetFontFromUser" "wxAboutBox" "wxShowTip"
    "gtk_dialog_run")
set(faults "")
foreach(rel IN LISTS files)
    if(rel STREQUAL home)
        continue()
    endif()
    # A line holding a semicolon reaches here in pieces; each piece is checked alone.
    file(STRINGS ${SOURCE_DIR}/${rel} lines REGEX "ShowModal|wx[A-Za-z]*(Message|Selector|FromUser|Choice|Choices|About|Tip)|gtk_dialog_run")
    foreach(line IN LISTS lines)
        # A comment may name a call; code after the comment mark is not code.
        string(REGEX REPLACE "//.*$" "" code "${line}")
        # Our own entry points are the road, not a way around it.
        string(REGEX REPLACE "CwShowModal(WithScrim)?" "" code "${code}")
        foreach(call IN LISTS raw_calls)
            if(code MATCHES "(^|[^A-Za-z0-9_])${call}")
                string(STRIP "${line}" shown)
                list(APPEND faults "${rel}: opens a modal loop outside ${home}: ${shown}")
                break()
            endif()
        endforeach()
    endforeach()
endforeach()
if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "Modal loop faults:\n  ${text}")
endif()
list(LENGTH files count)
message(STATUS "Modal loops: ${count} files checked, every loop opens in ${home}")
