// Long chats in a real main window (needs a display):
//   open 10 42 212   opens saved chats of about that many megabytes of replies made of varied
//                    lines: the longest the window went without answering, when the chat's
//                    end was on screen, when the rest was laid out, and the peak memory against
//                    the idle window plus four times the file.
//   send 30 200      the GUI thread's cost of a send after that many megabytes of history
//                    (the Send itself, and the longest block until the request reached the
//                    server).
//   close 8          that many closes right after the server handed the last byte of a
//                    10 MiB reply to the socket: how long each took and whether the saved
//                    reply is whole.
// Each figure is printed per run; run the program three times for three runs. With
// CW_BENCH_BLOCKS set, each block over 100 ms is told as it happens.
#include "bench_gui.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_ids.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/send_controller.h"
#include "ui/sidebar/conversation_controller.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A reply of about `bytes` of lines of varied words and lengths, with now and then a
// heading, a list item or a bold word, as a long answer has.
std::string VariedReply(size_t bytes, uint32_t seed) {
    // The word pick below takes its index modulo 18, so that number must change together with this
    // list.
    static const char* const kWords[] = {"harbour", "lantern", "quiet",  "orbit",   "meadow", "copper",
                                         "signal",  "drift",   "falcon", "granite", "hollow", "ember",
                                         "x",       "of",      "the",    "and",     "42",     "(note)"};
    std::string out;
    out.reserve(bytes + 256);
    size_t line = 0;
    while (out.size() < bytes) {
        // A linear congruential step whose unsigned overflow wraps by definition, so a given seed
        // yields the same text on each run. The picks shift the low bits away because those repeat
        // after short periods.
        seed = seed * 1664525u + 1013904223u;
        // One value in 40 puts a heading line before the words and another turns the line into a
        // list item; the other 38 leave it plain.
        const int kind = (seed >> 8) % 40;
        if (kind == 0)
            out += "## Part " + std::to_string(line) + "\n";
        else if (kind == 1)
            out += "- item ";
        // Gives 3 to 20 words per line.
        const size_t words = 3 + (seed >> 16) % 18;
        for (size_t w = 0; w < words; ++w) {
            seed = seed * 1664525u + 1013904223u;
            const char* word = kWords[(seed >> 20) % 18];
            if ((seed >> 4) % 23 == 0)
                out += std::string("**") + word + "**";
            else
                out += word;
            out += w + 1 < words ? " " : "";
        }
        out += "\n";
        ++line;
    }
    // Stops at the first line end at or past the wanted size, so the text may be slightly longer
    // than asked and always ends in a newline when bytes is above zero.
    return out;
}

// Saves a chat through the app's own history class and returns its path, or an empty string when
// saving failed.
std::string WriteChat(const std::string& name, int replies, size_t replyBytes) {
    ChatHistory h;
    for (int i = 0; i < replies; ++i) {
        h.AddUserMessage("question " + std::to_string(i), "", {});
        // Each reply gets its own seed, so no two share the same text by construction of the seed.
        // The marker lands on a line of its own after the final newline, and ShowsEnd() looks for
        // the last one.
        h.AddAssistantMessage(VariedReply(replyBytes, 7u + i) + "END OF REPLY " + std::to_string(i), "bench-model");
    }
    h.m_title = name;
    const std::string path = GetConversationsDir() + "/" + name + ".json";
    if (!h.SaveToFile(path, {"bench-model"}, true))
        return {};
    return path;
}

// The key must include its colon, as in "VmRSS:", because it is compared with the whole first word
// of a line. Returns 0 when the key or the file is absent.
long StatusKb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string k;
    long v = 0;
    std::string rest;
    while (in >> k) {
        if (k == key) {
            in >> v;
            return v;
        }
        // Drops the remaining values of this line so that the next read starts at a key.
        std::getline(in, rest);
    }
    return 0;
}

// On Linux, writing 5 here sets the peak resident size (VmHWM) back to the current one, so a later
// reading covers only what happened since. The temporary stream flushes when it is destroyed at
// the end of the statement.
void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The chat's own end (its last reply's last line) laid out, the view at the bottom.
bool ShowsEnd(ChatDisplayCtrl* ctrl, const std::string& lastLine) {
    int vx = 0, vy = 0, ppx = 0, ppy = 0, vw = 0, vh = 0, cw = 0, ch = 0;
    ctrl->GetViewStart(&vx, &vy);
    ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
    ctrl->GetVirtualSize(&vw, &vh);
    ctrl->GetClientSize(&cw, &ch);
    wxRichTextBuffer& buffer = ctrl->GetBuffer();
    if (buffer.GetChildren().IsEmpty())
        return false;
    auto* last = dynamic_cast<wxRichTextParagraph*>(buffer.GetChildren().GetLast()->GetData());
    // The view start is in scroll units and becomes pixels here, with two units of tolerance. With
    // 10 pixels per unit, a start of 460 and a client height of 380, the sum is 4600 + 380 + 20 =
    // 5000: a virtual height of 5000 counts as the bottom, 5001 does not.
    if (!last || last->GetLines().empty() || vy * std::max(1, ppy) + ch + 2 * std::max(1, ppy) < vh)
        return false;
    const long end = ctrl->GetLastPosition();
    // Reads just the last 200 positions, because this check runs on timer ticks and copying a chat
    // of many megabytes would itself block the window.
    return ctrl->GetRange(std::max(0L, end - 200), end).utf8_string().find(lastLine) != std::string::npos;
}

// Runs the window's loop until done() or timeoutMs, a 5 ms timer measuring the longest the
// loop went without coming back to it.
double RunLoop(const std::function<bool()>& done, int timeoutMs, double* longestMs) {
    // Runs a nested event loop, so the window keeps handling its events while the caller waits.
    // The gap between ticks includes the 5 ms interval itself, so even an idle window reports
    // about that much.
    wxGUIEventLoop loop;
    wxTimer tick;
    Clock::time_point last = Clock::now();
    const Clock::time_point start = last;
    double longest = 0;
    const bool tell = std::getenv("CW_BENCH_BLOCKS") != nullptr;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        if (tell && cw_bench::Ms(now - last) > 100)
            std::printf("  block of %.1f ms, %.1f ms in\n", cw_bench::Ms(now - last), cw_bench::Ms(last - start));
        longest = std::max(longest, cw_bench::Ms(now - last));
        // Set before done() is called, so the time done() takes falls into the next gap; checks
        // passed in here should stay cheap.
        last = now;
        if (done() || cw_bench::Ms(now - start) > timeoutMs)
            loop.Exit();
    });
    tick.Start(5);
    loop.Run();
    tick.Stop();
    // Adds the stretch after the last tick, which no later tick would measure.
    longest = std::max(longest, cw_bench::Ms(Clock::now() - last));
    // Only ever raises the caller's value, so the caller has to start it at 0; null means the
    // figure is not wanted.
    if (longestMs)
        *longestMs = std::max(*longestMs, longest);
    return cw_bench::Ms(Clock::now() - start);
}

void Open(MyFrame* frame, const std::vector<int>& sizes) {
    for (int mb : sizes) {
        // Below 100 MB the replies are about 5 MB each, from there on always 20: 10 MB gives 2
        // replies of 5 MB, 42 MB gives 8 of 5.25 MB, and 212 MB gives 20 of 10.6 MB.
        const int replies = mb >= 100 ? 20 : std::max(1, mb / 5);
        const size_t replyBytes = size_t(mb) * 1000 * 1000 / replies;
        const std::string path = WriteChat("open_" + std::to_string(mb), replies, replyBytes);
        if (path.empty()) {
            std::printf("open %d MB: the chat could not be written\n", mb);
            continue;
        }
        const double fileMb = double(fs::file_size(path)) / 1e6;
        // The window goes back to an empty chat and handles its pending work before memory is
        // read, so leftovers of the previous size do not raise the idle figure. The peak is reset
        // only after that reading.
        frame->GetNewChat()->OnNewChat();
        cw_bench::Pump();
        wxTheApp->ProcessIdle();
        cw_platform::ReturnLargeBlocksToTheSystem();
        const long idleKb = StatusKb("VmRSS:");
        ResetPeak();
        ChatDisplayCtrl* ctrl = frame->GetChatCtrl();
        double longest = 0;
        Clock::time_point clicked{}, endShown{}, allLaidOut{};
        bool loaded = false;
        const long long paintedBefore = ctrl->m_paintedPixels;
        // Queued rather than called here, so the load runs inside RunLoop() and the time it blocks
        // the window is measured.
        wxTheApp->CallAfter([&] {
            clicked = Clock::now();
            loaded = frame->GetConversations()->LoadConversation(path);
        });
        RunLoop(
            [&] {
                // Stays false when loading fails; the loop then runs to its ten-minute limit and
                // both times print as -1.
                if (!loaded)
                    return false;
                const Clock::time_point now = Clock::now();
                // The first tick that finds the condition true fixes the time, so it is exact to
                // about a tick. New painted pixels are required too, since text that is laid out
                // but not yet drawn is not on screen.
                if (endShown == Clock::time_point{} && ctrl->m_paintedPixels > paintedBefore &&
                    ShowsEnd(ctrl, "END OF REPLY " + std::to_string(replies - 1)))
                    endShown = now;
                if (allLaidOut == Clock::time_point{} && !frame->GetConversations()->ReplayInProgress() &&
                    !ctrl->LayoutPending())
                    allLaidOut = now;
                return endShown != Clock::time_point{} && allLaidOut != Clock::time_point{};
            },
            600000, &longest);
        const long peakKb = StatusKb("VmHWM:");
        const double endMs = endShown == Clock::time_point{} ? -1 : cw_bench::Ms(endShown - clicked);
        const double allMs = allLaidOut == Clock::time_point{} ? -1 : cw_bench::Ms(allLaidOut - clicked);
        // File size is in units of 10^6 bytes and the budget in MiB, hence the conversion. An idle
        // window of 100 MiB and a 42 MB file allow 100 + 168,000,000 / 1,048,576, about 260.2 MiB.
        const double budgetMb = idleKb / 1024.0 + 4 * fileMb * 1e6 / (1 << 20);
        std::printf("open %5.1f MB (%d replies): longest block %7.1f ms, end shown %7.1f ms, all laid out %8.1f ms, "
                    "peak %7.1f MiB (idle %6.1f + 4x file = %7.1f MiB) %s\n",
                    fileMb, replies, longest, endMs, allMs, peakKb / 1024.0, idleKb / 1024.0, budgetMb,
                    peakKb / 1024.0 <= budgetMb ? "within" : "OVER");
        std::fflush(stdout);
        frame->GetNewChat()->OnNewChat();
        cw_bench::Pump();
        std::error_code ec;
        fs::remove(path, ec);
    }
}

void Send(MyFrame* frame, cw_test::OpenAiStandIn& server, const std::vector<int>& sizes) {
    for (int mb : sizes) {
        // Up to 99 MB the history is a single reply; from 100 MB it is split into 20, so 200 MB
        // means 20 replies of 10 MB.
        const int replies = mb >= 100 ? 20 : 1;
        const size_t replyBytes = size_t(mb) * 1000 * 1000 / replies;
        const std::string path = WriteChat("send_" + std::to_string(mb), replies, replyBytes);
        frame->GetNewChat()->OnNewChat();
        if (path.empty() || !frame->GetConversations()->LoadConversation(path)) {
            std::printf("send %d MB: the chat could not be opened\n", mb);
            continue;
        }
        // Waits for the opened chat to be completely laid out, or its remaining layout work would
        // be counted as cost of the first send.
        RunLoop([&] { return !frame->GetConversations()->ReplayInProgress() && !frame->GetChatCtrl()->LayoutPending(); },
                600000, nullptr);
        for (int run = 0; run < 3; ++run) {
            // Requests() copies every body: the count is asked for without it.
            size_t before = 0;
            // A zero wait asks whether that many requests have already arrived. After three
            // requests the answers for 1, 2 and 3 are yes and for 4 no, leaving before at 3.
            while (server.WaitForRequests(before + 1, std::chrono::milliseconds(0)))
                ++before;
            frame->GetInput()->SetValue("and one more question");
            double sendMs = 0, longest = 0;
            // Runs OnSend() from within the measured loop, so its own duration is part of the
            // longest block as well as being timed separately.
            wxTheApp->CallAfter([&] {
                const Clock::time_point t0 = Clock::now();
                frame->GetSend()->OnSend();
                sendMs = cw_bench::Ms(Clock::now() - t0);
            });
            const double tookMs =
                RunLoop([&] { return server.WaitForRequests(before + 1, std::chrono::milliseconds(0)); }, 120000,
                        &longest);
            // The reply must be finished before the next run sends again. The history therefore
            // grows by one short exchange per run.
            RunLoop([&] { return !frame->IsBusy(); }, 120000, nullptr);
            if (!server.WaitForRequests(before + 1, std::chrono::milliseconds(0))) {
                const std::string text = frame->GetChatCtrl()->GetValue().utf8_string();
                std::printf("no request went out; the transcript ends: %s\n", text.substr(text.size() - std::min<size_t>(text.size(), 300)).c_str());
            }
            std::printf("send after %3d MB: OnSend %7.1f ms, longest block until the request arrived %7.1f ms, "
                        "arrived after %7.1f ms\n",
                        mb, sendMs, longest, tookMs);
            std::fflush(stdout);
        }
        frame->GetNewChat()->OnNewChat();
        cw_bench::Pump();
        std::error_code ec;
        fs::remove(path, ec);
    }
}

void CloseRuns(AppState& app, ModelService& service, int runs) {
    const std::string text = VariedReply(size_t(10) << 20, 3);
    cw_test::StandInReply reply;
    reply.chunks.push_back(cw_test::ChatRoleChunk());
    // Cuts the text into pieces of 65,536 bytes with a shorter last one where needed. The
    // generated text is plain ASCII, so a cut cannot split a character.
    for (size_t at = 0; at < text.size(); at += 65536)
        reply.chunks.push_back(cw_test::ChatContentChunk(text.substr(at, 65536)));
    reply.chunks.push_back(cw_test::ChatFinishChunk("stop"));
    reply.chunks.push_back(cw_test::SseDone());
    int whole = 0;
    for (int run = 0; run < runs; ++run) {
        // A new server for each run starts with no chunk times, which the wait for the last chunk
        // below counts from zero.
        cw_test::OpenAiStandIn server;
        server.SetReply(reply);
        std::string error;
        if (!cw_bench::UseBenchEndpoint(app, service, server.BaseUrl(), error)) {
            std::printf("close: %s\n", error.c_str());
            return;
        }
        auto* frame = new MyFrame();
        frame->SetSize(900, 700);
        frame->Show();
        cw_bench::Pump();
        frame->GetInput()->SetValue("a long one");
        frame->GetSend()->OnSend();
        // The window goes on as usual (the stream is shown) until the server's last byte.
        RunLoop([&] { return server.ChunkTimes().size() >= reply.chunks.size(); }, 120000, nullptr);
        // Fetched before closing, because the frame and its history may be gone afterwards.
        const std::string path = frame->GetChatHistory()->m_filePath;
        const Clock::time_point t0 = Clock::now();
        // wxWidgets puts off deleting a closed top-level window until idle time, so pumping and
        // idle handling belong to the measured close.
        frame->Close(true);
        cw_bench::Pump();
        wxTheApp->ProcessIdle();
        const double closeMs = cw_bench::Ms(Clock::now() - t0);
        ChatHistory saved;
        std::vector<std::string> models;
        const bool read = saved.LoadFromFile(path, models);
        const std::string got = read ? saved.LastAssistantText() : std::string();
        // Compares the full text rather than the length, so a reply with altered contents also
        // counts as cut.
        const bool ok = got == text;
        whole += ok ? 1 : 0;
        std::printf("close %d: %6.1f ms, saved %zu of %zu bytes%s\n", run + 1, closeMs, got.size(), text.size(),
                    ok ? " (whole)" : " (CUT)");
        std::fflush(stdout);
        std::error_code ec;
        fs::remove(path, ec);
    }
    std::printf("close: %d of %d saved whole\n", whole, runs);
}

} // namespace

int main(int argc, char** argv) {
    // Comes before any app setup so that folders and chats are created under this home, which is
    // removed at the end.
    const std::string home = cw_bench::UsePrivateHome();
    wxApp::SetInstance(new cw_bench::BenchApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    // wxEntryStart() does not call OnInit(), so it is done by hand here, as OnExit() is at the
    // end.
    wxTheApp->CallOnInit();
    {
        // The enclosing block makes the app state, service and context go away before wxWidgets is
        // shut down.
        EnsureAppFolders();
        AppState app;
        if (!app.Initialize())
            return 2;
        ModelService service(&app);
        AppContext context;
        context.appState = &app;
        context.modelService = &service;
        SetAppContext(&context);
        const std::string mode = argc > 1 ? argv[1] : "open";
        std::vector<int> numbers;
        // Arguments that are zero, negative or not numbers become 1, so no size or run count below
        // is ever zero.
        for (int i = 2; i < argc; ++i)
            numbers.push_back(std::max(1, std::atoi(argv[i])));
        if (mode == "close") {
            // This mode creates its own servers and windows per run and uses only the first
            // number.
            CloseRuns(app, service, numbers.empty() ? 8 : numbers[0]);
        } else {
            cw_test::OpenAiStandIn server;
            cw_test::StandInReply answer;
            answer.chunks = {cw_test::ChatRoleChunk(), cw_test::ChatContentChunk("noted"),
                             cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
            server.SetReply(answer);
            std::string error;
            // The endpoint is set up before the window is created, while the server it names is
            // already in place.
            if (!cw_bench::UseBenchEndpoint(app, service, server.BaseUrl(), error)) {
                std::printf("%s\n", error.c_str());
                return 2;
            }
            auto* frame = new MyFrame();
            frame->SetSize(900, 700);
            frame->Show();
            cw_bench::Pump();
            if (mode == "send")
                Send(frame, server, numbers.empty() ? std::vector<int>{30, 200} : numbers);
            else
                Open(frame, numbers.empty() ? std::vector<int>{10, 42, 212} : numbers);
            frame->GetNewChat()->OnNewChat();
            // Deletion is deferred, so the events and idle work that follow carry it out while the
            // server, service and context still exist.
            frame->Destroy();
            cw_bench::Pump();
            wxTheApp->ProcessIdle();
        }
        // Clears the global pointer before the local objects it refers to are destroyed.
        SetAppContext(nullptr);
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    // The error code form keeps a folder that cannot be removed from throwing at the very end.
    std::filesystem::remove_all(home, ec);
    return 0;
}
