// The outcome of one Python runner job (a document helper, a user script or a package
// install) and the events that carry it to the window. Plain value; moved into its event.
#pragma once

#include "conversation/presented_file.h"

#include <wx/clntdata.h>
#include <wx/event.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct PythonRunResult {
    std::string toolName;
    std::string displayName; // the name a result that outlived its turn is reported under
    std::string command;     // the card's command echo; the tool name until set
    std::string stdoutText;
    std::string stderrText; // standard error, then the runner's own notes
    std::string launcher;   // the launcher that ran the job; empty when none ran
    int32_t exitCode = -1;  // -1: no exit code (nothing ran, launch error, unknown)
    double elapsedSeconds = 0;
    bool timedOut = false;
    bool outputTruncated = false; // an output stream reached its capture cap
    bool cancelled = false;
    std::vector<PresentedFile> artifacts;
    std::vector<std::string> connectionNames; // connections whose variables reached the script
};

class PythonRunResultClientData : public wxClientData {
public:
    explicit PythonRunResultClientData(PythonRunResult result) : m_result(std::move(result)) {}
    PythonRunResult& Result() { return m_result; }

private:
    PythonRunResult m_result;
};

// wxCommandEvents with id 0. RESULT carries a PythonRunResultClientData; ERROR the text
// "Failed to start Python worker thread." and no client data.
wxDECLARE_EVENT(EVT_PYTHON_RUNNER_RESULT, wxCommandEvent);
wxDECLARE_EVENT(EVT_PYTHON_RUNNER_ERROR, wxCommandEvent);
