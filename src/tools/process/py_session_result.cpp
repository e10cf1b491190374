#include "tools/process/py_session_result.h"

#include "tools/tool_paths.h"

wxDEFINE_EVENT(EVT_PY_SESSION_RESULT, wxCommandEvent);

void PySessionResult::ToToolOutput(std::string& outText, std::string& errText,
                                   std::vector<std::string>& chips) const {
    outText = output;
    errText = error;
    if (!traceback.empty()) {
        if (!errText.empty() && errText.back() != '\n')
            errText += '\n';
        errText += traceback;
    }
    chips.clear();
    if (cancelled)
        chips.push_back("cancelled");
    else if (timedOut)
        chips.push_back("timed out");
    else if (ok)
        chips.push_back("ok");
    else
        chips.push_back(excType.empty() ? std::string("error") : excType);
    if (execNumber != 0)
        chips.push_back("#" + std::to_string(execNumber));
    chips.push_back(FormatSecondsChip(durationSeconds));
    if (restarted || !note.empty())
        chips.push_back("restarted");
    else if (newSession)
        chips.push_back("new session");
    if (stateLost)
        chips.push_back("state lost");
    if (!launcherName.empty())
        chips.push_back(launcherName);
    if (truncated)
        chips.push_back("truncated");
}
