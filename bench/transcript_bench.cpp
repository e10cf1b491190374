// Streams a 2,000-token reply in 16 ms batches into (a) an empty transcript, (b) one that
// already holds 1,000 messages with code blocks and (d) one that holds 1,000 collapsed tool
// cards with two file cards each, timing each batch's write and paint, and replays (c) a
// 2,000-message conversation into an empty transcript. Targets: (b) and (d) within 1.5 times
// (a), (d) under 4 ms a batch.
#include "app/themes.h"
#include "conversation/tool_block.h"
#include "ui/transcript/chat_display.h"
#include "ui/transcript/chat_display_ctrl.h"

#include "bench_gui.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>
#include <wx/sizer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using cw_bench::BenchApp;
using cw_bench::Ms;
using cw_bench::Pump;

// About 2,000 tokens of Markdown: paragraphs, a list and code blocks (a token is ~4 bytes).
std::vector<std::string> ReplyTokens() {
    const char* words[] = {"The ", "quick ", "**brown** ", "fox ", "jumps ", "over ", "the ", "`lazy` ",
                           "dog ", "and ", "keeps ", "running.\n"};
    std::vector<std::string> tokens;
    int section = 0;
    // A section is 97 tokens: a heading, 60 words, two list items, two fences and 32 pieces of
    // code. The loop stops after 21 sections, at 2,037 tokens.
    while (tokens.size() < 2000) {
        tokens.push_back("## Section " + std::to_string(++section) + "\n");
        // Sixty words go through the twelve entries five times, so each section has five text
        // lines ending in a newline.
        for (int i = 0; i < 60; ++i) tokens.push_back(words[i % 12]);
        tokens.push_back("\n- item one\n");
        tokens.push_back("- item two\n");
        tokens.push_back("```cpp\n");
        for (int i = 0; i < 8; ++i) {
            tokens.push_back("int v");
            tokens.push_back(std::to_string(i));
            tokens.push_back(" = compute(");
            tokens.push_back("x, y);\n");
        }
        tokens.push_back("```\n");
    }
    // The cut leaves 20 whole sections (1,940 tokens) plus a heading and 59 words of the last one,
    // so it falls before the code block and leaves no fence open.
    tokens.resize(2000);
    return tokens;
}

// One window with its own transcript for each part, so that nothing written in one part weighs on
// the next. The constructor returns once the control has painted, or after its 200 tries.
struct Harness {
    Harness() {
        frame = new wxFrame(nullptr, wxID_ANY, "bench", wxDefaultPosition, wxSize(1200, 850));
        ctrl = new ChatDisplayCtrl(frame);
        auto* sizer = new wxBoxSizer(wxVERTICAL);
        sizer->Add(ctrl, 1, wxEXPAND);
        frame->SetSizer(sizer);
        frame->Show();
        frame->Layout();
        display = std::make_unique<ChatDisplay>(ctrl);
        display->ApplyTheme(ResolveTheme("dark"));
        // Wait until the window is mapped and has painted once: an unmapped window paints nothing.
        for (int i = 0; i < 200 && ctrl->m_paintedPixels == 0; ++i) {
            Pump();
            ctrl->Refresh();
            ctrl->Update();
            // With 200 rounds of 10 ms the wait gives up after about two seconds, so a window that
            // never paints does not hang the run.
            wxMilliSleep(10);
        }
    }
    // The display works on ctrl, which the frame deletes along with its other children, so it goes
    // first. Pump then lets wx carry out the delayed deletion of the frame.
    ~Harness() {
        display.reset();
        frame->Destroy();
        Pump();
    }
    // Fills the transcript for part (d). The index goes into each command and path, so no two
    // cards are alike; 1,000 cards bring 2,000 file cards.
    void FillToolCards(int cards) {
        display->BeginReplayBatch();
        for (int i = 0; i < cards; ++i) {
            ToolBlock block;
            block.icon = "\xE2\x9A\x99";
            block.title = "PowerShell";
            block.chips = {"exit 0"};
            block.commandEcho = "Get-ChildItem -Path C:/work/project" + std::to_string(i) + " -Recurse";
            block.output = "Directory listing\nfile one\nfile two\n";
            for (const char* name : {"report.md", "data.csv"}) {
                PresentedFile file;
                file.name = name;
                file.path = "/nonexistent/cards/" + std::to_string(i) + "/" + name;
                file.sizeBytes = 2048;
                block.presentedFiles.push_back(file);
            }
            display->AppendToolBlock(block, false);
        }
        display->EndReplayBatch();
        ctrl->Update();
        // Finishes pending layout here so that it does not run into the batches timed by Stream.
        // The cap ends the wait even if layout stays pending.
        for (int i = 0; i < 100000 && ctrl->LayoutPending(); ++i)
            wxTheApp->Yield(true);
        Pump();
    }
    // Counts messages, not pairs: 1,000 gives 500 questions with their answers. An odd count is
    // rounded up, so 5 would add six messages.
    void Fill(int messages) {
        display->BeginReplayBatch();
        for (int i = 0; i < messages; i += 2) {
            display->AppendUserMessage("Question number " + std::to_string(i) + ": how do I sort a vector?", "m", {});
            display->AppendAssistantMessage("model",
                                            "Use `std::sort`:\n```cpp\nstd::sort(v.begin(), v.end());\n```\n"
                                            "It runs in **n log n**.",
                                            wxColour(125, 212, 160));
        }
        display->EndReplayBatch();
        ctrl->Update();
        // Let idle time finish laying out the history above the view.
        for (int i = 0; i < 100000 && ctrl->LayoutPending(); ++i) wxTheApp->Yield(true);
        Pump();
    }
    // wx owns the frame and the frame owns ctrl, so these two are plain pointers; only the display
    // is deleted by this struct.
    wxFrame* frame;
    ChatDisplayCtrl* ctrl;
    std::unique_ptr<ChatDisplay> display;
};

// Times are in milliseconds. The zeros stay when a part is skipped, and main checks for that
// before it divides.
struct StreamResult {
    double medianWrite = 0, medianPaint = 0, medianTotal = 0, p95Total = 0, maxTotal = 0;
    long long pixelsPerBatch = 0;
};

// Takes a copy, so sorting leaves the caller's samples in order. The index is q times the size,
// held to the last element: of 1,000 samples, 0.5 picks index 500, 0.95 picks 950, and 1.0 would
// give 1,000 and is held to 999, the maximum.
double Percentile(std::vector<double> v, double q) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// Plays the reply into the harness as one assistant message and times each batch. With two tokens
// a batch, the 2,000 tokens make 1,000 samples.
StreamResult Stream(Harness& h, int tokensPerBatch) {
    // Built before the clock starts, so making the text is not part of a batch.
    const auto tokens = ReplyTokens();
    std::vector<double> writes, paints, totals;
    h.display->BeginAssistantMessage("model", wxColour(125, 212, 160));
    h.ctrl->Update();
    // Reset after the Update above, so painting the start of the message does not count towards
    // the pixels per batch.
    h.ctrl->m_paintedPixels = 0;
    for (size_t i = 0; i < tokens.size(); i += size_t(tokensPerBatch)) {
        std::string batch;
        // The bound matters when the batch size does not divide 2,000: with three tokens, the last
        // batch starts at 1,998 and takes two.
        for (size_t k = i; k < std::min(tokens.size(), i + size_t(tokensPerBatch)); ++k) batch += tokens[k];
        auto t0 = Clock::now();
        h.display->AppendAssistantDelta(batch);
        auto t1 = Clock::now();
        h.ctrl->Update(); // paint what the batch invalidated, now
        auto t2 = Clock::now();
        // Comes after t2, so looking up the variable and printing do not add to the times.
        if (std::getenv("CW_TRACE")) std::fprintf(stderr, "batch write %.2f paint %.2f\n", Ms(t1 - t0), Ms(t2 - t1));
        writes.push_back(Ms(t1 - t0));
        paints.push_back(Ms(t2 - t1));
        totals.push_back(Ms(t2 - t0));
        // Handles queued events between batches, outside the clocks, so they do not pile up over
        // the run.
        wxTheApp->ProcessPendingEvents();
    }
    h.display->EndAssistantMessage();
    StreamResult r;
    r.medianWrite = Percentile(writes, 0.5);
    r.medianPaint = Percentile(paints, 0.5);
    r.medianTotal = Percentile(totals, 0.5);
    r.p95Total = Percentile(totals, 0.95);
    r.maxTotal = Percentile(totals, 1.0);
    // The divisor is at least 1, so an empty run would not divide by zero.
    r.pixelsPerBatch = h.ctrl->m_paintedPixels / (long long)std::max<size_t>(1, totals.size());
    return r;
}

void Print(const char* name, const StreamResult& r) {
    std::printf("%-34s median write %.3f ms, paint %.3f ms, total %.3f ms (p95 %.3f, max %.3f); %lld px/batch\n",
                name, r.medianWrite, r.medianPaint, r.medianTotal, r.p95Total, r.maxTotal, r.pixelsPerBatch);
}

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv)) return 2;
    if (!wxTheApp->CallOnInit()) return 2;
    int tokensPerBatch = 2; // ~125 tokens/s at one batch per 16 ms
    const char* only = std::getenv("CW_BENCH_ONLY"); // "a", "b", "c" or "d" runs those parts
    // Without the variable each part runs, the floor included. With "bd" only (b) and (d) run; the
    // floor needs an "f" in the value.
    auto runs = [only](char part) { return !only || std::strchr(only, part); };
    StreamResult a, b, d;
    if (runs('f')) {
        // The floor: an update that repaints one small strip of an empty transcript.
        Harness h;
        std::vector<double> t;
        for (int i = 0; i < 300; ++i) {
            auto t0 = Clock::now();
            // The strip is 36,000 pixels and nothing in the transcript changes, so the figure is
            // the cost of an update with almost no content to draw.
            h.ctrl->RefreshRect(wxRect(0, 0, 1200, 30), false);
            h.ctrl->Update();
            t.push_back(Ms(Clock::now() - t0));
        }
        std::printf("(floor) refresh of a 1200x30 strip + update: median %.3f ms\n", Percentile(t, 0.5));
    }
    if (runs('a')) {
        // The harness lives only in this block, so its window is gone before the next part opens
        // one.
        Harness h;
        a = Stream(h, tokensPerBatch);
        Print("(a) empty transcript", a);
    }
    if (runs('b')) {
        Harness h;
        // Started after the harness is ready, so creating the window is not counted as filling.
        auto t0 = Clock::now();
        h.Fill(1000);
        std::printf("    filling 1,000 messages took %.1f ms\n", Ms(Clock::now() - t0));
        b = Stream(h, tokensPerBatch);
        Print("(b) after 1,000 messages", b);
    }
    if (runs('c')) {
        Harness h;
        auto t0 = Clock::now();
        h.display->BeginReplayBatch();
        h.display->Clear();
        for (int i = 0; i < 2000; i += 2) {
            h.display->AppendUserMessage("Question number " + std::to_string(i) + ": how do I sort a vector?", "m", {});
            h.display->AppendAssistantMessage("model",
                                              "Use `std::sort`:\n```cpp\nstd::sort(v.begin(), v.end());\n```\n"
                                              "It runs in **n log n**.",
                                              wxColour(125, 212, 160));
        }
        // Splits the replay in two: the appends lie before this point, closing the batch and the
        // first paint after it. Unlike Fill, this part does not wait for LayoutPending to clear,
        // so layout left for idle time is not in the figure.
        auto t1 = Clock::now();
        h.display->EndReplayBatch();
        h.ctrl->Update();
        auto t2 = Clock::now();
        std::printf("(c) replay of 2,000 messages       %.1f ms (writing %.1f ms, layout and paint %.1f ms)\n",
                    Ms(t2 - t0), Ms(t1 - t0), Ms(t2 - t1));
    }
    if (runs('d')) {
        Harness h;
        auto t0 = Clock::now();
        h.FillToolCards(1000);
        std::printf("    filling 1,000 tool cards took %.1f ms\n", Ms(Clock::now() - t0));
        d = Stream(h, tokensPerBatch);
        Print("(d) after 1,000 tool cards", d);
    }
    // Prints 0.00 when (a) did not run, since there is nothing to divide by. As an example, 0.6 ms
    // for (b) over 0.4 ms for (a) prints 1.50.
    std::printf("ratio (b)/(a) of the median batch: %.2f\n", a.medianTotal > 0 ? b.medianTotal / a.medianTotal : 0);
    std::printf("ratio (d)/(a) of the median batch: %.2f\n",
                a.medianTotal > 0 ? d.medianTotal / a.medianTotal : 0);
    wxTheApp->OnExit();
    wxEntryCleanup();
    return 0;
}
