#include "ui/sidebar/conversation_controller.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/conversation_file.h"
#include "conversation/conversation_ids.h"
#include "conversation/conversation_title.h"
#include "models/model_ids.h"
#include "models/model_switcher.h"
#include "runtime/model_service.h"
#include "sidebar/conversation_autosave.h"
#include "sidebar/conversation_file_ops.h"
#include "sidebar/transcript_replay.h"
#include "transcript/markdown_lines.h"
#include "transcript/pending_attachments.h"
#include "transcript/think_splitter.h"
#include "ui/mainwindow/header_bar.h"
#include "ui/sidebar/conversation_export_window.h"
#include "ui/sidebar/conversation_sidebar.h"
#include "ui/transcript/chat_display.h"
#include "ui/widgets/modal_loops.h"
#include "ui/widgets/themed_dialogs.h"

#include <wx/dirdlg.h>
#include <wx/filedlg.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/frame.h>
#include <wx/generic/msgdlgg.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>
#include <wx/toplevel.h>
#include <wx/utils.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

namespace {

Poco::Logger* LoggerOf(const AppState* app) {
    return app ? app->logger : nullptr;
}

// Ends a replay batch however the replay leaves.
class ReplayBatch {
public:
    explicit ReplayBatch(ChatDisplay* display) : m_display(display) {
        if (m_display)
            m_display->BeginReplayBatch();
    }
    ~ReplayBatch() {
        if (m_display)
            m_display->EndReplayBatch();
    }
    ReplayBatch(const ReplayBatch&) = delete;
    ReplayBatch& operator=(const ReplayBatch&) = delete;

private:
    ChatDisplay* m_display;
};

// From this many bytes of file on, a conversation is read on a worker.
constexpr uint64_t kBackgroundReadBytes = uint64_t(8) << 20;
// From this many bytes of conversation on, a load replays in steps.
constexpr uint64_t kStepwiseReplayBytes = uint64_t(2) << 20;
// One step's share of the window's time: the stream road's tick budget.
constexpr long kReplayStepMs = 150;
// A reply's text goes to the transcript in parts of at most this size, and of what the step's
// time left holds at the rate the parts before it were written (a step ends within its
// budget however costly the text is to render), but at least kReplayLeastPartBytes.
constexpr size_t kReplayPartBytes = 256 * 1024;
constexpr size_t kReplayLeastPartBytes = 16 * 1024;
// The end part of a long chat, written first: its last messages up to about this much text
// (at least the last message, a long reply only from inside it), more than a screen holds.
constexpr size_t kReplayEndBytes = 64 * 1024;
// A reply of this much text or more that the end part starts in is cut inside: only its last
// blocks (about kReplayEndBytes, from a block boundary found within kReplayCutReach before
// that) are written before the end shows, the rest goes in above it with the earlier messages.
constexpr size_t kReplayCutBytes = 4 * kReplayEndBytes;
constexpr size_t kReplayCutReach = 256 * 1024;

// A message's content length without a copy of it (a long reply's is megabytes).
size_t ContentBytes(const Poco::JSON::Object& message) {
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it->first != "content") continue;
        if (it->second.type() == typeid(std::string)) return it->second.extract<std::string>().size();
        return it->second.isEmpty() ? 0 : it->second.convert<std::string>().size();
    }
    return 0;
}

// Where the part of text from at ends: after the last line break within maxBytes, else on a
// character's boundary; the text's end when little is left.
size_t ReplayPartEnd(const std::string& text, size_t at, size_t maxBytes) {
    if (text.size() - at <= maxBytes) return text.size();
    size_t end = text.rfind('\n', at + maxBytes - 1);
    if (end != std::string::npos && end >= at) return end + 1;
    end = at + maxBytes;
    while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return end;
}

void WriteReplayItem(ChatDisplay* display, const ReplayItem& item, const wxColour& assistant) {
    switch (item.kind) {
    case ReplayItem::Kind::ToolCard:
        display->AppendToolBlock(item.tool, false);
        break;
    case ReplayItem::Kind::User:
        display->AppendUserMessage(item.text, item.target, item.images);
        break;
    case ReplayItem::Kind::Assistant:
        display->AppendAssistantMessage(item.label, item.text, assistant);
        break;
    case ReplayItem::Kind::Images:
        display->AppendImages(item.images);
        break;
    case ReplayItem::Kind::System:
        display->AppendSystemMessage(item.text);
        break;
    }
}

class StepTimer : public wxTimer {
public:
    std::function<void()> step;
    void Notify() override {
        if (step) step();
    }
};

bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

void RequestAttention(wxWindow* window) {
    auto* tlw = dynamic_cast<wxTopLevelWindow*>(window);
    if (tlw && tlw->IsShown() && !tlw->IsActive())
        tlw->RequestUserAttention(wxUSER_ATTENTION_INFO);
}

std::string FileNameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first line of the user's last message, as typed (without the session context), cut
// to a log line's measure on a character boundary.
std::string FirstLineOfLastTurn(const ChatHistory& h) {
    for (auto it = h.m_messages.rbegin(); it != h.m_messages.rend(); ++it) {
        const ChatMessage& m = *it;
        // A tool's result is kept as a user message under its call's id: not the user's words.
        if (m.isNull() || m->optValue<std::string>("role", "") != "user" || m->has("tool_call_id"))
            continue;
        std::string text = StripSessionContextPrefix(m->optValue<std::string>("content", ""));
        const size_t start = text.find_first_not_of(" \t\r\n");
        if (start == std::string::npos)
            return {};
        text = text.substr(start, text.find_first_of("\r\n", start) - start);
        constexpr size_t kMost = 160;
        if (text.size() > kMost) {
            size_t cut = kMost;
            while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
                --cut;
            text = text.substr(0, cut) + "...";
        }
        return text;
    }
    return {};
}

// How often an unsaved conversation checks whether its save is due again.
constexpr int kSaveRetryTickMs = 500;


} // namespace

namespace {
// A conversation file read on a worker.
struct ReadConversation {
    std::string path;
    uint64_t generation = 0;
    std::unique_ptr<ChatHistory> history;
    std::vector<std::string> models;
    bool ok = false;
};
wxDEFINE_EVENT(EVT_CONVERSATION_READ, wxThreadEvent);
} // namespace

// The stepwise replay: the next message's items, written one by one, a reply's text in parts.
// The chat's end goes first into the shown transcript; then the messages before it are
// written apart and moved in above it in one piece, so the reader sees the end at once.
struct ConversationController::ReplaySteps {
    ReplayContext context;
    wxColour colour;
    uint64_t clearCount = 0; // the transcript cleared since: the replay is abandoned
    ChatDisplay* target = nullptr; // written now: the shown transcript, then the earlier part
    size_t message = 0;            // the next message to turn into items
    size_t endMessage = 0;         // and the first not to
    size_t endFrom = 0;            // the first message of the end part
    bool endShown = false;         // the end part is written, the earlier part goes on
    wxSize writtenAt;              // the transcript's size as the end part was written
    std::unique_ptr<ChatDisplay::EarlierTranscript> earlier;
    std::vector<ReplayItem> items;
    size_t itemsOf = 0; // the message items were built from
    size_t item = 0;
    bool inReply = false; // items[item] is a reply being written
    // The reply of message endFrom cut inside: the end part writes its text from cutAt of
    // piece cutPiece on, the earlier part its header and pieces up to there.
    bool cut = false;
    size_t cutPiece = 0;
    size_t cutAt = 0;
    bool head = false; // the reply being written is that head
    std::vector<ThinkPiece> pieces;
    size_t piece = 0;
    size_t offset = 0;
    double msPerByte = 0; // what writing a part cost so far (0 until one was timed)
    std::function<void()> then; // once the end is written
};

ConversationController::ConversationController(Services services)
    : m_s(std::move(services)), m_stepwiseBytes(kStepwiseReplayBytes), m_stepMs(kReplayStepMs),
      m_backgroundReadBytes(kBackgroundReadBytes) {
    ConversationSaveHooks hooks;
    hooks.history = [this] { return History(); };
    hooks.modelSelectionForSave = [this] {
        return m_s.modelSwitcher ? m_s.modelSwitcher->ModelSelectionForSave() : std::string();
    };
    hooks.effectiveModelId = [this] {
        return m_s.modelSwitcher ? m_s.modelSwitcher->EffectiveModelId() : std::string();
    };
    hooks.flushStreamedText = [this] {
        if (m_cb.flushStreamedText)
            m_cb.flushStreamedText();
    };
    hooks.updateWindowTitle = [this] { UpdateWindowTitle(); };
    hooks.sidebarShown = [this] { return SidebarShown(); };
    hooks.refreshSidebar = [this](const std::string& path) { RefreshSidebar(path); };
    hooks.notice = [this](const std::string& text) {
        if (!m_s.display)
            return;
        // A reply still streaming goes on at the end of the transcript.
        if (Busy())
            m_s.display->InsertSystemMessageAboveActive(text);
        else
            m_s.display->AppendSystemMessage(text);
    };
    hooks.saveFailed = [this] {
        if (!m_saveRetry->IsRunning())
            m_saveRetry->Start(kSaveRetryTickMs);
    };
    m_saveRetry = std::make_unique<wxTimer>();
    m_saveRetry->Bind(wxEVT_TIMER, [this](wxTimerEvent&) {
        if (!m_saver->RetrySaveIfDue(std::chrono::steady_clock::now()))
            m_saveRetry->Stop();
    });
    AppContext* c = m_s.context;
    m_saver = std::make_unique<ConversationSaver>(m_s.frame, m_s.frame, m_s.alive, LoggerOf(m_s.appState),
                                                  c->windowConversationKeys, c->allowAlwaysConversations,
                                                  c->grantedFoldersByConversation,
                                                  c->chosenToolCwdByConversation, std::move(hooks));
    if (m_s.frame) {
        m_s.frame->Bind(wxEventTypeTag<wxCommandEvent>(EVT_CONVERSATION_AUTOSAVED),
                        &ConversationController::OnAutosaveResult, this);
        m_s.frame->Bind(EVT_CONVERSATION_READ, &ConversationController::OnConversationRead, this);
    }
}

ConversationController::~ConversationController() {
    m_saveRetry->Stop();
    // A replay still in steps goes with the window; its transcript may be gone already.
    if (m_stepTimer)
        m_stepTimer->Stop();
    m_steps.reset();
    // Queued autosaves reach the disk before the window goes.
    m_saver->Worker().WaitUntilIdle();
    m_saver.reset();
    if (m_s.frame)
        m_s.frame->Unbind(wxEventTypeTag<wxCommandEvent>(EVT_CONVERSATION_AUTOSAVED),
                          &ConversationController::OnAutosaveResult, this);
    if (m_s.frame)
        m_s.frame->Unbind(EVT_CONVERSATION_READ, &ConversationController::OnConversationRead, this);
}

ChatHistory* ConversationController::History() const {
    return m_s.history ? m_s.history->get() : nullptr;
}

ConversationAutosaveWorker& ConversationController::AutosaveWorker() {
    return m_saver->Worker();
}

bool ConversationController::IsUnsaved() const {
    return m_saver && m_saver->IsUnsaved();
}

int ConversationController::Message(const wxString& text, const wxString& caption, long style,
                                    wxWindow* parent) {
    if (m_dialogs.message)
        return m_dialogs.message(text, caption, style);
    return CwMessageBox(text, caption, style, parent);
}

bool ConversationController::SidebarShown() const {
    return m_s.sidebar && m_s.sidebar->m_root && m_s.sidebar->m_root->IsShown();
}

void ConversationController::RefreshSidebar(const std::string& path) {
    if (m_s.sidebar)
        m_s.sidebar->Refresh(path);
}

wxWindow* ConversationController::OtherHolder(const std::string& path) const {
    return FindOtherWindowWithConversation(m_s.context->windowConversationKeys, path, m_s.frame);
}

bool ConversationController::RaiseHolder(const std::string& path) {
    wxWindow* other = OtherHolder(path);
    if (!other)
        return false;
    other->Raise();
    RequestAttention(other);
    return true;
}

// --- saving ----------------------------------------------------------------------------------

bool ConversationController::SaveCurrentConversation(const ConversationSaveOptions& options) {
    return m_saver->SaveCurrentConversation(options);
}

void ConversationController::OnAutosaveResult(wxCommandEvent& event) {
    m_saver->OnAutosaveResult(event);
}

bool ConversationController::WriteRecoveryCopy(const std::string& target) {
    ChatHistory* h = History();
    if (!h)
        return false;
    m_saver->Worker().WaitUntilIdle();
    if (m_cb.flushStreamedText)
        m_cb.flushStreamedText();
    if (m_s.modelSwitcher)
        h->m_modelSelection = m_s.modelSwitcher->ModelSelectionForSave();
    ConversationSnapshot snapshot;
    if (!h->BuildSaveSnapshot("", m_saver->ModelsOfSave(), snapshot, true))
        return false;
    // The copy keeps the file name but writes no title sidecar into the open chat's folder.
    snapshot.path = target;
    snapshot.titleFilePath.clear();
    return WriteConversationFile(snapshot, true);
}

int ConversationController::RecoveryMessage(const wxString& text, const wxString& caption, long style) {
    if (m_dialogs.message)
        return m_dialogs.message(text, caption, style);
    return CwMessageBox(text, caption, style, m_s.frame);
}

bool ConversationController::RescueUnsavedConversation() {
    ChatHistory* h = History();
    if (!h)
        return false;
    Poco::Logger* logger = LoggerOf(m_s.appState);
    const std::string path = h->m_filePath;
    const std::string turn = " (last message: \"" + FirstLineOfLastTurn(*h) + "\")";
    // The settings' folder is often on another disk than the data folder, and it is where a
    // user looks for the program's own files.
    const std::string copy =
        JoinPath(ParentDirectory(GetSettingsFilePath()), "Coralwing-recovered-" + FileNameOf(path));
    std::string text;
    bool written = false;
    if (!path.empty() && WriteRecoveryCopy(copy)) {
        text = "Conversation could not be saved in place: " + path + "; a recovery copy was written: " + copy + turn;
        LogWarning(logger, text);
        written = true;
    } else {
        text = "Conversation could not be saved: " + (path.empty() ? std::string("(no file yet)") : path) + turn;
        LogError(logger, text);
    }
    // The log may be on the full disk too.
    std::fprintf(stderr, "Coralwing: %s\n", text.c_str());
    std::fflush(stderr);
    return written;
}

bool ConversationController::WriteBeforeExit() {
    if (SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}))
        return true;
    return RescueUnsavedConversation();
}

bool ConversationController::ShowSaveFailureRecovery(bool interactive) {
    if (m_recoveryDialogOpen)
        return false;
    m_recoveryDialogOpen = true;
    struct Reset {
        bool& flag;
        ~Reset() { flag = false; }
    } reset{m_recoveryDialogOpen};

    if (SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}))
        return true;
    for (;;) {
        if (!interactive)
            return RescueUnsavedConversation();
        int choice = wxID_CANCEL;
        if (m_dialogs.recovery) {
            choice = m_dialogs.recovery();
        } else {
            // wx's own dialog: a signal's close ends it as it ends any modal one (GTK's runs
            // a loop of its own that nothing ends, and the window went under it).
            wxGenericMessageDialog dialog(
                m_s.frame,
                "The conversation could not be saved. It is still open in memory.\n\nRetry after fixing the "
                "disk or "
                "file access problem, or save a recovery copy in another folder. Save Elsewhere keeps the "
                "original "
                "filename so the copy can still find this conversation's existing workspace and attachments.",
                "Conversation Not Saved", wxYES_NO | wxCANCEL | wxICON_WARNING);
            dialog.SetYesNoCancelLabels("Retry", "Save Elsewhere...", "Keep Chat Open");
            choice = CwShowModal(dialog);
        }
        if (choice == wxID_NO) {
            wxString folder;
            if (m_dialogs.folder) {
                folder = m_dialogs.folder("Choose a folder for the recovery conversation");
            } else {
                wxDirDialog dialog(m_s.frame, "Choose a folder for the recovery conversation", wxEmptyString,
                                   wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
                if (CwShowModal(dialog) == wxID_OK)
                    folder = dialog.GetPath();
            }
            if (folder.empty())
                return false;
            ChatHistory* h = History();
            const std::string target =
                JoinPath(WxStringToUtf8(folder), FileNameOf(h ? h->m_filePath : std::string()));
            if (wxWindow* other = OtherHolder(target)) {
                RequestAttention(other);
                RecoveryMessage("That conversation is open in another window. Choose another folder.",
                                "Conversation In Use", wxOK | wxICON_WARNING);
            } else {
                if (FileExists(target) &&
                    RecoveryMessage("Replace the existing conversation in this folder?", "Replace Conversation",
                                    wxYES_NO | wxNO_DEFAULT | wxICON_WARNING) != wxYES)
                    return false;
                if (WriteRecoveryCopy(target))
                    return true;
                RecoveryMessage("The recovery copy could not be saved. Your conversation is still open.",
                                "Save Failed", wxOK | wxICON_ERROR);
            }
        } else if (choice != wxID_YES) {
            return false;
        }
        if (SaveCurrentConversation({.durable = true, .stampUpdatedAt = true}))
            return true;
    }
}

void ConversationController::SaveConversationAs() {
    ChatHistory* h = History();
    if (!h || !IsWorthSaving(*h))
        return;
    m_saver->Worker().WaitUntilIdle();
    const std::string model = m_s.modelSwitcher ? m_s.modelSwitcher->EffectiveModelId() : std::string();
    const auto selectModel = [&] {
        if (m_s.modelSwitcher)
            h->m_modelSelection = m_s.modelSwitcher->ModelSelectionForSave();
    };
    if (!h->m_filePath.empty()) {
        EnsureConversationFolder(h->m_filePath, h->GetTitle());
        selectModel();
        if (h->SaveToPath("", model) && m_s.display)
            m_s.display->AppendSystemMessage("Conversation saved.");
        return;
    }
    const wxString folder = wxString::FromUTF8(GetConversationsDir());
    const wxString name = wxString::FromUTF8(SaveAsFileName(h->DeriveTitle()));
    const wxString wildcard = "JSON files (*.json)|*.json";
    wxString chosen;
    if (m_dialogs.file) {
        chosen = m_dialogs.file("Save Conversation", folder, name, wildcard, true);
    } else {
        wxFileDialog dialog(m_s.frame, "Save Conversation", folder, name, wildcard,
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        if (CwShowModal(dialog) == wxID_OK)
            chosen = dialog.GetPath();
    }
    if (chosen.empty())
        return;
    const std::string path = WxStringToUtf8(chosen);
    if (RaiseHolder(path)) {
        Message(
            "That conversation is open in another window.\nClose it there first, or choose a different name.",
            "Conversation In Use", wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    EnsureConversationFolder(path, h->GetTitle());
    selectModel();
    if (!h->SaveToPath(path, model)) {
        Message("Failed to save conversation", "Error", wxOK | wxICON_ERROR, nullptr);
        return;
    }
    AppContext* c = m_s.context;
    RememberPathKey(c->windowConversationKeys, m_s.frame, path);
    if (h->m_trustAllTools) {
        const std::string key = NormalizePathKey(path);
        if (!key.empty())
            c->allowAlwaysConversations.insert(key);
    }
    for (const std::string& granted : h->m_grantedFolders)
        RememberGrantedFolder(c->grantedFoldersByConversation, path, granted);
    RememberChosenToolCwd(c->chosenToolCwdByConversation, path, *h);
    UpdateWindowTitle();
    if (m_s.display)
        m_s.display->AppendSystemMessage("Conversation saved.");
}

// --- loading ---------------------------------------------------------------------------------

void ConversationController::SetStatusDot(bool ready) {
    if (!m_s.statusDot)
        return;
    m_s.statusDot->m_ready = ready;
    m_s.statusDot->Refresh();
}

void ConversationController::RecomputeStatusDot() {
    const ModelSwitcher* sw = m_s.modelSwitcher;
    const bool serviceReady = m_s.modelService && m_s.modelService->IsReady();
    const std::string current = m_s.modelService ? m_s.modelService->GetCurrentModel() : std::string();
    const bool ready = serviceReady && sw && !sw->IsSavedModelUnmatched() &&
                       (sw->Selection().empty() || SameModelId(sw->Selection(), current));
    SetStatusDot(ready);
}

// True when the conversation now waits for an explicit model choice.
bool ConversationController::RestoreModel(const std::string& saved, const std::string& path) {
    ModelSwitcher* sw = m_s.modelSwitcher;
    if (!sw)
        return false;
    Poco::Logger* logger = LoggerOf(m_s.appState);
    if (saved.empty()) {
        sw->ResetSelectionToActiveModel();
        RecomputeStatusDot();
        return false;
    }
    ChatHistory* h = History();
    if (sw->RestoreConversationModel(saved, h ? h->m_modelSelection : std::string())) {
        const std::string current = m_s.modelService ? m_s.modelService->GetCurrentModel() : std::string();
        const bool serviceReady = m_s.modelService && m_s.modelService->IsReady();
        if (sw->IsSavedModelUnmatched() ||
            (!sw->Selection().empty() && !SameModelId(sw->Selection(), current)) || !serviceReady) {
            SetStatusDot(false);
            return false;
        }
        sw->TakePendingModelPath();
        SetStatusDot(true);
        if (FileExists(saved) && m_s.modelService)
            m_s.modelService->RestoreSlotStateForConversation(m_s.frame, path);
        return false;
    }
    const bool local = !m_s.appState || m_s.appState->active_target.is_local;
    bool waiting = false;
    if (local) {
        sw->ResetSelectionToActiveModel();
        LogWarning(logger, "Conversation model could not be resolved: " + saved +
                               " \xE2\x80\x94 keeping current local model");
    } else {
        sw->MarkSavedModelUnmatched(saved);
        waiting = true;
        LogWarning(logger, "Conversation model could not be resolved: " + saved +
                               " \xE2\x80\x94 waiting for an explicit model selection");
    }
    RecomputeStatusDot();
    return waiting;
}

bool ConversationController::LoadConversation(const std::string& path) {
    if (Busy())
        return false;
    if (RaiseHolder(path)) {
        // Raising may not show on every desktop; this window says where the chat is.
        if (m_s.display)
            m_s.display->AppendSystemMessage(
                "That conversation is open in another Coralwing window. Continue it there.");
        return false;
    }
    if (!ShowSaveFailureRecovery(true))
        return false;
    ChatHistory* leaving = History();
    if (m_s.modelService && leaving)
        m_s.modelService->SaveSlotStateForConversation(m_s.frame, leaving->m_filePath);

    ++m_readGeneration; // a read still on its way is for a chat no longer wanted
    m_reading = false;
    std::error_code sizeError;
    const uintmax_t bytes = std::filesystem::file_size(std::filesystem::u8path(path), sizeError);
    if (!sizeError && bytes >= m_backgroundReadBytes && ReadInBackground(path))
        return true;
    auto loaded = std::make_unique<ChatHistory>();
    std::vector<std::string> models;
    const bool read = loaded->LoadFromFile(path, models);
    return OpenLoaded(path, std::move(loaded), models, read);
}


bool ConversationController::ReadInBackground(const std::string& path) {
    try {
        std::thread([path, generation = m_readGeneration, frame = m_s.frame, alive = m_s.alive,
                     inFlight = InFlightWorkRegistry::Instance().Take()] {
            auto read = std::make_shared<ReadConversation>();
            read->path = path;
            read->generation = generation;
            read->history = std::make_unique<ChatHistory>();
            try {
                read->ok = read->history->LoadFromFile(path, read->models);
            } catch (...) {
                read->ok = false;
            }
            auto* event = new wxThreadEvent(EVT_CONVERSATION_READ);
            event->SetPayload(read);
            read.reset();
            PostEventIfAlive(frame, alive, event);
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    m_reading = true;
    return true;
}

void ConversationController::OnConversationRead(wxThreadEvent& event) {
    auto read = event.GetPayload<std::shared_ptr<ReadConversation>>();
    if (!read || read->generation != m_readGeneration || !m_reading)
        return; // another chat was asked for meanwhile
    m_reading = false;
    // The window may have moved on while the file was read: a reply started, or another
    // window opened the chat; the chat being left is saved again when it changed.
    if (Busy() || RaiseHolder(read->path) || !ShowSaveFailureRecovery(true)) {
        LogInfo(LoggerOf(m_s.appState), "Conversation not opened, the window moved on: " + read->path);
        return;
    }
    OpenLoaded(read->path, std::move(read->history), read->models, read->ok);
}

bool ConversationController::OpenLoaded(const std::string& path, std::unique_ptr<ChatHistory> loaded,
                                        const std::vector<std::string>& models, bool read) {
    if (!read) {
        Message("Failed to load conversation file. The current conversation is still open.", "Load Failed",
                wxOK | wxICON_ERROR, m_s.frame);
        // A file deleted or changed elsewhere leaves no stale row behind.
        if (m_s.sidebar) {
            m_s.sidebar->InvalidateCachedMetadata({path});
            if (SidebarShown())
                RefreshSidebar(History() ? History()->m_filePath : std::string());
        }
        return false;
    }
    if (m_cb.resetTransientState)
        m_cb.resetTransientState();
    *m_s.history = std::move(loaded);
    if (m_s.historySlot)
        *m_s.historySlot = m_s.history->get();
    ChatHistory* h = History();

    AppContext* c = m_s.context;
    RememberPathKey(c->windowConversationKeys, m_s.frame, h->m_filePath);
    const std::string key = NormalizePathKey(h->m_filePath);
    if (!key.empty() && c->allowAlwaysConversations.count(key))
        h->m_trustAllTools = true;
    if (auto it = c->grantedFoldersByConversation.find(key);
        !key.empty() && it != c->grantedFoldersByConversation.end())
        for (const std::string& folder : it->second)
            h->GrantFolderAccess(folder);
    RestoreChosenToolCwd(c->chosenToolCwdByConversation, *h);

    const std::string savedModel = models.empty() ? std::string() : models.front();
    const bool waiting = RestoreModel(savedModel, h->m_filePath);
    if (m_s.modelSwitcher)
        m_s.modelSwitcher->RefreshModelPill();
    {
        ReplayBatch batch(m_s.display);
        if (m_s.display)
            m_s.display->Clear();
        if (m_steps) {
            m_steps->then = nullptr; // the chat being left was still being written
            EndReplaySteps();
        }
        if (m_s.attachments)
            m_s.attachments->Clear();
        // A long conversation is written in steps, the window's events between them.
        if (m_s.display && h->EstimatePromptBytes() >= m_stepwiseBytes)
            StartReplaySteps();
        else
            ReplayConversation();
    }
    if (waiting && m_s.display) {
        auto notice = [display = m_s.display, savedModel] {
            display->AppendSystemMessage("This chat was saved with " + savedModel +
                                         ", which doesn't match a single AI connection. Pick a model from the "
                                         "model menu before sending.");
        };
        if (m_steps && !m_steps->endShown)
            m_steps->then = notice;
        else
            notice();
    }
    UpdateWindowTitle();
    if (m_s.sidebar)
        m_s.sidebar->OpenedChat(h->m_filePath);
    if (SidebarShown())
        RefreshSidebar(h->m_filePath);
    LogInfo(LoggerOf(m_s.appState), "Loaded conversation: " + h->m_title);
    return true;
}

void ConversationController::OpenConversationFile() {
    if (Busy())
        return;
    const wxString folder = wxString::FromUTF8(GetConversationsDir());
    // GTK's "*.*" skips names without a dot; "*" lists every file.
    const wxString wildcard = "JSON files (*.json)|*.json|All files (*)|*";
    wxString chosen;
    if (m_dialogs.file) {
        chosen = m_dialogs.file("Open Conversation", folder, wxEmptyString, wildcard, false);
    } else {
        wxFileDialog dialog(m_s.frame, "Open Conversation", folder, wxEmptyString, wildcard,
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST);
        if (CwShowModal(dialog) == wxID_OK)
            chosen = dialog.GetPath();
    }
    if (!chosen.empty())
        LoadConversation(WxStringToUtf8(chosen));
}

void ConversationController::ReplayConversation() {
    ChatHistory* h = History();
    ChatDisplay* display = m_s.display;
    if (!h || !display)
        return;
    ReplayContext context;
    context.chatFolder = h->m_filePath.empty() ? std::string() : ResolveConversationFolder(h->m_filePath);
    context.conversationsFolder = GetConversationsDir();
    context.savedModelText = m_s.modelSwitcher ? m_s.modelSwitcher->SavedModel() : std::string();
    context.modelSetting = m_s.appState ? m_s.appState->model : std::string();
    context.logger = LoggerOf(m_s.appState);
    const wxColour assistant = m_s.appState ? m_s.appState->theme.assistant_accent : wxColour(0, 0, 0);
    for (const ReplayItem& item : BuildReplayItems(*h, context))
        WriteReplayItem(display, item, assistant);
}


void ConversationController::StartReplaySteps() {
    ChatHistory* h = History();
    auto steps = std::make_unique<ReplaySteps>();
    steps->context.chatFolder = h->m_filePath.empty() ? std::string() : ResolveConversationFolder(h->m_filePath);
    steps->context.conversationsFolder = GetConversationsDir();
    steps->context.savedModelText = m_s.modelSwitcher ? m_s.modelSwitcher->SavedModel() : std::string();
    steps->context.modelSetting = m_s.appState ? m_s.appState->model : std::string();
    steps->context.logger = LoggerOf(m_s.appState);
    steps->colour = m_s.appState ? m_s.appState->theme.assistant_accent : wxColour(0, 0, 0);
    steps->clearCount = m_s.display->ClearCount();
    steps->target = m_s.display;
    steps->writtenAt = m_s.display->ClientSize();
    steps->endMessage = h->m_messages.size();
    size_t endBytes = 0;
    size_t from = h->m_messages.size();
    // Without a hidden writer the whole chat is the end part, written from the top.
    if (!m_s.display->CanWriteEarlier()) from = 0;
    while (from > 0 && (from == h->m_messages.size() || endBytes < kReplayEndBytes)) {
        --from;
        const ChatMessage& m = h->m_messages[from];
        if (!m.isNull()) endBytes += ContentBytes(*m);
    }
    steps->endFrom = from;
    steps->message = from;
    if (!m_stepTimer) {
        // The controller's own, so that the last step may end the replay from inside it.
        auto timer = std::make_unique<StepTimer>();
        timer->step = [this] {
            if (!m_steps) return;
            if (RunReplayStep(m_stepMs))
                m_stepTimer->StartOnce(1);
            else
                EndReplaySteps();
        };
        m_stepTimer = std::move(timer);
    }
    // The end part is one batch: laid out once, from its end, when it is all written.
    m_s.display->BeginReplayBatch();
    m_steps = std::move(steps);
    // Any other writer (a notice, a command's answer, a late tool result) has the end part
    // written first, so that its text goes below the chat's end, not inside it.
    m_s.display->SetBeforeWrite([this, alive = std::weak_ptr<int>(m_lifetime)] {
        if (!alive.expired() && m_steps && !m_writingStep)
            FinishReplay();
    });
    if (RunReplayStep(m_stepMs))
        m_stepTimer->StartOnce(1);
    else
        EndReplaySteps();
}

bool ConversationController::RunReplayStep(long budgetMs) {
    ChatHistory* h = History();
    ChatDisplay* display = m_s.display;
    if (!m_steps || !h || !display || display->ClearCount() != m_steps->clearCount) {
        if (m_steps) m_steps->then = nullptr; // another conversation or a redraw took over
        return false;
    }
    ReplaySteps& s = *m_steps;
    m_writingStep = true;
    struct WritingStep {
        bool& flag;
        ~WritingStep() { flag = false; }
    } writing{m_writingStep};
    using Ms = std::chrono::duration<double, std::milli>;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const double spent = Ms(std::chrono::steady_clock::now() - start).count();
        if (budgetMs >= 0 && spent >= double(budgetMs))
            return true;
        ChatDisplay* target = s.target;
        if (s.inReply) {
            if (s.piece < s.pieces.size()) {
                ThinkPiece& piece = s.pieces[s.piece];
                size_t most = kReplayPartBytes;
                if (budgetMs >= 0 && s.msPerByte > 0)
                    most = std::clamp(size_t((double(budgetMs) - spent) / s.msPerByte), kReplayLeastPartBytes,
                                      kReplayPartBytes);
                const size_t end = ReplayPartEnd(piece.text, s.offset, most);
                const auto wrote = std::chrono::steady_clock::now();
                target->AppendReplayedPiece(piece.reasoning, piece.text.substr(s.offset, end - s.offset), s.colour,
                                            s.offset > 0);
                const double took = Ms(std::chrono::steady_clock::now() - wrote).count();
                if (end - s.offset >= kReplayLeastPartBytes) {
                    const double rate = took / double(end - s.offset);
                    // The slower of the last part and a running mean: a costly run of text
                    // (long code blocks) shortens the next parts at once.
                    s.msPerByte = s.msPerByte > 0 ? std::max(rate, 0.5 * (s.msPerByte + rate)) : rate;
                }
                s.offset = end;
                if (end >= piece.text.size()) {
                    std::string().swap(piece.text);
                    ++s.piece;
                    s.offset = 0;
                }
                continue;
            }
            if (s.head) target->EndReplayedReplyHead(s.colour);
            else target->EndReplayedReply(!s.pieces.empty(), s.colour);
            s.pieces.clear();
            s.inReply = false;
            s.head = false;
            ++s.item;
            continue;
        }
        if (s.item < s.items.size()) {
            ReplayItem& item = s.items[s.item];
            if (item.kind == ReplayItem::Kind::Assistant) {
                const bool cutReply = s.itemsOf == s.endFrom && s.item == 0;
                if (cutReply && !s.endShown && item.text.size() >= kReplayCutBytes) {
                    // The end part starts in this reply: only its last blocks go in now.
                    std::vector<ThinkPiece> pieces = SplitCompleteReply(item.text);
                    size_t cut = 0;
                    if (!pieces.empty() && !pieces.back().reasoning && pieces.back().text.size() >= kReplayCutBytes) {
                        const std::string& last = pieces.back().text;
                        cut = cw_markdown::BlockBoundaryBefore(last, last.size() - kReplayEndBytes, kReplayCutReach);
                    }
                    if (cut > 0 && display->CanWriteEarlier()) {
                        s.cut = true;
                        s.cutPiece = pieces.size() - 1;
                        s.cutAt = cut;
                        target->ContinueReplayedReply(s.colour);
                        s.pieces.clear();
                        s.pieces.push_back({false, pieces.back().text.substr(cut)});
                    } else {
                        s.pieces = target->BeginReplayedReply(item.label, item.text, s.colour);
                    }
                } else {
                    s.pieces = target->BeginReplayedReply(item.label, item.text, s.colour);
                    if (cutReply && s.endShown && s.cut) {
                        // The head of the reply whose tail the end part wrote.
                        s.pieces.resize(std::min(s.pieces.size(), s.cutPiece + 1));
                        if (s.pieces.size() == s.cutPiece + 1) s.pieces.back().text.resize(s.cutAt);
                        s.head = true;
                    }
                }
                std::string().swap(item.text);
                s.piece = 0;
                s.offset = 0;
                s.inReply = true;
                continue;
            }
            WriteReplayItem(target, item, s.colour);
            ++s.item;
            continue;
        }
        if (s.message < s.endMessage) {
            s.items = BuildReplayItems(*h, s.context, s.message, s.message + 1);
            s.itemsOf = s.message;
            s.item = 0;
            // What follows the cut reply's head (its images) was written in the end part.
            if (s.endShown && s.cut && s.message == s.endFrom && !s.items.empty()) s.items.resize(1);
            ++s.message;
            continue;
        }
        if (!s.endShown) {
            // The end is written: shown now, and the messages above it are written apart.
            s.endShown = true;
            display->EndReplayBatch();
            if (s.then) std::exchange(s.then, nullptr)();
            if (s.endFrom == 0 && !s.cut) return false;
            s.earlier = display->Earlier(s.writtenAt);
            if (!s.earlier) return false;
            s.target = &display->WriterOf(*s.earlier);
            s.target->BeginReplayBatch();
            display->SetEarlierPending(true);
            s.message = 0;
            s.endMessage = s.cut ? s.endFrom + 1 : s.endFrom;
            s.items.clear();
            s.item = 0;
            return budgetMs >= 0; // the window shows the end before the rest goes on
        }
        return false;
    }
}

void ConversationController::EndReplaySteps() {
    std::unique_ptr<ReplaySteps> steps = std::move(m_steps);
    if (!steps)
        return;
    m_stepTimer->Stop();
    ChatDisplay* display = m_s.display;
    if (display)
        display->SetBeforeWrite(nullptr);
    const bool current = display && display->ClearCount() == steps->clearCount;
    if (!steps->endShown) {
        if (display)
            display->EndReplayBatch();
        if (current && steps->then)
            steps->then();
        return;
    }
    if (current && steps->earlier && steps->message >= steps->endMessage)
        display->PrependTranscript(*steps->earlier);
    else if (current)
        display->SetEarlierPending(false);
}

void ConversationController::FinishReplay() {
    // Only the end part: what is written next goes below it, the rest still goes above.
    while (m_steps && !m_steps->endShown && RunReplayStep(-1)) {
    }
    if (m_steps && (!m_steps->endShown || !m_steps->earlier))
        EndReplaySteps();
}

void ConversationController::RedrawConversation() {
    if (m_s.display)
        m_s.display->Redraw([this] { ReplayConversation(); });
}

void ConversationController::UpdateWindowTitle() {
    ChatHistory* h = History();
    std::string title = h ? ConversationWindowTitle(*h) : std::string("Coralwing");
    if (m_saver && m_saver->IsUnsaved())
        title += " (not saved)";
    if (m_s.frame)
        m_s.frame->SetTitle(wxString::FromUTF8(title));
    if (m_cb.refreshConversationStatus)
        m_cb.refreshConversationStatus();
}

// --- file operations -------------------------------------------------------------------------

void ConversationController::RenameConversation(const std::string& path) {
    if (path.empty())
        return;
    if (Busy()) {
        Message("Stop the current response before renaming a conversation.", "Response in Progress",
                wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    ChatHistory* h = History();
    const bool isCurrent = h && !h->m_filePath.empty() && h->m_filePath == path;
    if (!isCurrent && OtherHolder(path)) {
        Message("That conversation is open in another Coralwing window. Rename it from that window instead.",
                "Conversation In Use", wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    std::string current;
    if (isCurrent) {
        current = h->m_title;
    } else if (!ReadConversationTitle(path, current)) {
        Message("The conversation could not be opened for renaming.", "Rename Conversation",
                wxOK | wxICON_WARNING, m_s.frame);
        return;
    }
    wxString entered;
    bool ok = false;
    if (m_dialogs.textEntry) {
        ok = m_dialogs.textEntry("Rename Conversation",
                                 "Enter a new conversation title:", wxString::FromUTF8(current), entered);
    } else {
        const ThemeData theme = m_s.appState ? m_s.appState->theme : ThemeData();
        CwThemedTextEntryDialog dialog(m_s.frame, theme, "Rename Conversation",
                                       "Enter a new conversation title:", "OK");
        dialog.SetValue(wxString::FromUTF8(current));
        ok = CwShowModal(dialog) == wxID_OK;
        if (ok)
            entered = dialog.GetValue();
    }
    if (!ok)
        return;
    const std::string title = NormalizeRenameTitle(entered);
    if (title.empty()) {
        Message("The conversation title cannot be empty.", "Rename Conversation", wxOK | wxICON_INFORMATION,
                m_s.frame);
        return;
    }
    if (title == current)
        return;
    if (isCurrent) {
        if (h->m_title != title) {
            h->m_title = title;
            h->MarkDirty(false);
        }
        SaveCurrentConversation({.durable = true});
        UpdateWindowTitle();
    } else if (!WriteConversationTitle(path, title)) {
        Message("The new title could not be saved.", "Rename Conversation", wxOK | wxICON_WARNING, m_s.frame);
        return;
    }
    if (SidebarShown()) {
        m_s.sidebar->InvalidateCachedMetadata({path});
        RefreshSidebar(h ? h->m_filePath : std::string());
    }
    if (m_s.sidebar)
        m_s.sidebar->TellOtherSidebars({path});
}

void ConversationController::SetConversationsPinned(const std::vector<std::string>& paths, bool pinned) {
    SetConversationsFlag(paths, true, pinned);
}

void ConversationController::SetConversationsArchived(const std::vector<std::string>& paths, bool archived) {
    SetConversationsFlag(paths, false, archived);
}

void ConversationController::SetConversationsFlag(const std::vector<std::string>& paths, bool pin,
                                                  bool value) {
    if (paths.empty())
        return;
    const ConversationFlag flag = pin ? ConversationFlag::Pinned : ConversationFlag::Archived;
    if (Busy()) {
        Message(pin ? "Stop the current response before changing pinned conversations."
                    : "Stop the current response before archiving conversations.",
                "Response in Progress", wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    ChatHistory* h = History();
    const std::string current = h ? h->m_filePath : std::string();
    const FlagEditCounts counts = ApplyConversationFlag(
        paths, current, [this](const std::string& p) { return OtherHolder(p) != nullptr; },
        [&]() {
            bool& field = pin ? h->m_pinned : h->m_archived;
            if (field == value)
                return FlagEditOutcome::Unchanged;
            field = value;
            h->MarkDirty(false);
            // The edit stays in memory either way; a failed write is logged and counted.
            return SaveCurrentConversation({.durable = true}) ? FlagEditOutcome::Updated
                                                              : FlagEditOutcome::Skipped;
        },
        flag, value);
    if (SidebarShown()) {
        m_s.sidebar->InvalidateCachedMetadata(paths);
        RefreshSidebar(current);
    }
    if (m_s.sidebar && counts.updated > 0)
        m_s.sidebar->TellOtherSidebars(paths);
    const std::string summary = FlagEditSummaryText(counts);
    if (!summary.empty())
        Message(wxString::FromUTF8(summary), wxString::FromUTF8(FlagEditCaption(flag, value)),
                wxOK | wxICON_WARNING, m_s.frame);
}

void ConversationController::DeleteConversations(const std::vector<std::string>& paths) {
    if (paths.empty())
        return;
    if (Busy()) {
        Message("Stop the current response before deleting conversations.", "Response in Progress",
                wxOK | wxICON_INFORMATION, m_s.frame);
        return;
    }
    std::vector<std::string> targets;
    size_t skipped = 0;
    for (const std::string& p : paths) {
        if (OtherHolder(p))
            ++skipped;
        else
            targets.push_back(p);
    }
    if (skipped > 0 && m_s.display)
        m_s.display->AppendSystemMessage(DeleteSkippedText(skipped));
    if (targets.empty())
        return;
    if (Message(wxString::FromUTF8(DeleteConfirmationText(targets.size())), "Delete Conversation",
                wxYES_NO | wxICON_WARNING, m_s.frame) != wxYES)
        return;
    std::vector<std::string> still;
    size_t dropped = 0;
    for (const std::string& p : targets) {
        if (OtherHolder(p))
            ++dropped;
        else
            still.push_back(p);
    }
    if (dropped > 0 && m_s.display)
        m_s.display->AppendSystemMessage(DeleteOpenedMeanwhileText(dropped));
    const size_t targetCount = still.size();
    if (still.empty())
        return;

    m_saver->Worker().WaitUntilIdle();
    std::vector<ConversationRemovalRecord> records;
    size_t removed = 0;
    bool currentGone = false;
    for (const std::string& p : still) {
        {
            wxLogNull quiet;
            if (!wxRemoveFile(wxString::FromUTF8(p)))
                continue;
        }
        records.push_back(MakeRemovalRecord(p));
        ForgetConversationFolder(p);
        ChatHistory* h = History();
        if (!currentGone && h && !h->m_filePath.empty() && h->m_filePath == p) {
            currentGone = true;
            h->Clear();
            if (m_s.display)
                m_s.display->Clear();
            if (m_s.attachments)
                m_s.attachments->Clear();
            if (m_cb.resetTransientState)
                m_cb.resetTransientState();
            UpdateWindowTitle();
        }
        ++removed;
    }
    if (removed > 0 && m_s.sidebar) {
        m_s.sidebar->ClearSelection();
        if (SidebarShown())
            RefreshSidebar(History() ? History()->m_filePath : std::string());
        std::vector<std::string> gone;
        for (const ConversationRemovalRecord& record : records)
            gone.push_back(record.path);
        m_s.sidebar->TellOtherSidebars(gone);
    }
    {
        wxBusyCursor busy;
        for (const ConversationRemovalRecord& record : records)
            RemoveConversationFolders(record, LoggerOf(m_s.appState)); // logs the deletion
    }
    if (removed < targetCount)
        Message(wxString::FromUTF8(DeleteFailedText(targetCount - removed, targetCount)), "Error",
                wxOK | wxICON_ERROR, nullptr);
}

void ConversationController::ExportConversation(const std::string& path, bool withMetrics) {
    ConversationExportSite site;
    site.parent = m_s.frame;
    site.chatHistory = m_s.historySlot;
    site.chatDisplay = m_s.display;
    if (m_s.modelSwitcher) {
        ModelSwitcher* switcher = m_s.modelSwitcher;
        site.effectiveModelId = [switcher] { return switcher->EffectiveModelId(); };
    }
    site.isBusy = [this] { return Busy(); };
    RunConversationExport(site, path, withMetrics);
}
