// What the endpoint editor decides without looking at a window: which preset a stored
// connection belongs to, the Reasoning entry of a dialect, the dialog's size on a display,
// and the first connection line and status of an opened dialog or a chosen preset. Pure;
// any thread.
#pragma once

#include <string>

// The lower-cased host of an address: no scheme, user, port, path, query or fragment; the
// brackets of an IPv6 literal dropped.
std::string HostOfUrl(const std::string& url);
// The preset a stored connection belongs to, from its address and authScheme
// (EndpointStore::AuthScheme as int; the ChatGPT scheme is decided by the caller).
int PresetKindForEndpoint(const std::string& baseUrl, int authScheme);
// 1 "openai", 2 "openrouter", 3 "template" (exact); 0 (Auto) for anything else.
int ReasoningChoiceIndex(const std::string& dialect);

// The label of the Advanced pane: the reasoning style (index of the Reasoning choice) and
// the tool-call mode, except for the ChatGPT plan.
std::string AdvancedPaneLabel(int preset, int reasoningIndex, bool xmlTools);

struct EditorSizes {
    int width = 0, height = 0, minWidth = 0, minHeight = 0;
};
// The wanted size (width x height) and minimum size, each held to nine tenths of the
// display's client area when that is known.
EditorSizes FitEditorToDisplay(int width, int height, int minWidth, int minHeight, bool displayKnown,
                               int displayWidth, int displayHeight);

// What the editor does right after it is shown or after a preset was chosen.
enum class EditorFirstAction { None, DeferredLoad, LocalScan, FocusKey };

// Connection-line tones: 0 normal, 1 success, 2 error.
struct EditorConnectionStep {
    std::string line;
    int tone = 0;
    EditorFirstAction action = EditorFirstAction::None;
};

// The first automatic step of a freshly built editor. canLoad: "No key" is selected or a key
// is at hand for the request.
EditorConnectionStep OpeningConnectionStep(bool isNew, int preset, bool chatGptReady, bool canLoad);
// The step after a preset was chosen; found: a stored connection of the preset's id was loaded.
// A local-server preset starts its scan on its own, so that row has no action here.
EditorConnectionStep PresetConnectionStep(bool found, int preset, bool chatGptReady, bool canLoad);
// The first status line of a freshly built editor.
std::string OpeningStatus(bool isNew, int preset);
// The status line after a connection was loaded into the editor.
std::string LoadedConnectionStatus(bool existing, int preset);
