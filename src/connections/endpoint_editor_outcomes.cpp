/*
 * Turns the state and results of background work into the texts, tones and flags an editor shows,
 * and builds the request for a connection test. Nothing is kept between calls: a result comes from
 * the arguments alone. A test passes through here twice, first when PrepareConnectionTest either
 * refuses or fills in a request, then when DescribeTestResult words the answer. A model-list fetch
 * ends in either the success line or the failure view, both worded from the same FetchContext. In
 * these functions the first matching case wins, so the order of the branches is part of the
 * behaviour.
 */
#include "connections/endpoint_editor_outcomes.h"

#include "app/ascii_text.h"
#include "app/base_url.h"
#include "connections/endpoint_editor_rules.h"
#include "connections/provider_presets.h"
#include "transport/transport_text.h"

#include <Poco/URI.h>

#include <cstdio>

namespace {

// Dividing by 1000.0 keeps the fraction, so 1234 ms gives "1.2 s". Even the largest int fits the
// buffer with room to spare.
std::string Seconds(int elapsedMs) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", elapsedMs / 1000.0);
    return text;
}

// The port of an address as Poco reads it (the scheme's default when none is written); 0
// when it is no URI.
int PortOf(const std::string& address) {
    try {
        // Poco throws on text it cannot parse, and the catch below turns that into 0, which
        // FetchSuccessLine reads as "leave the port out".
        return Poco::URI(address).getPort();
    } catch (...) {
        return 0;
    }
}

} // namespace

std::string MakeIdFromName(const std::string& name) {
    std::string id;
    // A gap is only remembered here and written when the next kept character arrives, which is why
    // a run gives one "_" and a trailing run gives none. "My  Server (2)" becomes "my_server_2". A
    // name without ASCII letters or digits gives an empty id.
    bool gap = false;
    for (unsigned char c : name) {
        if (!IsAsciiAlnum(c)) {
            gap = true;
            continue;
        }
        if (gap && !id.empty())
            id += '_';
        gap = false;
        id += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return id;
}

const EndpointStore::Endpoint* FindSavedLocalEndpoint(const std::vector<EndpointStore::Endpoint>& endpoints,
                                                      const std::string& baseUrl) {
    // Both addresses go through LoopbackUrlKey, so two spellings match when it gives them the same
    // key. The first match is returned as a pointer into the caller's vector, valid only while
    // that vector is left unchanged.
    const std::string key = LoopbackUrlKey(baseUrl);
    for (const auto& e : endpoints)
        if (e.auth_scheme == EndpointStore::AuthScheme::None && LoopbackUrlKey(e.base_url) == key)
            return &e;
    return nullptr;
}

std::string FoundServerDetailLine(const LocalServerInfo& server, const std::string& savedName) {
    const size_t n = server.modelIds.size();
    std::string line = "127.0.0.1:" + std::to_string(server.port) + "  \xC2\xB7  " + std::to_string(n) +
                       (n == 1 ? " model" : " models");
    // A context limit belongs to one model, so it is shown only when the server has exactly one;
    // that also guarantees that modelIds[0] exists.
    if (n == 1) {
        const auto limit = server.contextLimits.find(server.modelIds[0]);
        if (limit != server.contextLimits.end())
            line += "  \xC2\xB7  " + FormatContextLimit(limit->second) + " context";
    }
    if (!savedName.empty())
        line += "  \xC2\xB7  saved as " + savedName;
    return line;
}

std::string FoundServerDisplayName(const LocalServerInfo& server) {
    // The port tells several servers of the generic kind apart. The comparison needs the exact
    // text "Local server", as does LocalServerNameFromCatalog.
    return server.kind == "Local server" ? "Local server " + std::to_string(server.port) : server.kind;
}

std::string FoundServerConnectionLine(const LocalServerInfo& server) {
    return WithCheck(server.kind + " answered on port " + std::to_string(server.port) + ". No key needed.");
}

std::string NothingListeningText(const std::string& address) {
    // The host is set first as the fallback: if parsing throws, the assignment in the try block
    // never happens and the host stays.
    std::string place = HostOfUrl(address);
    try {
        place = "port " + std::to_string(Poco::URI(address).getPort());
    } catch (...) {
    }
    return "Nothing is listening on " + place;
}

TestStart PrepareConnectionTest(const TestStartInputs& in) {
    TestStart start;
    // Returns a copy of start as filled so far, so a refusal from a later check can carry a
    // half-built request. Look at refusal before using request.
    auto refuse = [&](TestRefusal why, std::string status) {
        start.refusal = why;
        start.status = std::move(status);
        return start;
    };
    if (!in.address.starts_with("http://") && !in.address.starts_with("https://"))
        return refuse(TestRefusal::Address, WithCross("The address must start with http:// or https://."));
    // Must come before the dereference below, since model is null when nothing suitable is
    // highlighted.
    if (!in.model)
        return refuse(TestRefusal::NoModel, "Select a checked model to test.");
    const EndpointStore::Model& model = *in.model;
    if (model.image_output)
        return refuse(TestRefusal::ImageModel,
                      "This test checks text and tools. Test image generation in a chat.");
    if (IsResponsesPath(ChooseResponsesPath(in.address, in.chatPath, model.id)))
        return refuse(
            TestRefusal::Responses,
            "This model uses OpenAI Responses. Test it by sending a chat message (and a tool request with "
            "Agent mode on); this test only speaks Chat Completions.");
    ConnectionTestRequest& r = start.request;
    // Tools are tested only if the model allows them and native calls are selected. The note is
    // filled in either way, and the model's own setting takes precedence as the reason.
    r.testTools = !model.no_tools && in.nativeTools;
    r.toolsNote = model.no_tools ? "Agent tools is off" : "XML fallback is selected";
    // The order must match effortIndex, where 1 ("Off") is sent as "none". An index outside 1 to
    // 4, such as -1 or 7, becomes "auto".
    static const char* const kLevels[] = {"auto", "none", "low", "medium", "high"};
    r.reasoningLevel = kLevels[in.effortIndex >= 1 && in.effortIndex <= 4 ? in.effortIndex : 0];
    r.reasoningDialect = in.dialect;
    // Only the hosts are compared, so a different path or port on the OpenAI host still gives
    // "openai". Any other host, a local one included, gets "openrouter".
    if (r.reasoningDialect.empty())
        r.reasoningDialect = HostOfUrl(in.address) == HostOfUrl(OpenAiApiBaseUrl()) ? "openai" : "openrouter";
    // Needs the dialect settled above. The same model id with the "openrouter" dialect is not
    // refused here.
    if (r.reasoningLevel == "none" && r.reasoningDialect == "openai" && model.id == "gpt-6-astra")
        return refuse(TestRefusal::ReasoningRequired,
                      "This model requires reasoning. Pick Low or Auto for the test.");
    // Comes last, so a missing key is reported only when nothing else stands in the way of the
    // test.
    if (in.key.empty() && !in.noKey)
        return refuse(TestRefusal::NoKey, "Paste an API key first.");
    if (!in.key.empty()) {
        // The x-api-key header carries the bare key, while Authorization needs the "Bearer "
        // prefix. With an empty key neither header field is filled in.
        r.authHeaderName = in.apiKeyHeader ? "x-api-key" : "Authorization";
        r.authHeaderValue = in.apiKeyHeader ? in.key : "Bearer " + in.key;
    }
    r.chatUrl = JoinBaseUrl(in.address, NormalizeChatPath(in.chatPath));
    r.model = model.id;
    r.extraHeaders = in.extraHeaders;
    r.apiKey = in.key;
    start.status = "Testing " + model.id + ": plain chat, then chat with a tool...";
    return start;
}

TestOutcomeView DescribeTestResult(const TestConnectionResult& result) {
    TestOutcomeView v;
    // The request's word "none" is shown as "off", matching the choice in the editor.
    const std::string level = result.reasoningLevel == "none" ? "off" : result.reasoningLevel;
    if (result.chat.ok) {
        v.chatLabel = WithCheck("Chat " + Seconds(result.chat.elapsedMs));
        v.chatTone = LabelTone::Success;
        // Checked before tools.ok, because a tool test that was not run has no outcome to report;
        // the label is muted rather than an error.
        if (!result.toolsTested) {
            v.toolLabel = "tools skipped";
            v.toolTone = LabelTone::Muted;
            v.status =
                WithCheck(result.model + ": chat passed. Tool test skipped: " + result.toolsNote + ".");
        } else if (result.tools.ok) {
            v.toolLabel = WithCheck("Tool call " + Seconds(result.tools.elapsedMs));
            v.toolTone = LabelTone::Success;
            v.status = WithCheck(result.model + ": chat and tool round trip passed at " + level +
                                 " reasoning. This checks a test tool, not every agent tool.");
        } else {
            v.toolLabel = WithCross("Tool call");
            v.toolTone = LabelTone::Error;
            v.toolTip = result.tools.error;
            v.status =
                "Chat passed; the tool round trip failed at " + level + " reasoning: " + result.tools.error;
        }
        return v;
    }
    // Reached only when chat failed. The tool label then stays empty with its Normal tone,
    // whatever the tools part holds. A 401, 403 or 404 adds a hint after the error text.
    std::string reason = result.chat.error;
    if (result.chat.status == 401 || result.chat.status == 403)
        reason += " (key rejected)";
    else if (result.chat.status == 404)
        reason += " (check the address and the chat path under Advanced)";
    v.chatLabel = WithCross("Chat failed");
    v.chatTone = LabelTone::Error;
    v.status = WithCross("Chat failed for " + result.model + ": " + reason);
    return v;
}

std::string FetchSuccessLine(const FetchModelsResult& result, const FetchContext& c) {
    // The ChatGPT plan is handled before noKey and keyVerified, since its line speaks of an
    // account and not of a key.
    if (c.preset == kPresetChatGpt)
        return WithCheck("Signed in to ChatGPT.");
    if (c.noKey) {
        std::string place = HostOfUrl(c.address);
        if (const int port = PortOf(c.address); port > 0)
            place += ":" + std::to_string(port);
        return WithCheck(place + " answered. No key used.");
    }
    if (result.keyVerified)
        return WithCheck("Connected to " + c.providerLabel + ".");
    // A catalog can arrive without proving the key, so this line claims no more than the load.
    return WithCheck("Catalog loaded. This service doesn't confirm keys separately; Test model checks it.");
}

std::string LocalServerNameFromCatalog(const std::string& address, const std::string& ownedBy) {
    const std::string label = ServerKindLabel(PortOf(address), ownedBy);
    // The generic label means nothing more specific was recognised, so it is turned into the empty
    // text that leaves the name alone.
    return label == "Local server" ? std::string() : label;
}

FetchFailureView DescribeFetchFailure(const FetchModelsResult& r, const FetchContext& c) {
    FetchFailureView v;
    const bool rejected = r.status == 401 || r.status == 403;
    // Tested before the general rejected case, so a 401 on the plan asks for a new sign-in and
    // keyRejected stays false.
    if (c.preset == kPresetChatGpt) {
        v.connectionLine = rejected ? "ChatGPT sign-in needs attention. Sign in again on the left."
                                    : "Could not load your ChatGPT models.";
        v.status = WithCross(r.error.empty() ? std::string("Could not load your ChatGPT models.") : r.error);
    } else if (rejected) {
        v.connectionLine = WithCross("The key was rejected. Replace it on the left.");
        v.status = WithCross("Key check failed (" + r.error + "). Chat requests use this same key.");
        // Status 0 counts as no HTTP answer. Only a connection without a key gets the
        // nothing-listening panel; with a key, the same status falls through to the general
        // failure text.
        v.keyRejected = true;
    } else if (r.status == 0 && c.noKey) {
        v.connectionLine = WithCross("No answer from " + c.address + ".");
        v.status = WithCross(r.error + ". Nothing you typed was lost.");
        v.nothingListening = true;
    } else {
        v.connectionLine = c.isExisting ? "Could not load the catalog. Your checked models are still shown."
                                        : "Could not load the catalog.";
        v.status = WithCross("Fetch failed: " + r.error);
    }
    return v;
}
