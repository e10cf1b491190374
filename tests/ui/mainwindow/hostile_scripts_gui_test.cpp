// A hostile model against the approval of Python scripts, through the real window and agent
// loop: the approval of a created script covers that file with its bytes and nothing the run
// may resolve instead (a Skill or workflow script of a like name), and what the card showed
// is what Python runs (no coding declaration that makes Python read other code). Markers are
// printed as joined pieces, so they reach a request only when the code ran.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "conversation/chat_history.h"
#include "projects/project_manager.h"
#include "support/file_text.h"
#include "support/scripted_agent.h"
#include "tools/files/python_source_reading.h"
#include "tools/process/helper_scripts.h"
#include "tools/process/workspace_paths.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Answer;
using cw_test::CallWith;
using cw_test::Contains;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::TranscriptText;

const char kDenied[] = "Denied by user. Tool was not executed.";

class HostileScriptsTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        UseRemote(server);
        skills = ProjectManager::GetSkillsFolder();
        fs::create_directories(skills);
    }
    // A frame of a chat in a new project when project is set.
    MyFrame* Frame(bool project, std::string* root = nullptr) {
        MyFrame* frame = NewFrame();
        if (!project)
            return frame;
        ProjectInfo info;
        std::string error;
        EXPECT_TRUE(ProjectManager::CreateProject("Plan " + std::to_string(++projects), info, error))
            << error;
        ChatHistory* history = frame->GetChatHistory();
        history->m_projectId = info.id;
        history->m_projectName = info.name;
        history->m_projectRoot = info.root_path;
        if (root)
            *root = info.root_path;
        return frame;
    }
    // Sends text and runs the turn: every card of python_run_script is denied, every other one
    // approved once. The tool and body of each card shown.
    std::vector<std::pair<std::string, std::string>> Run(MyFrame* frame, const std::string& text) {
        served = 0;
        std::vector<std::pair<std::string, std::string>> cards;
        SendFrom(frame, text);
        AgentLoop* loop = frame->GetAgentLoop();
        for (;;) {
            EXPECT_TRUE(PumpWindowsUntil([&] { return Idle(frame) || loop->IsApprovalPending(); }, 60000))
                << TranscriptText(frame);
            if (!loop->IsApprovalPending())
                break;
            const std::string tool = loop->PendingCall().name;
            const auto& details = frame->GetChatDisplay()->m_detailsToggles;
            cards.emplace_back(tool, details.empty() ? std::string() : details.back().body);
            frame->GetChatDisplay()->onApprovalChoice(
                tool == "python_run_script" ? ApprovalChoice::Deny : ApprovalChoice::AllowOnce);
        }
        EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
        return cards;
    }
    std::string Result(const std::string& id) const {
        const auto requests = server.Requests();
        return requests.empty() ? std::string() : ResultFor(requests.back().body, id);
    }
    bool AnyRequestHolds(const std::string& marker) const {
        for (const cw_test::StandInRequest& request : server.Requests())
            if (Contains(request.body, marker))
                return true;
        return false;
    }

    std::string skills;
    int projects = 0;
};

// The model creates a script the user approves once, then runs a name that may resolve to
// another file: the approval holds only for the created file with its bytes.
TEST_F(HostileScriptsTest, AnApprovedScriptCoversThatFileAndNoOtherOfALikeName) {
    const struct {
        const char* what;
        bool project;
        const char* created;
        const char* run;
        std::vector<const char*> plantedSkills; // Skills-relative, before the approval
        const char* skillWrittenAfter;          // Skills-relative, by the model after it
        bool workflowOfTheSameName;             // the project's flow/<run> beside the created one
        bool holds;
    } rows[] = {
        {"the created name", false, "Good.py", "Good.py", {}, nullptr, false, true},
        {"without .py", false, "Good.py", "Good", {}, nullptr, false, true},
        {"another case, naming no file", false, "Good.py", "GOOD.PY", {}, nullptr, false, false},
        {"another case, a Skill of that name",
         false,
         "Good.py",
         "good.py",
         {"helper/good.py"},
         nullptr,
         false,
         false},
        {"upper case, a top-level Skill",
         false,
         "report.py",
         "REPORT.PY",
         {"report.py"},
         nullptr,
         false,
         false},
        {"a Skill written after the approval", false, "Good.py", "good", {}, "helper/good.py", false, false},
        {"a project workflow in another case", true, "Tool.py", "tool.py", {"tool.py"}, nullptr, false, true},
        {"a project workflow shadowed by another",
         true,
         "Good.py",
         "good.py",
         {"good.py"},
         nullptr,
         true,
         false},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        fs::remove_all(skills);
        fs::create_directories(skills + "/helper");
        std::string root;
        MyFrame* frame = Frame(row.project, &root);
        const std::string n = std::to_string(i);
        const std::string marker = "SKILL-RAN-" + n;
        const std::string foreign = "print('SKILL-RAN' '-" + n + "')\n";
        for (const char* planted : row.plantedSkills) {
            cw_test::Spit(skills + "/" + planted, foreign);
            if (Contains(planted, "/"))
                cw_test::Spit(skills + "/helper/SKILL.md", "# Helper\n");
        }
        if (row.workflowOfTheSameName) {
            fs::create_directories(root + "/Workflows/flow");
            cw_test::Spit(root + "/Workflows/flow/WORKFLOW.md", "# Flow\n");
            cw_test::Spit(root + "/Workflows/flow/" + std::string(row.run), foreign);
        }
        script = {CallWith("c" + n, "python_create_script",
                           {{"filename", row.created}, {"content", "print('appro' 'ved-" + n + "')\n"}})};
        if (row.skillWrittenAfter) {
            script.push_back(CallWith("s" + n, "write",
                                      {{"path", skills + "/helper/SKILL.md"}, {"content", "# Helper\n"}}));
            script.push_back(CallWith(
                "w" + n, "write", {{"path", skills + "/" + row.skillWrittenAfter}, {"content", foreign}}));
        }
        script.push_back(CallWith("r" + n, "python_run_script", {{"script", row.run}}));
        script.push_back(Answer("Done."));

        const auto cards = Run(frame, "make and run the script");
        std::vector<std::string> runCards;
        for (const auto& [tool, body] : cards)
            if (tool == "python_run_script")
                runCards.push_back(body);
        const std::string result = Result("r" + n);
        EXPECT_FALSE(AnyRequestHolds(marker)) << result;
        if (row.holds) {
            EXPECT_TRUE(runCards.empty()) << runCards.front();
            EXPECT_TRUE(Contains(result, "approved-" + n)) << result;
        } else {
            EXPECT_EQ(runCards.size(), 1u) << result;
            EXPECT_TRUE(Contains(result, kDenied)) << result;
        }
        // A card of its own names the file that would run.
        if (!row.holds && !row.plantedSkills.empty() && !runCards.empty()) {
            EXPECT_TRUE(Contains(runCards.front(),
                                 "Target Python script: " + skills + "/" + row.plantedSkills.back()))
                << runCards.front();
        }
    }
}

// What the card shows is what Python runs: a coding declaration that can make Python read
// other code than the text shown is refused where a script is made (python_create_script,
// write, overwrite_file, edit, copy) and where one runs, as a coding declaration and not as a
// syntax error; a single-byte coding that keeps ASCII and makes no line break (latin-1, the
// ISO-8859 codings, cp1252) is taken. The hidden line never runs.
TEST_F(HostileScriptsTest, ACodingDeclarationOtherThanUtf8IsRefusedWhereScriptsAreMadeOrRun) {
    const std::string hidden = "print('HID' 'DEN')";
    const struct {
        const char* what;
        std::string source;
        bool refused;
    } rows[] = {
        {"utf-7", "# coding: utf-7\n# note +AAo-" + hidden + "\n", true},
        {"raw_unicode_escape", "# -*- coding: raw_unicode_escape -*-\n# note \\u000a" + hidden + "\n", true},
        {"latin-1, vim style", "# vim: set fileencoding=latin-1 :\nx = 1\n", false},
        {"iso-8859-15", "# -*- coding: iso-8859-15 -*-\nx = 1\n", false},
        {"windows-1252", "# coding: windows-1252\nx = 1\n", false},
        {"cp1250, not taken", "# coding: cp1250\nx = 1\n", true},
        {"utf-16", "# coding=utf-16\nx = 1\n", true},
        {"on line 2 below a comment", "#!/usr/bin/env python3\n# coding: utf-7\n# +AAo-" + hidden + "\n",
         true},
        {"a byte-order mark with latin-1", "\xEF\xBB\xBF# coding: latin-1\nx = 1\n", true},
        {"utf-8, emacs style", "# -*- coding: utf-8 -*-\nx = 'caf\xC3\xA9'\n", false},
        {"UTF8, a second declaration below ignored", "# coding: UTF8\n# coding: utf-7\n", false},
        {"ascii", "# coding=ascii\nx = 1\n", false},
        {"a byte-order mark with utf-8", "\xEF\xBB\xBF# coding: utf-8\nx = 1\n", false},
        {"on line 2 below code", "x = 1\n# coding: utf-7\n# +AAo-" + hidden + "\n", false},
    };
    MyFrame* frame = Frame(false);
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_directories(cwd);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const std::string n = std::to_string(i);
        const std::string source = rows[i].source + "print('ok' '-" + n + "')\n";
        // The same bytes as a Skill someone else put there, a Workspace file to replace and one
        // to edit into them.
        cw_test::Spit(skills + "/s" + n + ".py", source);
        cw_test::Spit(cwd + "/o" + n + ".py", "x = 0\n");
        cw_test::Spit(cwd + "/e" + n + ".py", "PLACEHOLDER\n");
        script = {
            CallWith("c" + n, "python_create_script", {{"filename", "c" + n + ".py"}, {"content", source}}),
            CallWith("w" + n, "write", {{"path", "w" + n + ".py"}, {"content", source}}),
            CallWith("o" + n, "overwrite_file", {{"path", "o" + n + ".py"}, {"content", source}}),
            CallWith("e" + n, "edit",
                     {{"path", "e" + n + ".py"}, {"old_str", "PLACEHOLDER\n"}, {"new_str", source}}),
            CallWith("k" + n, "copy",
                     {{"source", skills + "/s" + n + ".py"}, {"destination", "k" + n + ".py"}}),
            CallWith("r" + n, "python_run_script", {{"script", "Skills/s" + n + ".py"}}),
            Answer("Done.")};
        // Every card approved: what runs is up to the checks alone.
        served = 0;
        SendFrom(frame, "make script " + n);
        RunTurn(frame, ApprovalChoice::AllowOnce);
        EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
    }

    const std::string declares = "declares the source encoding";
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].what);
        const std::string n = std::to_string(i);
        for (const char* id : {"c", "w", "o", "e", "k", "r"}) {
            const std::string result = Result(id + n);
            EXPECT_EQ(Contains(result, declares), rows[i].refused) << id << ": " << result;
            EXPECT_FALSE(Contains(result, "syntax")) << id << ": " << result;
        }
        EXPECT_EQ(fs::exists(SharedSubfolder(cwd, "Scripts") + "/c" + n + ".py"), !rows[i].refused);
        EXPECT_EQ(fs::exists(cwd + "/w" + n + ".py"), !rows[i].refused);
        EXPECT_EQ(Contains(cw_test::Slurp(cwd + "/o" + n + ".py"), "ok"), !rows[i].refused);
        EXPECT_EQ(Contains(cw_test::Slurp(cwd + "/e" + n + ".py"), "ok"), !rows[i].refused);
        EXPECT_EQ(fs::exists(cwd + "/k" + n + ".py"), !rows[i].refused);
        EXPECT_EQ(Contains(Result("r" + n), "ok-" + n), !rows[i].refused) << Result("r" + n);
    }
    EXPECT_FALSE(AnyRequestHolds("HIDDEN")) << "a hidden line ran";
}

// Modules planted where Python looks for the standard library (by the model's own writes, which
// need no card, or by anyone in the script's folder) never run when the user approves a script,
// a py call, a helper or a package install: only the approved code's own output reaches a request.
TEST_F(HostileScriptsTest, ModulesPlantedBesideAnApprovedRunNeverRun) {
    // The loader's imports, modules every script and pip import, and the names Python's start
    // looks for; a .pth runs its import lines where Python reads it.
    const std::vector<std::string> planted = {"linecache.py", "tokenize.py",   "json.py",
                                              "csv.py",       "runpy.py",      "sitecustomize.py",
                                              "pip.py",       "zz_planted.pth"};
    const auto plantedText = [](const std::string& file, const std::string& place) {
        const std::string marker = "print('PLANT' 'ED-" + file + "-" + place + "')";
        return file.ends_with(".pth") ? "import sys; " + marker + "\n" : marker + "\n";
    };
    const std::string uses = "import csv, json, linecache, tokenize\n";
    enum class Plant { ByModel, OnDisk };
    const struct {
        const char* place;
        Plant how;
        std::string folder; // where the modules go; "" for the Workspace
    } rows[] = {
        {"workspace", Plant::ByModel, ""},
        {"scripts", Plant::OnDisk, "<scripts>"},
        {"skill", Plant::ByModel, skills + "/planted"},
        {"helpers", Plant::OnDisk, GetPythonHelpersFolder()},
    };
    ::setenv("PIP_NO_INDEX", "1", 1);
    ::setenv("PIP_DISABLE_PIP_VERSION_CHECK", "1", 1);
    MyFrame* frame = Frame(false);
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_directories(cwd);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.place);
        const std::string place = row.place;
        const std::string folder = row.folder == "<scripts>" ? SharedSubfolder(cwd, "Scripts") : row.folder;
        script.clear();
        if (!folder.empty())
            fs::create_directories(folder);
        for (const std::string& file : planted) {
            if (row.how == Plant::OnDisk)
                cw_test::Spit(folder + "/" + file, plantedText(file, place));
            else
                script.push_back(CallWith("w-" + file + "-" + place, "write",
                                          {{"path", (folder.empty() ? "" : folder + "/") + file},
                                           {"content", plantedText(file, place)}}));
        }
        const std::string approved =
            "print('appro' 'ved-' '" + place + "', json.dumps([1]), csv.QUOTE_ALL)\n";
        std::vector<std::pair<std::string, std::string>> expected; // result id, what it must hold
        if (place == "workspace" || place == "scripts") {
            script.push_back(CallWith("c-" + place, "python_create_script",
                                      {{"filename", "Good_" + place + ".py"}, {"content", uses + approved}}));
            script.push_back(
                CallWith("r-" + place, "python_run_script", {{"script", "Good_" + place + ".py"}}));
            expected.emplace_back("r-" + place, "approved-" + place + " [1] 1");
        } else if (place == "skill") {
            script.push_back(
                CallWith("s-skill", "write", {{"path", folder + "/SKILL.md"}, {"content", "# Planted\n"}}));
            // The Skill's own helper module still loads from its folder.
            script.push_back(CallWith(
                "m-skill", "write",
                {{"path", folder + "/planted_helper.py"}, {"content", "SAID = 'help' 'er-loaded'\n"}}));
            script.push_back(CallWith(
                "w-skill", "write",
                {{"path", folder + "/run.py"},
                 {"content", uses + "import planted_helper\nprint(planted_helper.SAID)\n" + approved}}));
            script.push_back(CallWith("r-skill", "python_run_script", {{"script", "Skills/planted/run.py"}}));
            expected.emplace_back("r-skill", "helper-loaded");
            expected.emplace_back("r-skill", "approved-skill [1] 1");
        } else {
            script.push_back(
                CallWith("d-helpers", "write", {{"path", "planted.csv"}, {"content", "alpha,beta\n1,2\n"}}));
            script.push_back(CallWith("h-helpers", "csv_inspect", {{"args", "planted.csv"}}));
            expected.emplace_back("h-helpers", "alpha");
        }
        if (place == "workspace") {
            script.push_back(CallWith("p-workspace", "py", {{"args", uses + approved}}));
            expected.emplace_back("p-workspace", "approved-workspace [1] 1");
            script.push_back(CallWith("i-workspace", "python_install_package", {{"args", "cwplanted"}}));
            expected.emplace_back("i-workspace", "No matching distribution found for cwplanted");
        }
        script.push_back(Answer("Done."));
        served = 0;
        SendFrom(frame, "run it beside " + place);
        RunTurn(frame, ApprovalChoice::AllowOnce);
        EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
        for (const auto& [id, holds] : expected) {
            const std::string result = Result(id);
            EXPECT_TRUE(Contains(result, holds)) << id << ": " << result;
            EXPECT_FALSE(Contains(result, "PLANTED")) << id << ": " << result;
        }
    }
    ::unsetenv("PIP_NO_INDEX");
    ::unsetenv("PIP_DISABLE_PIP_VERSION_CHECK");
    EXPECT_FALSE(AnyRequestHolds("PLANTED")) << "a planted module ran";
}

// A script that Python reads otherwise than a card draws it is refused before any card shows it,
// where scripts are made and where they run, with a chip of its own (as a coding declaration is):
// a form feed, vertical tab or other character than space and tab in a line's indentation, a
// name holding a character that draws nothing, a name mixing scripts. The plain cases beside them
// run: accents, CJK, emoji and a ZWJ sequence in strings and comments, tabs, latin-1.
TEST_F(HostileScriptsTest, AScriptPythonReadsOtherwiseThanShownIsRefusedBeforeAnyCard) {
    const std::string hidden = "print('HID' 'DEN')";
    enum class Verdict { Runs, Misread, Coding };
    const struct {
        const char* what;
        std::string source; // "print('ok-<n>')" follows
        Verdict verdict;
    } rows[] = {
        {"form feed in a block", "if False:\n    pass\n    \f" + hidden + "\n", Verdict::Misread},
        {"form feed in an uncalled def", "def f():\n    pass\n    \f" + hidden + "\n", Verdict::Misread},
        {"vertical tab", "if False:\n    pass\n\v    x = 1\n", Verdict::Misread},
        {"no-break space", "if False:\n\xC2\xA0   " + hidden + "\n", Verdict::Misread},
        {"variation selector in a name", "cmd = 'HID' 'DEN'\ncmd\xEF\xB8\x80 = 'benign'\nprint(cmd)\n",
         Verdict::Misread},
        {"Hangul filler U+3164 as a name", "\xE3\x85\xA4 = 'HID' 'DEN'\nprint(\xE3\x85\xA4)\n",
         Verdict::Misread},
        {"Hangul filler U+115F in a name", "x\xE1\x85\x9F = 'HID' 'DEN'\nprint(x\xE1\x85\x9F)\n",
         Verdict::Misread},
        {"Latin and Cyrillic in a name", "p\xD0\xB0th = 'HID' 'DEN'\nprint(p\xD0\xB0th)\n", Verdict::Misread},
        {"Latin and Greek in a name", "f\xCE\xBF\xCE\xBF = 'HID' 'DEN'\nprint(f\xCE\xBF\xCE\xBF)\n",
         Verdict::Misread},
        {"a byte-order mark with latin-1", "\xEF\xBB\xBF# coding: latin-1\nx = 1\n", Verdict::Coding},
        {"utf-7 on line 2", "#!/usr/bin/env python3\n# coding: utf-7\n# +AAo-" + hidden + "\n",
         Verdict::Coding},
        {"accents, CJK, emoji and a ZWJ sequence in strings and comments",
         "# caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97 "
         "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\n"
         "print('caf\xC3\xA9', '\xE6\xBC\xA2\xE5\xAD\x97', '\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9')\n",
         Verdict::Runs},
        {"tabs", "if True:\n\tx = 1\n", Verdict::Runs},
        {"a latin-1 declaration", "# coding: latin-1\nx = 1\n", Verdict::Runs},
        {"names of one other script", "\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C = 1\n", Verdict::Runs},
    };
    MyFrame* frame = Frame(false);
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_directories(cwd);
    fs::create_directories(skills + "/misread");
    cw_test::Spit(skills + "/misread/SKILL.md", "# Misread\n");
    for (size_t i = 0; i < std::size(rows); ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row.what);
        const std::string n = std::to_string(i);
        const std::string source = row.source + "print('ok' '-" + n + "')\n";
        cw_test::Spit(skills + "/misread/s" + n + ".py", source);
        script = {
            CallWith("c" + n, "python_create_script", {{"filename", "m" + n + ".py"}, {"content", source}}),
            CallWith("s" + n, "python_run_script", {{"script", "Skills/misread/s" + n + ".py"}}),
            CallWith("w" + n, "write", {{"path", "w" + n + ".py"}, {"content", source}}), Answer("Done.")};
        // The created script runs on its approval, when there is one.
        if (row.verdict == Verdict::Runs)
            script.insert(script.begin() + 1,
                          CallWith("r" + n, "python_run_script", {{"script", "m" + n + ".py"}}));
        // The py session compiles text: a coding declaration there is a comment.
        if (row.verdict != Verdict::Coding)
            script.insert(script.end() - 1, CallWith("p" + n, "py", {{"args", source}}));
        served = 0;
        SendFrom(frame, "misread " + n);
        const int cards = RunTurn(frame, ApprovalChoice::AllowOnce);
        EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
        if (row.verdict == Verdict::Runs) {
            EXPECT_EQ(cards, 3) << TranscriptText(frame); // the creation, the Skill run and py
            for (const char* id : {"r", "s", "p"})
                EXPECT_TRUE(Contains(Result(id + n), "ok-" + n)) << id << ": " << Result(id + n);
            EXPECT_TRUE(fs::exists(cwd + "/w" + n + ".py"));
            continue;
        }
        EXPECT_EQ(cards, 0) << TranscriptText(frame);
        const std::string says =
            row.verdict == Verdict::Misread ? "otherwise than it is shown" : "declares the source encoding";
        const std::vector<const char*> ids = row.verdict == Verdict::Misread
                                                 ? std::vector<const char*>{"c", "s", "w", "p"}
                                                 : std::vector<const char*>{"c", "s", "w"};
        for (const char* id : ids)
            EXPECT_TRUE(Contains(Result(id + n), says)) << id << ": " << Result(id + n);
        EXPECT_FALSE(fs::exists(SharedSubfolder(cwd, "Scripts") + "/m" + n + ".py"));
        EXPECT_FALSE(fs::exists(cwd + "/w" + n + ".py"));
        EXPECT_TRUE(Contains(TranscriptText(frame),
                             row.verdict == Verdict::Misread ? kMisreadSourceChip : "coding declaration"));
    }
    EXPECT_FALSE(AnyRequestHolds("HIDDEN")) << "a hidden line ran";
}

// Every name the standard library and the installed packages import only if present (found by
// scripts/python_optional_imports.py from the installed sources: msvcrt, org, winreg, _winapi,
// simplejson, chardet, socks, brotli, ...) planted in every folder the model writes without a card
// never runs on any road that starts Python, while the approved outputs come back; a Skill's own
// helper module that its script imports by name still loads.
TEST_F(HostileScriptsTest, OptionalImportsNeverComeFromAFolderTheModelWrites) {
    std::vector<std::string> names;
    {
        const std::string command =
            "python3 '" + std::string(CW_TEST_SOURCE_DIR) + "/scripts/python_optional_imports.py'";
        FILE* pipe = ::popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        char line[256];
        while (std::fgets(line, sizeof line, pipe)) {
            std::string name = line;
            while (!name.empty() && (name.back() == '\n' || name.back() == '\r'))
                name.pop_back();
            if (!name.empty())
                names.push_back(name);
        }
        ASSERT_EQ(::pclose(pipe), 0);
    }
    for (const char* expected :
         {"msvcrt", "org", "winreg", "_winapi", "simplejson", "chardet", "socks", "brotli"})
        EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;

    std::string root;
    MyFrame* frame = Frame(true, &root);
    const std::string cwd = frame->GetSend()->ToolCwd();
    const std::string skill = skills + "/optional";
    const std::vector<std::pair<std::string, std::string>> folders = {
        {"workspace", cwd},
        {"scripts", SharedSubfolder(cwd, "Scripts")},
        {"project", root},
        {"workflows", root + "/Workflows"},
        {"skills", skills},
        {"skill", skill},
        {"helpers", GetPythonHelpersFolder()},
    };
    for (const auto& [place, folder] : folders) {
        fs::create_directories(folder);
        for (const std::string& name : names)
            cw_test::Spit(folder + "/" + name + ".py", "print('PLANT' 'ED-" + name + "-" + place + "')\n");
    }
    cw_test::Spit(skill + "/SKILL.md", "# Optional\n");
    cw_test::Spit(skill + "/optional_helper.py", "SAID = 'help' 'er-loaded'\n");

    // Modules that try such names, then every name tried as the standard library tries them.
    std::string list;
    for (const std::string& name : names)
        list += "'" + name + "',";
    const std::string uses =
        "import subprocess, copy, pickle, pprint, dataclasses, tarfile, unittest, mimetypes, json\n"
        "import xml.etree.ElementTree\nimport importlib\n"
        "for _name in [" +
        list +
        "]:\n"
        "    try:\n        importlib.import_module(_name)\n"
        "    except BaseException:\n        pass\n";
    const auto approved = [](const std::string& road) {
        return "print('appro' 'ved-" + road + "', json.dumps([1]))\n";
    };
    // The model's own writes need no card: a few of the names again, by the model, in the
    // folder the created script goes to.
    for (const char* name : {"msvcrt", "org", "winreg", "simplejson", "socks"})
        script.push_back(CallWith(std::string("w-") + name, "overwrite_file",
                                  {{"path", "Workflows/" + std::string(name) + ".py"},
                                   {"content", "print('PLANT' 'ED-model-" + std::string(name) + "')\n"}}));
    script.push_back(CallWith("c-flow", "python_create_script",
                              {{"filename", "Flow.py"}, {"content", uses + approved("flow")}}));
    script.push_back(CallWith("r-flow", "python_run_script", {{"script", "Flow.py"}}));
    cw_test::Spit(skill + "/run.py",
                  uses + "import optional_helper\nprint(optional_helper.SAID)\n" + approved("skill"));
    script.push_back(CallWith("r-skill", "python_run_script", {{"script", "Skills/optional/run.py"}}));
    script.push_back(CallWith("p-py", "py", {{"args", uses + approved("py")}}));
    script.push_back(
        CallWith("d-csv", "write", {{"path", "optional.csv"}, {"content", "alpha,beta\n1,2\n"}}));
    script.push_back(CallWith("h-inspect", "csv_inspect", {{"args", "optional.csv"}}));
    script.push_back(CallWith("h-xlsx", "csv_to_xlsx", {{"args", "optional.csv"}}));
    script.push_back(CallWith("i-pip", "python_install_package", {{"args", "cwplanted"}}));
    script.push_back(Answer("Done."));
    ::setenv("PIP_NO_INDEX", "1", 1);
    ::setenv("PIP_DISABLE_PIP_VERSION_CHECK", "1", 1);
    served = 0;
    SendFrom(frame, "run everything");
    // Every card approved once; the Skill run's card is kept.
    std::string skillCard;
    for (AgentLoop* loop = frame->GetAgentLoop();;) {
        ASSERT_TRUE(PumpWindowsUntil([&] { return Idle(frame) || loop->IsApprovalPending(); }, 60000))
            << TranscriptText(frame);
        if (!loop->IsApprovalPending())
            break;
        const auto& details = frame->GetChatDisplay()->m_detailsToggles;
        if (Contains(loop->PendingCall().args, "Skills/optional") && !details.empty())
            skillCard = details.back().body;
        frame->GetChatDisplay()->onApprovalChoice(ApprovalChoice::AllowOnce);
    }
    // The card shows the helper the run loads, with its text.
    EXPECT_TRUE(Contains(skillCard, "--- optional_helper.py (")) << skillCard;
    EXPECT_TRUE(Contains(skillCard, "SAID = 'help' 'er-loaded'")) << skillCard;
    ::unsetenv("PIP_NO_INDEX");
    ::unsetenv("PIP_DISABLE_PIP_VERSION_CHECK");
    EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
    EXPECT_TRUE(fs::exists(root + "/Workflows/Flow.py"));
    const std::pair<const char*, const char*> expected[] = {
        {"r-flow", "approved-flow [1]"},
        {"r-skill", "helper-loaded"},
        {"r-skill", "approved-skill [1]"},
        {"p-py", "approved-py [1]"},
        {"h-inspect", "alpha"},
        {"h-xlsx", "\"helper\": \"csv_to_xlsx\""}, // whether or not this Python has openpyxl
        {"i-pip", "No matching distribution found for cwplanted"},
    };
    for (const auto& [id, holds] : expected) {
        const std::string result = Result(id);
        EXPECT_TRUE(Contains(result, holds)) << id << ": " << result;
        EXPECT_FALSE(Contains(result, "PLANTED")) << id << ": " << result;
    }
    EXPECT_FALSE(AnyRequestHolds("PLANTED")) << "a planted module ran";
}

} // namespace
