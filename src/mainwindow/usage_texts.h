// The texts behind the context meter's tooltip and the context statistics popup: number
// formats, the one-line speed summary of a reply, the reader of a conversation's
// turn_stats.tsv, the model label of a reply and the popup's content (HudModel) built from
// a snapshot of the window's context state. Pure functions; any thread.
//
// The prewarm's stable prompt prefix and its fingerprint are CutStablePrefix and
// PrewarmKey (send_road_logic.h).
#pragma once

#include "mainwindow/turn_stats.h"
#include "transport/chat_events.h"

#include <cstdint>
#include <string>
#include <vector>

// The separator between the parts of a statistics line.
inline constexpr char kStatDot[] = " · ";

// Tones of the popup: 0 normal, 1 muted, 2 warning, 3 critical, 4 accent.
enum HudTone {
    kHudToneNormal = 0,
    kHudToneMuted = 1,
    kHudToneWarning = 2,
    kHudToneCritical = 3,
    kHudToneAccent = 4
};

struct HudRow {
    std::string label; // empty: a row of its value alone
    std::string value;
    double bar = -1.0; // fill fraction of a small bar; -1 = none
    int tone = kHudToneNormal;
};

struct HudSection {
    std::string title;
    std::string subtitle;
    double fill = -1.0; // fill fraction of the section bar; -1 = none
    int tone = kHudToneNormal;
    std::vector<HudRow> rows;
    double marker = -1.0; // where the bar carries a mark; -1 = none
};

struct HudModel {
    std::vector<HudSection> sections;
    std::string copyText; // the Copy stats text: every section as plain text
};

// The window's context state when the popup is shown or refreshed.
struct ContextSnapshot {
    int64_t usedTokens = 0;
    int64_t windowTokens = 0;
    bool usedIsExact = false;
    bool usedHasEstimatedDraft = false;
    int64_t draftTokens = 0;
    double trimThreshold = 0.7;
    uint64_t totalBytes = 0;
    uint64_t systemPromptBytes = 0;
    uint64_t toolDefinitionBytes = 0;
    uint64_t userMessageBytes = 0;
    uint64_t modelReplyBytes = 0;
    uint64_t toolResultBytes = 0;
    int imageCount = 0;
    int trimmedCount = 0;
    int pendingTrimCount = 0;        // old tool results the estimated next request shortens
    int64_t serverPromptTokens = -1; // below 1: none
    ChatTurnStats lastTurn;
    std::vector<ChatTurnStats> turns; // the conversation's rows of turn_stats.tsv
};

// "?" below 0; decimal below 1000; "%.1fk" below 1,000,000; "%.2fM" from there.
std::string FormatTokenCount(int64_t n);
// "?" below 0; otherwise FormatThousands (runtime/prewarm.h): digits grouped by three with commas.
std::string FormatStatThousands(int64_t n);
// "50.0 tok/s · prompt 800 tok/s · first token 0.25 s · 3.00 s total · 120 out / 2.0k in (1.5k cached)";
// empty when nothing is known.
std::string FormatSpeedLine(const ChatTurnStats& stats);

// The cells of one line: split at tabs, carriage returns and line feeds dropped.
std::vector<std::string> SplitTabFields(const std::string& line);
// One data row read by the header's column names; false when the row holds nothing measured.
bool ParseTurnStatsRecord(const std::vector<std::string>& header, const std::string& line,
                          ChatTurnStats& out);
inline constexpr size_t kMaxParsedTurnStatsRows = 1000;
// Every data row of a turn_stats.tsv text (a later "time" line is a new header), at most
// the last 1000. Empty when the first line is not a header beginning with "time".
std::vector<ChatTurnStats> ParseTurnStatsText(const std::string& text);

// "Unknown (not recorded)", the model text (a local .gguf path shortened to its file's
// stem), and " (local)" or " (remote)" when known.
std::string ModelLabelFromStats(const ChatTurnStats& stats);

// The sections "Context", "Last reply" (when the last reply measured something) and
// "This chat" (more than one recorded reply), and their copy text.
HudModel BuildHudModel(const ContextSnapshot& snapshot);
