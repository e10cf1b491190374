#include "tools/process/leftover_processes.h"

#include "app/text_utils.h"
#include "platform/process_job.h"

#include <chrono>
#include <thread>
#include <vector>

namespace {

void LineBreakOn(std::string& text) {
    if (!text.empty() && text.back() != '\n')
        text += "\r\n";
}

const char kAccountingFallback[] = "Process list unavailable; using job accounting (live state unconfirmed).";

} // namespace

void ProcessNoteList::Add(int processId, const std::string& note) {
    if (report && count < 8) {
        if (!report->empty())
            *report += "; ";
        *report += "PID " + std::to_string(processId) + " " + note;
    }
    ++count;
}

JobProcessState CheckJobLeftoverProcesses(const cw_platform::ProcessJob& job, std::string* report,
                                          bool* buildHelpersOnly) {
    if (report)
        report->clear();
    if (buildHelpersOnly)
        *buildHelpersOnly = false;
    const bool wantDetail = report || buildHelpersOnly;
    std::vector<cw_platform::JobProcess> live;
    if (!job.LiveProcesses(live, wantDetail))
        return JobProcessState::Unknown;
    ProcessNoteList notes;
    notes.report = report;
    bool allHelpers = true;
    for (const auto& p : live) {
        if (!wantDetail)
            continue;
        if (p.executable.empty()) {
            allHelpers = false;
            notes.Add(p.pid, "(running; executable name unavailable)");
            continue;
        }
        allHelpers = allHelpers && IsCompilerHelperProcessPath(p.executable);
        const size_t sep = p.executable.find_last_of("\\/");
        notes.Add(p.pid,
                  (sep == std::string::npos ? p.executable : p.executable.substr(sep + 1)) + " (running)");
    }
    if (report && notes.count > 8)
        *report += "; " + std::to_string(notes.count - 8) + " more";
    const bool running = !live.empty();
    if (buildHelpersOnly)
        *buildHelpersOnly = running && allHelpers;
    return running ? JobProcessState::Running : JobProcessState::None;
}

bool IsCompilerHelperProcessPath(const std::string& path) {
    std::string p = ToLowerAscii(path);
    for (char& c : p)
        if (c == '/')
            c = '\\';
    if (p.size() <= 2 || p[1] != ':' || p[2] != '\\')
        return false;
    static const std::string kMsvc = "\\vc\\tools\\msvc\\";
    const size_t at = p.find(kMsvc);
    if (at == std::string::npos)
        return false;
    const size_t versionStart = at + kMsvc.size();
    const size_t versionEnd = p.find('\\', versionStart);
    if (versionEnd == std::string::npos)
        return false;
    const std::string version = p.substr(versionStart, versionEnd - versionStart);
    if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos ||
        version.find_first_of("0123456789") == std::string::npos)
        return false;
    const std::string rest = p.substr(versionEnd);
    for (const char* host : {"hostx86", "hostx64", "hostarm64"})
        for (const char* target : {"x86", "x64", "arm", "arm64", "arm64ec"})
            for (const char* program : {"vctip.exe", "mspdbsrv.exe"})
                if (rest == std::string("\\bin\\") + host + "\\" + target + "\\" + program)
                    return true;
    return false;
}

LeftoverCheck RunLeftoverGrace(const cw_platform::ProcessJob& job, int graceMs, int stepMs) {
    LeftoverCheck check;
    const auto start = std::chrono::steady_clock::now();
    JobProcessState state = CheckJobLeftoverProcesses(job, nullptr, nullptr);
    while (state != JobProcessState::None) {
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(graceMs)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
            state = CheckJobLeftoverProcesses(job, nullptr, nullptr);
            continue;
        }
        state = CheckJobLeftoverProcesses(job, &check.report, &check.buildHelpersOnly);
        if (state == JobProcessState::Running) {
            check.backgroundStopped = true;
        } else if (state == JobProcessState::Unknown) {
            // No job accounting to fall back on here: the stop stays unconfirmed.
            if (check.report.empty())
                check.report = kAccountingFallback;
            check.backgroundStopped = false;
        }
        break;
    }
    return check;
}

void AppendLeftoverNotes(const LeftoverCheck& check, bool pipeStuck, int exitCode, std::string& stdoutText,
                         std::string& stderrText, bool& buildHelpersCleaned) {
    if (check.backgroundStopped && check.buildHelpersOnly && !pipeStuck) {
        buildHelpersCleaned = true;
        LineBreakOn(stdoutText);
        if (exitCode == 0 && stderrText.empty()) {
            stdoutText +=
                "[build helper cleanup] Command exited with code 0. Coralwing stopped remaining MSVC "
                "compiler helpers after the build command ended. This is informational cleanup, not a "
                "tool failure. Continue the requested work when the expected build outputs have been "
                "verified.\r\n[remaining-process check] " +
                check.report + "\r\n";
        } else {
            stdoutText += "[build helper cleanup] Coralwing stopped leftover MSVC compiler helpers (" +
                          check.report + ") after the command ended. Unrelated to the exit code " +
                          std::to_string(exitCode) + "; diagnose the command's own output.\r\n";
        }
        return;
    }
    buildHelpersCleaned = false;
    if (check.backgroundStopped) {
        LineBreakOn(stderrText);
        stderrText +=
            "[background process stopped] PowerShell exited, but the job still reported child processes "
            "after the 1.5s cleanup grace period. Coralwing closed the job to stop remaining children. "
            "This warning alone does not mean the command failed; check its exit code, output and "
            "expected files.\r\n[remaining-process check] " +
            check.report + "\r\n";
    }
}
