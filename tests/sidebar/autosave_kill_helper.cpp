// Autosaves a conversation that grows by one message per save until it is killed. The
// kill test checks that whatever it left on disk is a whole file holding a prefix of the
// messages.
#include "conversation/chat_history.h"
#include "sidebar/conversation_autosave.h"

#include <wx/init.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2)
        return 2;
    wxInitializer init;
    ChatHistory history;
    history.m_filePath = argv[1];
    std::map<wxWindow*, std::string> openPaths;
    std::set<std::string> trusted;
    std::map<std::string, std::vector<std::string>> granted;
    std::map<std::string, std::string> chosen;
    ConversationSaveHooks hooks;
    hooks.history = [&history] { return &history; };
    hooks.effectiveModelId = [] { return std::string("model-a"); };
    ConversationSaver saver(nullptr, nullptr, {}, nullptr, openPaths, trusted, granted, chosen, hooks);
    for (int i = 0;; ++i) {
        // Long enough that a write takes a while and a kill lands inside one.
        history.AddUserMessage("m" + std::to_string(i) + " " + std::string(2000, 'x'), "", {});
        history.MarkDirty(true);
        saver.SaveCurrentConversation({.stampUpdatedAt = true});
        if (i == 0) {
            saver.Worker().WaitUntilIdle();
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}
