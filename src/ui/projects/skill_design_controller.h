// The Skill design session of one window: New Skill opens it in the current chat, the design
// block keeps the model in design mode, and a draft command sends one separate Draft Builder
// request whose reply becomes SKILL.md (and scripts/<name>.py). Any failure keeps the session
// open so the user can refine the design and ask again. GUI thread only; created and
// destroyed with its window, which owns everything it refers to.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

class AppState;
class ChatDisplay;
class ChatHistory;
class ChatRequestLauncher;
class ConversationController;
class ModelService;
class ModelSwitcher;

class SkillDesignController {
public:
    struct Callbacks {
        std::function<bool()> isBusy;
        std::function<bool()> isClosing;
        std::function<unsigned long()> nextRequestId; // increments the window's request counter
        std::function<void()> markGenerating;
        std::function<void(bool)> setBusy;
        std::function<void()> resetStreamBuffer;
        std::function<void()> invalidatePromptContext;
        std::function<void()> refreshProjectStrip;
    };
    struct Services {
        ChatHistory** history = nullptr; // the window's slot: followed across conversation switches
        ChatDisplay* display = nullptr;
        AppState* app = nullptr;
        ChatRequestLauncher* launcher = nullptr;
        ModelSwitcher* switcher = nullptr;
        ModelService* modelService = nullptr;
        ConversationController* conversations = nullptr;
    };

    explicit SkillDesignController(Services services);
    void SetCallbacks(Callbacks callbacks) { m_cb = std::move(callbacks); }

    // The New Skill entry: opens the session for the starter Skill just created at
    // contractPath, tells the user how the design works and refreshes the prompt and strip.
    void StartNewSkillDesign(const std::string& skillName, const std::string& contractPath);

    void BeginSkillDesign(const std::string& skillName, const std::string& contractPath);
    // Closes the session; a draft that is still running is dropped when its reply comes.
    void ResetSkillDesign();

    std::string BuildSkillDesignInstructions() const;
    std::string BuildSkillDesignTranscript() const;

    // A typed message while the session is open: a cancel or a draft request is handled here
    // (true); anything else is the caller's to send as an ordinary turn (false).
    bool HandleTypedReply(const std::string& typed);

    void StartSkillDrafting();
    void OnSkillDraftReady(const std::string& reply);
    void OnSkillDraftFailed(const std::string& error);
    // Stop pressed while the draft runs: the request is cancelled, the window leaves its busy
    // state and the session stays open.
    void OnSkillDraftStopped();

    bool IsActive() const { return m_active; }
    bool IsDrafting() const { return m_drafting; }
    const std::string& ContractPath() const { return m_contractPath; }
    // The request id of the running draft (0 before the first).
    unsigned long DraftRequestId() const { return m_draftRequestId; }

private:
    std::string ChatModelId() const;
    void ShowAssistantMessage(const std::string& text);
    void SaveConversation();
    void EndDraftRequest();

    Services m_services;
    Callbacks m_cb;
    bool m_active = false;
    bool m_drafting = false;
    std::string m_skillName;
    std::string m_contractPath;
    std::string m_helperScriptPath;
    std::string m_designBrief;
    size_t m_startIndex = 0;
    unsigned long m_draftRequestId = 0;
};
