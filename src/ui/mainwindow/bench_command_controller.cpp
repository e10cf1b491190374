/*
 * Runs the "/bench" command: it parses the argument, answers help and stop at once, and otherwise
 * checks that a benchmark can run before starting one. The window is marked busy after a
 * successful start and released by the onFinished callback, which also posts the report. The
 * BenchController is created on first use and kept for later runs, so its callbacks are installed
 * once.
 */
#include "ui/mainwindow/bench_command_controller.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "mainwindow/bench_controller.h"
#include "mainwindow/window_actions.h"
#include "models/model_switcher.h"
#include "runtime/model_service.h"
#include "ui/transcript/chat_display.h"

BenchCommandController::BenchCommandController(Services services, Callbacks callbacks)
    : m_s(services), m_cb(std::move(callbacks)) {
    // An assertion is checked in debug builds only; the callbacks are later called without a test.
    wxASSERT_MSG(m_cb.window && m_cb.focusComposer && m_cb.relayoutComposer && m_cb.windowModelActive &&
                     m_cb.modelLabel,
                 "BenchCommandController: a callback is missing");
}

BenchCommandController::~BenchCommandController() = default;

void BenchCommandController::Notice(const std::string& text, bool scroll) {
    if (m_s.display)
        m_s.display->AppendSystemMessage(text, scroll);
}

bool BenchCommandController::IsBenchRunning() const {
    return m_bench && m_bench->IsRunning();
}

bool BenchCommandController::StopBench() {
    if (!IsBenchRunning())
        return false;
    m_bench->Stop();
    return true;
}

void BenchCommandController::HandleBenchCommand(const std::string& argument) {
    BenchOptions options;
    bool stop = false;
    bool help = false;
    std::string error;
    if (!ParseBenchArguments(argument, options, stop, help, error)) {
        Notice(error + "\n" + BenchUsageText());
        return;
    }
    if (help) {
        Notice(BenchUsageText());
        return;
    }
    if (stop) {
        // Handled before the model checks, so a run can be stopped even if the model is no longer
        // ready.
        if (m_bench && m_bench->IsRunning())
            m_bench->Stop();
        else
            Notice("No benchmark is running.");
        return;
    }
    if (!m_s.modelService || !m_s.modelService->IsReady() || !m_cb.windowModelActive()) {
        Notice("Load a model first, then run /bench.");
        return;
    }
    const ChatTarget target = m_s.switcher->ResolveTargetForConversation();
    if (target.image_output) {
        Notice("/bench measures text generation; this is an image-output model.");
        return;
    }
    // Concerns the shared local server only; a remote target starts regardless of other windows.
    if (target.is_local && m_s.modelService->AnyOtherWindowBusyOnLocalServer(m_s.frame)) {
        Notice("Another window is using the model. Run /bench when it's idle so the timings aren't skewed.");
        return;
    }
    options.target = target;
    options.model = m_s.switcher->EffectiveModelId();
    options.modelName = BenchModelLabel(m_cb.modelLabel(), options.model);
    // Without a current conversation the level is 0.
    options.thinkLevel = History() ? History()->m_think : 0;
    options.outputFolder = JoinPath(JoinPath(GetUserRoot(), "Shared"), "Benchmarks");
    if (!m_bench) {
        BenchController::Callbacks callbacks;
        callbacks.onProgress = [this](const std::string& text) {
            // A closing window gets no more text, as its display may be going away.
            if (!Window().Closing())
                Notice(text);
        };
        callbacks.onFinished = [this](const std::string& report) {
            if (Window().Closing())
                return;
            Notice(report);
            Window().SetBusy(false);
            m_cb.relayoutComposer();
            m_cb.focusComposer();
        };
        m_bench = std::make_unique<BenchController>(std::move(callbacks));
    }
    // Noted before Start, so the ownership is in place when the run begins.
    if (target.is_local)
        m_s.modelService->NoteSlotOwner(m_s.frame, JoinPath(options.outputFolder, "bench.json"));
    // On failure the window was never marked busy, so there is nothing to undo.
    if (!m_bench->Start(options, error)) {
        Notice(error);
        return;
    }
    // Set after Start returns, so onFinished must come later than that; otherwise its
    // SetBusy(false) would be overridden here.
    Window().SetBusy(true);
    Notice(BenchStartMessage(options, target.is_local));
}
