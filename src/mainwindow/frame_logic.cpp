/*
 * Small clamps and text helpers that keep no state, so each result depends on the arguments alone.
 */
#include "mainwindow/frame_logic.h"

#include <algorithm>

// Any negative setting gives 360, while 0 to 299 gives 300.
int ClampSidebarWidth(int setting) { return setting < 0 ? 360 : std::clamp(setting, 300, 600); }

int ClampAgentToolSteps(int setting) { return std::clamp(setting, 4, 60); }

int InputAreaHeightFromSetting(int setting) { return setting > 30 ? setting : 0; }

std::string ThinkingLevelWord(int level) {
    switch (level) {
    case 1: return "on";
    case 2: return "off";
    case 3: return "low";
    case 4: return "medium";
    case 5: return "high";
    default: return "auto";
    }
}

std::string ThinkingLevelTitle(int level) {
    std::string word = ThinkingLevelWord(level);
    // Plain ASCII arithmetic: it relies on every word starting with a lower-case letter.
    word[0] = static_cast<char>(word[0] - 'a' + 'A');
    return word;
}

std::string ThinkingLabelText(int level) { return "· " + ThinkingLevelTitle(level); }

std::string StripLeadingSendWhitespace(const std::string& text) {
    const size_t start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// Heights 40 and 30 give 5; a taller Send gives 0.
int SendButtonBottomPad(int attachHeight, int sendHeight) { return std::max(0, (attachHeight - sendHeight) / 2); }
