/*
 * Decides presets, labels, sizes and first steps for an editor from plain values, with no state
 * held between calls. HostOfUrl is the base for telling services apart: hosts are compared after
 * it has reduced both addresses to the same form. The opening functions serve a freshly built
 * editor, while PresetConnectionStep and LoadedConnectionStatus serve later changes, and they
 * repeat some texts on purpose of the same situation. The step functions only name the action to
 * take; the caller has to carry it out.
 */
#include "connections/endpoint_editor_rules.h"

#include "app/text_utils.h"
#include "connections/provider_presets.h"

#include <algorithm>

std::string HostOfUrl(const std::string& url) {
    std::string h = url;
    const size_t scheme = h.find("://");
    if (h.size() > 2 && scheme != std::string::npos)
        h = h.substr(scheme + 3);
    const size_t end = h.find_first_of("/?#");
    if (end != std::string::npos)
        h.resize(end);
    const size_t at = h.find('@');
    if (at != std::string::npos)
        h = h.substr(at + 1);
    // An IPv6 literal contains colons itself, so it cannot be cut at the first one. "[::1]:8080"
    // gives "::1"; without a closing bracket, everything after the opening one is kept.
    if (!h.empty() && h[0] == '[') {
        const size_t close = h.find(']');
        h = close == std::string::npos ? h.substr(1) : h.substr(1, close - 1);
    } else {
        const size_t colon = h.find(':');
        if (colon != std::string::npos)
            h.resize(colon);
    }
    return ToLowerAscii(h);
}

int PresetKindForEndpoint(const std::string& baseUrl, int authScheme) {
    const std::string h = HostOfUrl(baseUrl);
    // The known hosts are tested before the scheme, so a connection to them keeps its preset even
    // when it uses no key.
    if (h == HostOfUrl(OpenAiApiBaseUrl()))
        return kPresetOpenAi;
    if (h == HostOfUrl(OpenRouterApiBaseUrl()))
        return kPresetOpenRouter;
    if (authScheme != int(EndpointStore::AuthScheme::None))
        return kPresetCustom;
    return (h == "127.0.0.1" || h == "localhost" || h == "::1") ? kPresetLocal : kPresetCustom;
}

// The numbers must match the dialect table in EndpointFromFields, which turns them back into text.
// An unknown dialect gives 0, and there 0 keeps the dialect the editor was opened with.
int ReasoningChoiceIndex(const std::string& dialect) {
    if (dialect == "openai")
        return 1;
    if (dialect == "openrouter")
        return 2;
    if (dialect == "template")
        return 3;
    return 0;
}

std::string AdvancedPaneLabel(int preset, int reasoningIndex, bool xmlTools) {
    std::string label = "Advanced";
    if (preset == kPresetChatGpt)
        return label;
    static const char* const kStyles[] = {"auto reasoning", "OpenAI reasoning", "OpenRouter reasoning",
                                          "template reasoning"};
    // An index outside 1 to 3 reads as auto. Index 1 with XML tools gives "OpenAI reasoning, XML
    // tools" after the separator.
    label.append("  \xC2\xB7  ")
        .append(kStyles[reasoningIndex >= 1 && reasoningIndex <= 3 ? reasoningIndex : 0]);
    if (xmlTools)
        label.append(", XML tools");
    return label;
}

EditorSizes FitEditorToDisplay(int width, int height, int minWidth, int minHeight, bool displayKnown,
                               int displayWidth, int displayHeight) {
    EditorSizes s{width, height, 0, 0};
    if (displayKnown) {
        // Multiplying before dividing matters in integers, as 9 / 10 alone would be 0. On a 1024 x
        // 768 display, a wanted 1000 x 800 becomes 921 x 691.
        s.width = std::min(s.width, displayWidth * 9 / 10);
        s.height = std::min(s.height, displayHeight * 9 / 10);
    }
    // Taken from the already reduced size, so the minimum never exceeds it: with a height of 691,
    // a minimum of 700 drops to 691.
    s.minWidth = std::min(minWidth, s.width);
    s.minHeight = std::min(minHeight, s.height);
    return s;
}

namespace {

const char* const kNoSavedKey = "No saved key for this connection. Paste one on the left.";

} // namespace

EditorConnectionStep OpeningConnectionStep(bool isNew, int preset, bool chatGptReady, bool canLoad) {
    using A = EditorFirstAction;
    // A saved connection loads by itself or says in the error tone what is missing. A new one has
    // nothing to load yet, so it scans, waits for a sign-in or focuses the key.
    if (!isNew) {
        if (preset == kPresetChatGpt) {
            if (chatGptReady)
                return {"Loading your ChatGPT models...", 0, A::DeferredLoad};
            return {WithCross("Not signed in to ChatGPT. Sign in on the left."), 2, A::None};
        }
        if (canLoad)
            return {"Loading the model catalog...", 0, A::DeferredLoad};
        return {WithCross(kNoSavedKey), 2, A::None};
    }
    if (preset == kPresetLocal)
        return {"Models show up here once a server answers.", 0, A::LocalScan};
    if (preset == kPresetChatGpt)
        return {"Sign in to load your ChatGPT models.", 0, A::None};
    return {"Connect to load the model catalog.", 0, A::FocusKey};
}

EditorConnectionStep PresetConnectionStep(bool found, int preset, bool chatGptReady, bool canLoad) {
    using A = EditorFirstAction;
    // The presets that depend on canLoad; ChatGPT depends on chatGptReady instead, and a local
    // server on neither.
    const bool keyed = preset == kPresetOpenAi || preset == kPresetOpenRouter || preset == kPresetCustom;
    if (found && preset == kPresetChatGpt && chatGptReady)
        return {"Loading your ChatGPT models...", 0, A::DeferredLoad};
    if (found && keyed && canLoad)
        return {"Loading the model catalog...", 0, A::DeferredLoad};
    // Reached only when canLoad is false, because the case above has already returned. A found
    // ChatGPT connection that is not signed in goes on to the neutral sign-in line below.
    if (found && keyed)
        return {WithCross(kNoSavedKey), 2, A::None};
    if (preset == kPresetLocal)
        return {"Models show up here once a server answers.", 0, A::None};
    if (preset == kPresetChatGpt)
        return {"Sign in to load your ChatGPT models.", 0, A::None};
    return {"Connect to load the model catalog.", 0, A::None};
}

std::string OpeningStatus(bool isNew, int preset) {
    if (!isNew)
        return std::string();
    return preset == kPresetLocal ? "Pick a server, or type its address and press Connect."
                                  : "Connect to check the connection and load models.";
}

std::string LoadedConnectionStatus(bool existing, int preset) {
    // A stored connection gets the same text for every preset, so this test comes first.
    if (existing)
        return "Saved connection loaded. Your models are kept.";
    if (preset == kPresetChatGpt)
        return "Sign in with your ChatGPT account to load your models.";
    if (preset == kPresetLocal)
        return "Pick a server, or type its address and press Connect.";
    return "Connect to check the connection and load models.";
}
