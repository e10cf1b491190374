// One tool card of the transcript: what a tool call showed, filled by the agent loop from the
// call's ToolResult (or as a running or approval card) and drawn by the transcript. Plain
// value; any thread.
#pragma once

#include "conversation/presented_file.h"

#include <cstdint>
#include <string>
#include <vector>

struct ToolBlock {
    std::string icon;               // one emoji, may be empty
    std::string title;              // may be empty
    std::vector<std::string> chips; // status words ("running", "pending", "exit 0", ...)
    std::string commandEcho;        // the call as a command line; may span lines
    std::string output;             // the details body
    std::string error;              // the error part of the details
    std::string outputLanguage;     // carried, not drawn
    std::vector<PresentedFile> presentedFiles;
    bool requiresApproval = false; // the card ends with approval buttons
    int32_t approvalKind = 0;      // 1: folder grant (two buttons); else allow once/always/deny
    bool running = false;          // the call goes on in the background
    int32_t waitSeconds = 0;       // > 0: a timed wait of that many seconds (not drawn)
    int32_t limitSeconds = 0;      // time limit of a running call (not drawn)
    std::string waitReason;        // reason of a timed wait (not drawn)
};
