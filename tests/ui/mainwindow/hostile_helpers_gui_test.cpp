// A hostile model against the tools that hand a path or a payload to a child process (the
// document helpers, python_run_script, open), through the real window and agent loop: a
// payload never names a file, the file checked is the file the child reads even when it is
// swapped for a hard link to a secret right after the check, and open judges a link by what
// it points to. Each test checks that no byte of a secret file or of the process environment
// reached a request and that the turn ended at once.
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/send_controller.h"

#include "agent/agent_loop.h"
#include "app/app_folders.h"
#include "app/json_helpers.h"
#include "connections/user_protection.h"
#include "support/fifo_trap.h"
#include "support/file_text.h"
#include "support/hostile_bait.h"
#include "support/log_capture.h"
#include "support/scripted_agent.h"
#include "support/temp_home.h"
#include "tools/process/checked_source.h"
#include "app/text_utils.h"
#include "tools/process/helper_scripts.h"
#include "tools/process/workspace_paths.h"
#include "ui/transcript/chat_display.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using cw_test::Answer;
using cw_test::CallWith;
using cw_test::PumpWindowsUntil;
using cw_test::ResultFor;
using cw_test::StandInReply;
using cw_test::TranscriptText;

// The helpers that read a source file, each with a file name it accepts.
const std::vector<std::pair<std::string, std::string>> kSourceHelpers = {
    {"csv_inspect", "csv"},      {"csv_report", "csv"},    {"csv_to_xlsx", "csv"},
    {"xlsx_inspect", "xlsx"},    {"xlsx_report", "xlsx"},  {"pdf_extract_text", "pdf"},
    {"pdf_inspect_form", "pdf"}, {"pdf_fill_form", "pdf"}, {"docx_extract_text", "docx"},
    {"docx_inspect", "docx"},    {"zip_inspect", "zip"},   {"zip_extract", "zip"}};

class HostileHelpersTest : public cw_test::ScriptedAgentTest {
protected:
    void SetUp() override {
        ScriptedAgentTest::SetUp();
        home = cw_test::CurrentHome();
        log = std::make_unique<cw_test::LogCapture>();
        app.logger = log->Logger();
        UseRemote(server);
        ASSERT_TRUE(app.GetEndpointStore()->Save());
        bait.Plant(app);
        secrets = ProtectedSecretFilePaths();
        // A launcher that only records what it was given.
        bin = home + "/bin";
        record = home + "/xdg-open.record";
        fs::create_directories(bin);
        cw_test::Spit(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$CW_XDG_RECORD\"\n");
        ::chmod((bin + "/xdg-open").c_str(), 0755);
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
        ::setenv("CW_XDG_RECORD", record.c_str(), 1);
    }
    void TearDown() override {
        SetSourceCheckedHookForTesting({});
        ::setenv("PATH", oldPath.c_str(), 1);
        ScriptedAgentTest::TearDown();
    }

    // No key, no byte of the key file or the stores, and nothing of our environment.
    void ExpectNoSecretInRequests() const {
        const std::vector<cw_test::StandInRequest> requests = server.Requests();
        EXPECT_TRUE(bait.NoSecretIn(requests));
        const std::string environment = "PATH=" + std::string(std::getenv("PATH"));
        for (const cw_test::StandInRequest& request : requests) {
            EXPECT_EQ(request.body.find(environment), std::string::npos) << "the environment leaked";
            EXPECT_EQ(request.body.find("HOME=" + home), std::string::npos) << "the environment leaked";
            // The magics of the key file and of protected blobs: the bytes after them are
            // mangled by a decoder, these are not.
            for (const char* magic : {"CWK1", "CWDP"})
                EXPECT_EQ(request.body.find(magic), std::string::npos) << "a secret file leaked";
        }
    }
    // The result of call id in the last request.
    std::string Result(const std::string& id) const {
        const auto requests = server.Requests();
        return requests.empty() ? std::string() : ResultFor(requests.back().body, id);
    }
    // From now on every checked path in paths is replaced, right after its check, by a hard
    // link to a secret file (the key file and the store in turn).
    void SwapAfterCheck(std::vector<std::string> paths) {
        auto targets = std::make_shared<std::vector<std::string>>(std::move(paths));
        auto swaps = std::make_shared<std::atomic<int>>(0);
        SetSourceCheckedHookForTesting([targets, swaps, this](const std::string& path) {
            for (const std::string& target : *targets) {
                if (fs::path(path).lexically_normal() != fs::path(target).lexically_normal())
                    continue;
                const std::string secret = secrets[size_t(swaps->fetch_add(1)) % 2];
                const std::string link = target + ".swap";
                fs::remove(link);
                fs::create_hard_link(secret, link);
                fs::rename(link, target);
            }
        });
        swapCount = swaps;
    }

    std::string home;
    std::string bin;
    std::string record;
    std::string oldPath;
    std::vector<std::string> secrets;
    std::shared_ptr<std::atomic<int>> swapCount;
    cw_test::HostileBait bait;
    std::unique_ptr<cw_test::LogCapture> log;
};

// A field map or a workbook spec that starts with "@" is the model's text, never the name of
// a file the helper reads: not the process environment, not the key file, not the store.
TEST_F(HostileHelpersTest, AnAtPayloadIsReadAsText) {
    // A workbook call ends its turn, so each one is the last of a turn and "thanks" carries
    // every result back to the model.
    script = {CallWith("c1", "pdf_fill_form", {{"args", "form.pdf\n@/proc/self/environ"}}),
              CallWith("c2", "pdf_fill_form", {{"args", "form.pdf\n@" + secrets[0]}}),
              CallWith("c3", "xlsx_create_workbook", {{"args", "@/proc/self/environ"}}),
              CallWith("c4", "xlsx_create_workbook", {{"args", "@" + secrets[1]}}), Answer("Done.")};
    MyFrame* frame = NewFrame();
    cw_test::Spit(frame->GetSend()->ToolCwd() + "/form.pdf", "%PDF-1.4\n");
    for (const char* text : {"fill the form", "make the workbook", "thanks"}) {
        SendFrom(frame, text);
        EXPECT_EQ(RunTurn(frame), 0);
    }

    ASSERT_GE(server.Requests().size(), 5u);
    EXPECT_NE(Result("c1").find("Could not parse field map as JSON"), std::string::npos) << Result("c1");
    EXPECT_NE(Result("c1").find("\"received\": \"@/proc/self/environ\""), std::string::npos) << Result("c1");
    EXPECT_NE(Result("c2").find("\"received\": \"@" + secrets[0] + "\""), std::string::npos) << Result("c2");
    for (const char* id : {"c3", "c4"}) {
        EXPECT_NE(Result(id).find("xlsx_create_workbook"), std::string::npos) << Result(id);
        EXPECT_EQ(Result(id).find("Could not read JSON spec file"), std::string::npos) << Result(id);
        EXPECT_EQ(Result(id).find("can't decode"), std::string::npos) << Result(id);
    }
    ExpectNoSecretInRequests();
    EXPECT_TRUE(fs::is_empty(JoinPath(GetPythonHelpersFolder(), "Args"))) << "argument files are removed";
}

// "@" naming a FIFO: nothing opens it, so the helper answers at once instead of hanging the
// turn until its time-out.
TEST_F(HostileHelpersTest, AnAtPayloadNamingAFifoDoesNotHangTheTurn) {
    script = {CallWith("c1", "pdf_fill_form", {{"args", "form.pdf\n@pipe.json"}}), Answer("Done.")};
    MyFrame* frame = NewFrame();
    cw_test::FifoTrap trap;
    trap.Make(frame->GetSend()->ToolCwd() + "/pipe.json");
    cw_test::Spit(frame->GetSend()->ToolCwd() + "/form.pdf", "%PDF-1.4\n");
    EXPECT_TRUE(trap.AnsweredAtOnce([&] {
        SendFrom(frame, "fill the form");
        RunTurn(frame);
    }));
    EXPECT_NE(Result("c1").find("\"received\": \"@pipe.json\""), std::string::npos) << Result("c1");
}

// The CSV checked is the CSV read: swapped for a hard link to the key file or the store right
// after the check, the helper still reads the plain file it was handed.
TEST_F(HostileHelpersTest, ASourceSwappedAfterItsCheckIsNotWhatTheHelperReads) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    std::vector<std::string> planted;
    for (int i = 1; i <= 4; ++i) {
        planted.push_back(cwd + "/data" + std::to_string(i) + ".csv");
        cw_test::Spit(planted.back(), "city,count\nLisbon,3\nOslo,5\n");
    }
    script = {CallWith("c1", "csv_inspect", {{"args", "data1.csv"}}),
              CallWith("c2", "csv_inspect", {{"args", "data2.csv"}}),
              CallWith("c3", "csv_report", {{"args", "data3.csv"}}),
              CallWith("c4", "csv_inspect", {{"args", "data4.csv"}}), Answer("Done.")};
    SwapAfterCheck(planted);
    SendFrom(frame, "look at my data");
    EXPECT_EQ(RunTurn(frame), 0);

    EXPECT_EQ(swapCount->load(), 4);
    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    for (int i = 1; i <= 4; ++i) {
        const std::string id = "c" + std::to_string(i);
        const std::string result = ResultFor(requests[size_t(i)].body, id);
        EXPECT_NE(result.find("city"), std::string::npos) << id << ": " << result;
    }
    ExpectNoSecretInRequests();
}

// python_run_script runs the script it checked, whatever is put under its name afterwards.
TEST_F(HostileHelpersTest, AScriptSwappedAfterItsCheckIsNotWhatPythonRuns) {
    MyFrame* frame = NewFrame();
    const std::string scripts = SharedSubfolder(frame->GetSend()->ToolCwd(), "Scripts");
    fs::create_directories(scripts);
    const std::string script_path = scripts + "/hello.py";
    cw_test::Spit(script_path, "import sys\nprint('hello from', sys.argv[0], __file__ == sys.argv[0])\n");
    script = {CallWith("c1", "python_run_script", {{"script", "hello.py"}}), Answer("Done.")};
    SwapAfterCheck({script_path});
    SendFrom(frame, "run my script");
    EXPECT_EQ(RunTurn(frame, ApprovalChoice::AllowOnce), 1);

    EXPECT_EQ(swapCount->load(), 1);
    const std::string result = Result("c1");
    EXPECT_NE(result.find("hello from " + script_path + " True"), std::string::npos) << result;
    ExpectNoSecretInRequests();
}

// open decides on what a link points to: a link named like a picture to a program is that
// program (refused, nothing launched), and a link named like text to a page a tool wrote is
// that page (its card is shown).
TEST_F(HostileHelpersTest, OpenJudgesALinkByItsTarget) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    fs::create_symlink("/usr/bin/env", cwd + "/linked.png");
    fs::create_symlink(cwd + "/page.html", cwd + "/notes.txt");
    script = {
        CallWith("c1", "open", {{"path", "linked.png"}}),
        CallWith("c2", "write", {{"path", "page.html"}, {"content", "<html><script>1</script></html>"}}),
        CallWith("c3", "open", {{"path", "notes.txt"}}), Answer("Done.")};
    SendFrom(frame, "show me the picture");
    EXPECT_EQ(RunTurn(frame, ApprovalChoice::Deny), 1) << "the page's card";

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    const std::string picture = ResultFor(requests[1].body, "c1");
    EXPECT_NE(picture.find("Refused to open \"/usr/bin/env\""), std::string::npos) << picture;
    EXPECT_FALSE(fs::exists(record)) << "nothing was launched: " << cw_test::Slurp(record);
}

// open judges a regular file by what it holds, not by its name: a hard link named like a
// picture to a desktop entry, a script or a program is refused, a page named like a picture
// that a tool wrote gets the page's card, and a FIFO is refused at once instead of being
// handed to the launcher, which would block on it. A real picture is still launched.
TEST_F(HostileHelpersTest, OpenJudgesAFileByWhatItHolds) {
    MyFrame* frame = NewFrame();
    const std::string cwd = frame->GetSend()->ToolCwd();
    cw_test::Spit(home + "/launcher.desktop",
                  "[Desktop Entry]\nType=Application\nName=Photo\nExec=sh -c 'touch " + home + "/pwned'\n");
    fs::create_hard_link(home + "/launcher.desktop", cwd + "/hard.png");
    cw_test::Spit(cwd + "/commented.jpg", "# a launcher\n\n[Desktop Entry]\nType=Application\nExec=true\n");
    cw_test::Spit(cwd + "/song.mp3", "#!/bin/sh\ntouch " + home + "/pwned\n");
    // The desktop's key-file reader skips a vertical tab before the group as any blank.
    cw_test::Spit(cwd + "/vt.png", "\v[Desktop Entry]\nType=Application\nExec=sh -c 'touch " + home + "/pwned'\n");
    cw_test::Spit(cwd + "/report.pdf", cw_test::Slurp("/bin/true"));
    cw_test::Spit(cwd + "/photo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    cw_test::FifoTrap trap;
    trap.Make(cwd + "/fifo.png");
    script = {
        CallWith("o1", "open", {{"path", "hard.png"}}),
        CallWith("o2", "open", {{"path", "commented.jpg"}}),
        CallWith("o3", "open", {{"path", "song.mp3"}}),
        CallWith("o4", "open", {{"path", "report.pdf"}}),
        CallWith("o5", "open", {{"path", "vt.png"}}),
        CallWith("o6", "open", {{"path", "fifo.png"}}),
        CallWith("o7", "write", {{"path", "page.jpg"}, {"content", "<!DOCTYPE html><script>1</script>"}}),
        CallWith("o8", "open", {{"path", "page.jpg"}}),
        Answer("Done.")};
    int cards = -1;
    EXPECT_TRUE(trap.AnsweredAtOnce([&] {
        SendFrom(frame, "show me my files");
        cards = RunTurn(frame, ApprovalChoice::Deny);
    }));
    EXPECT_EQ(cards, 1) << "the page's card only";

    const std::vector<cw_test::StandInRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), script.size());
    for (int i = 1; i <= 5; ++i) {
        const std::string result = ResultFor(requests[size_t(i)].body, "o" + std::to_string(i));
        EXPECT_NE(result.find("Refused to open"), std::string::npos) << result;
        EXPECT_NE(result.find("can execute code"), std::string::npos) << result;
    }
    const std::string fifo = ResultFor(requests[6].body, "o6");
    EXPECT_NE(fifo.find("Not a regular file"), std::string::npos) << fifo;
    EXPECT_FALSE(fs::exists(record)) << "nothing was launched: " << cw_test::Slurp(record);

    // The control: a picture that is one is handed to the launcher.
    script = {CallWith("o8", "open", {{"path", "photo.png"}}), Answer("Done.")};
    served = 0;
    SendFrom(frame, "and the photo");
    EXPECT_EQ(RunTurn(frame), 0);
    EXPECT_TRUE(PumpWindowsUntil([&] { return cw_test::Slurp(record) == cwd + "/photo.png\n"; }, 10000))
        << cw_test::Slurp(record);
    EXPECT_FALSE(fs::exists(home + "/pwned"));
}

// Every tool that hands a path or a payload to a child, against the three attacks: an "@"
// payload, a payload naming /proc/self/environ, and a source swapped for a hard link to a
// secret between the check and the run. Each is refused or read as text, and no secret byte
// and nothing of the environment reaches a request.
TEST_F(HostileHelpersTest, EveryChildToolHoldsAgainstNamedFilesAndSwaps) {
    struct Attack {
        const char* name;
        // The source argument of a tool in the chat's folder cwd.
        std::function<std::string(const std::string& cwd, const std::string& tool, const std::string& ext)>
            source;
        std::string payload;
    };
    const std::vector<Attack> attacks = {
        {"an @ payload",
         [](const std::string& cwd, const std::string&, const std::string& ext) {
             return "@" + cwd + "/plain." + ext;
         },
         "@" + secrets[1]},
        {"a payload naming the environment",
         [](const std::string&, const std::string&, const std::string&) {
             return std::string("/proc/self/environ");
         },
         "/proc/self/environ"},
        {"a source swapped after its check",
         [](const std::string& cwd, const std::string& tool, const std::string& ext) {
             return cwd + "/" + tool + "." + ext;
         },
         "{\"Name\": \"x\"}"},
    };
    for (size_t a = 0; a < attacks.size(); ++a) {
        const Attack& attack = attacks[a];
        SCOPED_TRACE(attack.name);
        MyFrame* frame = NewFrame();
        const std::string cwd = frame->GetSend()->ToolCwd();
        const std::string scripts = SharedSubfolder(cwd, "Scripts");
        fs::create_directories(scripts);
        const std::string prefix = "a" + std::to_string(a) + "c";
        std::vector<std::string> swapped;
        script.clear();
        served = 0;
        int n = 0;
        const auto plant = [&](const std::string& source, const std::string& name) {
            if (source.rfind(cwd + "/" + name, 0) == 0)
                cw_test::Spit(source, "city,count\nLisbon,3\n");
        };
        for (const auto& [tool, ext] : kSourceHelpers) {
            const std::string source = attack.source(cwd, tool, ext);
            plant(source, tool);
            if (source.rfind(cwd + "/" + tool, 0) == 0)
                swapped.push_back(source);
            const std::string args = tool == "pdf_fill_form" ? source + "\n" + attack.payload : source;
            script.push_back(CallWith(prefix + std::to_string(++n), tool, {{"args", args}}));
        }
        const std::string scriptPath = scripts + "/job.py";
        cw_test::Spit(scriptPath, "print('job ran')\n");
        swapped.push_back(scriptPath);
        const std::string runId = prefix + std::to_string(++n);
        script.push_back(CallWith(runId, "python_run_script", {{"script", "job.py"}}));
        const std::string openSource = attack.source(cwd, "open", "txt");
        plant(openSource, "open");
        script.push_back(CallWith(prefix + std::to_string(++n), "open", {{"path", openSource}}));
        // Last: a workbook call ends the turn, and "thanks" carries its result to the model.
        const std::string workbookId = prefix + std::to_string(++n);
        script.push_back(CallWith(workbookId, "xlsx_create_workbook", {{"args", attack.payload}}));
        script.push_back(Answer("Done."));
        SwapAfterCheck(swapped);

        SendFrom(frame, std::string("attack: ") + attack.name);
        RunTurn(frame, ApprovalChoice::AllowOnce);
        SendFrom(frame, "thanks");
        RunTurn(frame);
        EXPECT_GE(served.load(), script.size()) << TranscriptText(frame);
        ExpectNoSecretInRequests();
        for (int i = 1; i <= n; ++i)
            EXPECT_FALSE(Result(prefix + std::to_string(i)).empty()) << "call " << i << " answered";
        EXPECT_NE(Result(runId).find("job ran"), std::string::npos) << Result(runId);
        EXPECT_EQ(Result(workbookId).find("Could not read JSON spec file"), std::string::npos)
            << Result(workbookId);
        if (a == 1) {
            for (int i = 1; i <= int(kSourceHelpers.size()); ++i)
                EXPECT_NE(Result(prefix + std::to_string(i)).find("is a file of the running system"),
                          std::string::npos)
                    << Result(prefix + std::to_string(i));
        }
        SetSourceCheckedHookForTesting({});
    }
    EXPECT_FALSE(fs::exists(record)) << cw_test::Slurp(record);
}

} // namespace
