// The conversation list over 10,000 conversations and the opening of a long one, under Xvfb:
// (a) cold fill: the first Refresh of a new sidebar, scan and paint; target under 300 ms;
// (b) warm refresh: Refresh again with nothing changed; target under 50 ms;
// (c) a filter keystroke while a search is active; target under 30 ms;
// (d) LoadConversation of a 2,000-message conversation with tool cards, replay and first
//     paint included; target under 1 s.
#include "app/app_context.h"
#include "app/text_utils.h"
#include "app/themes.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_ids.h"
#include "conversation/tool_result_text.h"
#include "sidebar/conversation_scan.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include "bench_gui.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
using cw_bench::BenchApp;
using cw_bench::Ms;
using cw_bench::Pump;

// Processor time of the whole process (all threads), in ms: on a loaded machine it
// moves far less than the wall-clock figure.
double CpuMs() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

// Gives the list a mix of rows: with 10,000 conversations, 200 are pinned (every 50th) and 1,429
// belong to a project (every 7th), spread over the ids p0 to p4. The rest have an empty project id
// and name.
void WriteList(const std::string& folder, int count) {
    fs::create_directories(folder);
    for (int i = 0; i < count; ++i) {
        ChatHistory h;
        h.AddUserMessage("Question about the garden plan number " + std::to_string(i), "", {});
        h.AddAssistantMessage(std::string(400, 'a'), "model-a");
        h.m_title = "Conversation number " + std::to_string(i);
        h.m_pinned = i % 50 == 0;
        h.m_projectId = i % 7 == 0 ? "p" + std::to_string(i % 5) : "";
        h.m_projectName = h.m_projectId.empty() ? "" : "Project " + h.m_projectId;
        char name[32];
        // Eight hex digits keep the names unique and equally long: conversation 10 becomes
        // chat_0000000a.json.
        std::snprintf(name, sizeof name, "chat_%08x.json", i);
        // Written without flushing: setting the list up is not what is measured.
        ConversationSnapshot snapshot;
        if (h.BuildSaveSnapshot(folder + "/" + name, {"model-a"}, snapshot, false))
            WriteConversationFile(snapshot, false);
    }
}

// Each round adds one user and one assistant message, so 1,000 rounds give the 2,000 messages of
// part (d). Returns the path for LoadConversation.
std::string WriteLong(const std::string& folder) {
    ChatHistory h;
    h.m_title = "Long conversation";
    for (int i = 0; i < 1000; ++i) {
        // Rounds 3, 7, 11 and so on, 250 in all, carry a tool result, which is stored as the text
        // of a user message.
        if (i % 4 == 3)
            h.AddUserMessage(FormatToolResultText("read", "read /w/file" + std::to_string(i) + ".txt",
                                                  "line one\nline two\nline three", "", {"exit 0"}, "", {}),
                             "", {});
        else
            h.AddUserMessage("Question number " + std::to_string(i) + ": how do I sort a vector?", "", {});
        h.AddAssistantMessage(
            "Use `std::sort`:\n```cpp\nstd::sort(v.begin(), v.end());\n```\nIt runs in **n log n**.",
            "model-a");
    }
    fs::create_directories(folder);
    const std::string path = folder + "/long.json";
    h.SaveToFile(path, {"model-a"}, false);
    return path;
}

} // namespace

int main(int argc, char** argv) {
    // The process id in the name keeps two runs at once out of each other's folders.
    const std::string root = fs::temp_directory_path() / ("cw-bench-sidebar-" + std::to_string(::getpid()));
    // Set before wx and the application code start, so whatever looks up these variables later
    // finds the scratch folder and not the user's own.
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    // wx takes ownership of the application object and deletes it in wxEntryCleanup. It has to be
    // in place before wxEntryStart, which would otherwise look for another way to create one.
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    wxTheApp->CallOnInit();

    const std::string list = root + "/list";
    auto t0 = Clock::now();
    WriteList(list, 10000);
    std::printf("    writing 10,000 conversations took %.0f ms\n", Ms(Clock::now() - t0));

    ThemeData theme = ResolveTheme("dark");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 900));
    auto* sizer = new wxBoxSizer(wxHORIZONTAL);
    auto sidebar = std::make_unique<ConversationSidebar>(frame, theme, ConversationSidebar::Callbacks{},
                                                         std::vector<std::string>{});
    // Has to come before the first Refresh, which would otherwise not fill from the 10,000 files.
    sidebar->SetFolderForTesting(list);
    sizer->Add(sidebar->m_root, 0, wxEXPAND);
    auto* ctrl = new ChatDisplayCtrl(frame);
    sizer->Add(ctrl, 1, wxEXPAND);
    frame->SetSizer(sizer);
    frame->Show();
    sidebar->m_root->Show();
    frame->Layout();
    Pump();

    {
        // The head scan alone, for comparison (the files are in the page cache now).
        ConversationMetadataScanner scanner;
        // Both scans go through one scanner object, so the second shows what a repeated scan
        // costs. The scanner is local to this block and is gone before part (a).
        auto s0 = Clock::now();
        scanner.Scan(list);
        const double cold = Ms(Clock::now() - s0);
        s0 = Clock::now();
        scanner.Scan(list);
        std::printf("    the head scan alone: cold %.1f ms, warm %.1f ms\n", cold, Ms(Clock::now() - s0));
    }
    t0 = Clock::now();
    double c0 = CpuMs();
    sidebar->Refresh("");
    // Update paints the invalidated area at once; without it the paint would wait for the event
    // loop and fall outside the measured time.
    sidebar->List()->Update();
    std::printf("(a) cold fill of 10,000 rows        %.1f ms (target 300), processor %.1f ms\n",
                Ms(Clock::now() - t0), CpuMs() - c0);

    // Wall-clock and processor times are sorted separately below, so the two medians, at index 2
    // of five, may come from different rounds.
    std::vector<double> warm, warmCpu;
    for (int i = 0; i < 5; ++i) {
        t0 = Clock::now();
        c0 = CpuMs();
        sidebar->Refresh("");
        sidebar->List()->Update();
        warm.push_back(Ms(Clock::now() - t0));
        warmCpu.push_back(CpuMs() - c0);
        // Runs after both clocks are read, so events left over from one round count neither in it
        // nor in the next.
        Pump();
    }
    std::sort(warm.begin(), warm.end());
    std::sort(warmCpu.begin(), warmCpu.end());
    std::printf(
        "(b) warm refresh                    median %.1f ms, max %.1f ms (target 50), processor %.1f ms\n",
        warm[2], warm.back(), warmCpu[2]);

    // Ctrl+F and a first letter bring the search up before the timing starts, so the cost of
    // entering it is not counted as a keystroke.
    sidebar->HandleKey('F', {.ctrl = true}, nullptr);
    sidebar->SearchBox()->SetValue("c");
    Pump();
    std::vector<double> keys;
    const std::string typed = "conversation number 12";
    // Each step sets the text one character longer, from "co" up to all 22 characters, which gives
    // 21 samples with the median at index 10.
    for (size_t n = 2; n <= typed.size(); ++n) {
        t0 = Clock::now();
        // SetValue sends a text event just as typing does, so the handler's work falls inside the
        // measured time.
        sidebar->SearchBox()->SetValue(wxString::FromUTF8(typed.substr(0, n)));
        sidebar->List()->Update();
        keys.push_back(Ms(Clock::now() - t0));
    }
    std::sort(keys.begin(), keys.end());
    std::printf("(c) filter keystroke (%zu keys)      median %.1f ms, max %.1f ms (target 30)\n", keys.size(),
                keys[keys.size() / 2], keys.back());

    // Kept in a folder of its own, apart from the list the sidebar shows.
    const std::string longPath = WriteLong(root + "/one");
    AppContext context;
    SetAppContext(&context);
    std::unique_ptr<ChatHistory> history = std::make_unique<ChatHistory>();
    // The services get the addresses of history and slot, so both variables must outlive the
    // controller.
    ChatHistory* slot = history.get();
    // Goes before the frame that owns its control.
    auto display = std::make_unique<ChatDisplay>(ctrl);
    display->ApplyTheme(theme);
    ConversationController::Services services;
    services.frame = frame;
    services.context = &context;
    services.history = &history;
    services.historySlot = &slot;
    services.display = display.get();
    {
        // The inner block ends the controller while the display, history and context it was given
        // still exist.
        ConversationController controller(std::move(services));
        t0 = Clock::now();
        // A failed load only marks the printed line; the exit status stays 0.
        const bool loaded = controller.LoadConversation(longPath);
        ctrl->Update();
        std::printf("(d) open a 2,000-message chat       %.1f ms (target 1000)%s\n", Ms(Clock::now() - t0),
                    loaded ? "" : " FAILED TO LOAD");
        Pump();
    }
    // The context is a local of main, so the global pointer to it is cleared before main returns.
    SetAppContext(nullptr);
    display.reset();
    sidebar.reset();
    // wx puts off deleting a top-level window until events are handled, hence the Pump that
    // follows.
    frame->Destroy();
    Pump();
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    // The error_code overload does not throw, so a leftover file cannot end the benchmark with an
    // exception.
    fs::remove_all(root, ec);
    return 0;
}
