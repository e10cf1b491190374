// What the endpoint editor says about its background work: the id that follows a name, the
// found servers, the checks before a connection test and the meaning of its result, and the
// meaning of a model-list fetch.
#include "connections/endpoint_editor_outcomes.h"

#include "connections/provider_presets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Auth = EndpointStore::AuthScheme;
// The middle dot in UTF-8 with two spaces on each side, as used in the server lines of this
// editor.
const std::string kDot = "  \xC2\xB7  ";

// The address is stored as given, without tidying, so the tests can compare different spellings of
// one server.
EndpointStore::Endpoint Local(const std::string& id, const std::string& url, Auth auth) {
    EndpointStore::Endpoint e;
    e.id = id;
    e.display_name = id + " name";
    e.base_url = url;
    e.auth_scheme = auth;
    return e;
}

} // namespace

TEST(EndpointEditorOutcomes, IdFollowsTheName) {
    // ASCII letters are lowered, each run of other characters becomes one underscore, and none
    // remains at the ends: "  --Local server 8080!! " gives "local_server_8080". A name without
    // usable characters gives an empty id. The accented literal is split because the "c" after it
    // is a hex digit and would be read as part of the escape.
    for (const auto& [name, id] :
         std::vector<std::pair<std::string, std::string>>{{"My Server 2", "my_server_2"},
                                                          {"  --Local server 8080!! ", "local_server_8080"},
                                                          {"\xC3\x89"
                                                           "cole  \xC3\xA9t\xC3\xA9",
                                                           "cole_t"}, // non-ASCII letters count as separators
                                                          {"***", ""},
                                                          {"LM Studio", "lm_studio"}})
        EXPECT_EQ(MakeIdFromName(name), id) << name;
}

TEST(EndpointEditorOutcomes, FoundServers) {
    // The fields are the port, the address, a name, the model ids and the context size by model
    // id.
    LocalServerInfo one{8080, "http://127.0.0.1:8080", "Local server", {"qwen"}, {{"qwen", 8192}}};
    EXPECT_EQ(FoundServerDetailLine(one, ""), "127.0.0.1:8080" + kDot + "1 model" + kDot + "8K context");
    EXPECT_EQ(FoundServerDetailLine(one, "My box"),
              "127.0.0.1:8080" + kDot + "1 model" + kDot + "8K context" + kDot + "saved as My box");
    // The general name "Local server" gets the port added, so that several such servers can be
    // told apart. "Ollama" below is specific enough and stays as it is.
    EXPECT_EQ(FoundServerDisplayName(one), "Local server 8080");
    EXPECT_EQ(FoundServerConnectionLine(one),
              WithCheck("Local server answered on port 8080. No key needed."));
    LocalServerInfo two{11434, "http://127.0.0.1:11434", "Ollama", {"a", "b"}, {{"a", 4096}}};
    // A context size appears for the server with one model. Here "a" reports 4096, but with two
    // models the line leaves it out.
    EXPECT_EQ(FoundServerDetailLine(two, ""), "127.0.0.1:11434" + kDot + "2 models");
    EXPECT_EQ(FoundServerDisplayName(two), "Ollama");

    // The stored key-less connection of the same server, however its address is written.
    const std::vector<EndpointStore::Endpoint> stored = {
        Local("keyed", "http://127.0.0.1:8080", Auth::Bearer),
        Local("mine", "http://LOCALHOST:8080/", Auth::None)};
    // "keyed" comes first and has the very same address, but it uses a key and is passed over.
    // "mine" matches although it says LOCALHOST and ends in a slash.
    const EndpointStore::Endpoint* found = FindSavedLocalEndpoint(stored, "http://127.0.0.1:8080");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->id, "mine");
    // The port is part of the comparison: another port on the same machine is another server.
    EXPECT_FALSE(FindSavedLocalEndpoint(stored, "http://127.0.0.1:8081"));

    EXPECT_EQ(NothingListeningText("http://127.0.0.1:8080"), "Nothing is listening on port 8080");
    // An address without a port falls back to the default of its scheme, 80 for http and 443 for
    // https.
    EXPECT_EQ(NothingListeningText("http://localhost"), "Nothing is listening on port 80");
    EXPECT_EQ(NothingListeningText("https://box.lan"), "Nothing is listening on port 443");
    // The closing bracket is missing, so no port can be worked out. The text then names the host
    // part.
    EXPECT_EQ(NothingListeningText("http://[::1"), "Nothing is listening on ::1");
}

TEST(EndpointEditorOutcomes, TestStartRefusalsAndTheRequest) {
    EndpointStore::Model model;
    model.id = "org/model-1";
    // A complete set of inputs that passes the checks. The refusal cases copy it and change what
    // they need, so each refusal can be traced to that change.
    TestStartInputs base;
    base.address = "https://gateway.example.test";
    // The inputs hold a pointer, so the model must outlive every use of them.
    base.model = &model;
    base.key = "sk-1";
    base.chatPath = "/v1/chat/completions";
    base.extraHeaders = {{"X-Title", "Coralwing"}};

    const TestStart ok = PrepareConnectionTest(base);
    // The status doubles as the failure message. The request is worth reading only when nothing
    // was refused.
    ASSERT_EQ(ok.refusal, TestRefusal::None) << ok.status;
    EXPECT_EQ(ok.status, "Testing org/model-1: plain chat, then chat with a tool...");
    EXPECT_EQ(ok.request.chatUrl, "https://gateway.example.test/v1/chat/completions");
    EXPECT_EQ(ok.request.authHeaderName, "Authorization");
    EXPECT_EQ(ok.request.authHeaderValue, "Bearer sk-1");
    EXPECT_EQ(ok.request.apiKey, "sk-1");
    // The effort index was not set, and its default stands for "auto". Further down, index 4 gives
    // "high".
    EXPECT_EQ(ok.request.reasoningLevel, "auto");
    EXPECT_EQ(ok.request.reasoningDialect, "openrouter");
    EXPECT_TRUE(ok.request.testTools);
    EXPECT_EQ(ok.request.extraHeaders, base.extraHeaders);

    // The cases below refer to these two models by reference and by pointer, so they are declared
    // here and live until the loop has finished.
    EndpointStore::Model image = model;
    image.image_output = true;
    EndpointStore::Model astra = model;
    astra.id = "gpt-6-astra";
    struct Case {
        // Takes the inputs by reference and edits them in place.
        std::function<void(TestStartInputs&)> change;
        TestRefusal refusal;
        std::string status;
    };
    // The reasoning case needs three changes at once: the model id, the effort index and the
    // dialect. The others change a single field, and the null model pointer must be caught before
    // the model is read.
    const std::vector<Case> cases = {
        {[](auto& in) { in.address = "gateway.example.test"; }, TestRefusal::Address,
         WithCross("The address must start with http:// or https://.")},
        {[](auto& in) { in.model = nullptr; }, TestRefusal::NoModel, "Select a checked model to test."},
        {[&](auto& in) { in.model = &image; }, TestRefusal::ImageModel,
         "This test checks text and tools. Test image generation in a chat."},
        {[](auto& in) { in.address = OpenAiApiBaseUrl(); }, TestRefusal::Responses,
         "This model uses OpenAI Responses. Test it by sending a chat message (and a tool request with Agent "
         "mode "
         "on); this test only speaks Chat Completions."},
        {[&](auto& in) {
             in.model = &astra;
             in.effortIndex = 1;
             in.dialect = "openai";
         },
         TestRefusal::ReasoningRequired, "This model requires reasoning. Pick Low or Auto for the test."},
        {[](auto& in) { in.key.clear(); }, TestRefusal::NoKey, "Paste an API key first."},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case; otherwise the broken address of the first would also refuse
        // the later ones.
        TestStartInputs in = base;
        c.change(in);
        const TestStart start = PrepareConnectionTest(in);
        EXPECT_EQ(start.refusal, c.refusal) << c.status;
        EXPECT_EQ(start.status, c.status);
    }

    TestStartInputs in = base;
    in.key.clear();
    // An empty key is refused in the table above. This flag makes the same empty key acceptable.
    in.noKey = true;
    in.nativeTools = false;
    in.effortIndex = 4;
    // Has no leading slash. One is added when address and path are joined, as the expected URL
    // shows.
    in.chatPath = "v1/x";
    in.address = "http://127.0.0.1:8080";
    TestStart keyless = PrepareConnectionTest(in);
    ASSERT_EQ(keyless.refusal, TestRefusal::None);
    // An empty header name means that no key header is wanted.
    EXPECT_EQ(keyless.request.authHeaderName, "");
    EXPECT_EQ(keyless.request.chatUrl, "http://127.0.0.1:8080/v1/x");
    EXPECT_FALSE(keyless.request.testTools);
    EXPECT_EQ(keyless.request.toolsNote, "XML fallback is selected");
    EXPECT_EQ(keyless.request.reasoningLevel, "high");
    in.key = "k";
    in.noKey = false;
    // Selects the x-api-key header, which takes the bare key without the "Bearer " prefix.
    in.apiKeyHeader = true;
    EndpointStore::Model noTools = model;
    // Native tools are still off from the step above, so two reasons to skip the tool test now
    // apply. The model's own setting is the one reported.
    noTools.no_tools = true;
    in.model = &noTools;
    keyless = PrepareConnectionTest(in);
    EXPECT_EQ(keyless.request.authHeaderName, "x-api-key");
    EXPECT_EQ(keyless.request.authHeaderValue, "k");
    EXPECT_EQ(keyless.request.toolsNote, "Agent tools is off");
}

// One result object is changed step by step, so each view also shows which of the earlier fields
// no longer matter.
TEST(EndpointEditorOutcomes, TestResults) {
    TestConnectionResult r;
    r.model = "m";
    r.reasoningLevel = "none";
    r.chat.ok = true;
    // Times are shown in seconds with one decimal: 1250 ms reads as 1.2 s, and 2049 ms below as
    // 2.0 s.
    r.chat.elapsedMs = 1250;
    r.toolsNote = "Agent tools is off";
    TestOutcomeView v = DescribeTestResult(r);
    EXPECT_EQ(v.chatLabel, WithCheck("Chat 1.2 s"));
    EXPECT_EQ(v.chatTone, LabelTone::Success);
    EXPECT_EQ(v.toolLabel, "tools skipped");
    EXPECT_EQ(v.toolTone, LabelTone::Muted);
    // A skipped tool test does not spoil the outcome. The line keeps its check mark and gives the
    // reason from toolsNote.
    EXPECT_EQ(v.status, WithCheck("m: chat passed. Tool test skipped: Agent tools is off."));

    r.toolsTested = true;
    r.tools.ok = true;
    r.tools.elapsedMs = 2049;
    v = DescribeTestResult(r);
    EXPECT_EQ(v.toolLabel, WithCheck("Tool call 2.0 s"));
    // The level "none" is worded as "off" for the reader; "low" below is used as it is.
    EXPECT_EQ(v.status,
              WithCheck("m: chat and tool round trip passed at off reasoning. This checks a test tool, "
                        "not every agent tool."));
    r.tools.ok = false;
    r.tools.error = "No valid ping function call returned; tool support was not verified.";
    r.reasoningLevel = "low";
    v = DescribeTestResult(r);
    EXPECT_EQ(v.toolLabel, WithCross("Tool call"));
    EXPECT_EQ(v.toolTone, LabelTone::Error);
    // The label has no room for the reason, so the full error goes into the tooltip and the status
    // line.
    EXPECT_EQ(v.toolTip, r.tools.error);
    // A partial failure: the chat worked, so the line has neither a check mark nor a cross.
    EXPECT_EQ(v.status, "Chat passed; the tool round trip failed at low reasoning: " + r.tools.error);

    // The hint depends on the status: 401 and 403 point to the key, 404 to the address or path.
    // 500 gets no hint, since the status does not say what to change.
    for (const auto& [status, suffix] : std::vector<std::pair<int, std::string>>{
             {401, " (key rejected)"},
             {403, " (key rejected)"},
             {404, " (check the address and the chat path under Advanced)"},
             {500, ""}}) {
        r.chat.ok = false;
        r.chat.status = status;
        r.chat.error = "HTTP " + std::to_string(status) + " X";
        v = DescribeTestResult(r);
        EXPECT_EQ(v.chatLabel, WithCross("Chat failed"));
        // The tool fields still hold the earlier failure, but a failed chat hides them and leaves
        // the label empty.
        EXPECT_EQ(v.toolLabel, "");
        EXPECT_EQ(v.status, WithCross("Chat failed for m: " + r.chat.error + suffix));
    }
}

TEST(EndpointEditorOutcomes, FetchResults) {
    FetchContext c;
    c.address = "https://gateway.example.test";
    c.providerLabel = "OpenRouter";
    FetchModelsResult r;
    r.ok = true;
    // The fetch worked, but keyVerified is still false. A catalogue that loads is no proof that
    // the key is good, so the line must not claim it.
    EXPECT_EQ(
        FetchSuccessLine(r, c),
        WithCheck("Catalog loaded. This service doesn't confirm keys separately; Test model checks it."));
    r.keyVerified = true;
    EXPECT_EQ(FetchSuccessLine(r, c), WithCheck("Connected to OpenRouter."));
    // From here the key-less wording wins, although keyVerified and the provider label are still
    // set.
    c.noKey = true;
    c.address = "http://LocalHost:8080";
    EXPECT_EQ(FetchSuccessLine(r, c), WithCheck("localhost:8080 answered. No key used."));
    c.address = "http://127.0.0.1";
    // The host is shown in lower case and the port is always spelled out, here the default 80.
    EXPECT_EQ(FetchSuccessLine(r, c), WithCheck("127.0.0.1:80 answered. No key used."));
    // The preset is looked at before the address and the key flag, both of which still hold the
    // values from the step above.
    c.preset = kPresetChatGpt;
    EXPECT_EQ(FetchSuccessLine(r, c), WithCheck("Signed in to ChatGPT."));
    EXPECT_EQ(LocalServerNameFromCatalog("http://127.0.0.1:8080", "llamacpp"), "llama.cpp server");
    // An owner name that is not recognised gives an empty string and not a guess.
    EXPECT_EQ(LocalServerNameFromCatalog("http://127.0.0.1:8080", "library"), "");

    // Both objects start afresh, so the preset and flags of the success lines do not leak into the
    // failures.
    r = FetchModelsResult();
    c = FetchContext();
    c.address = "http://127.0.0.1:8080";
    r.status = 401;
    r.error = "HTTP 401 Unauthorized - [redacted]";
    FetchFailureView f = DescribeFetchFailure(r, c);
    EXPECT_EQ(f.connectionLine, WithCross("The key was rejected. Replace it on the left."));
    EXPECT_EQ(f.status,
              WithCross("Key check failed (HTTP 401 Unauthorized - [redacted]). Chat requests use this "
                        "same key."));
    // Status 401 on a connection that uses a key sets this flag, and both texts speak of the key.
    EXPECT_TRUE(f.keyRejected);
    // Status 0 means that no answer came at all. Together with the key-less flag set below, it is
    // reported as nothing listening.
    r.status = 0;
    r.error = "Connection refused";
    c.noKey = true;
    f = DescribeFetchFailure(r, c);
    EXPECT_EQ(f.connectionLine, WithCross("No answer from http://127.0.0.1:8080."));
    EXPECT_EQ(f.status, WithCross("Connection refused. Nothing you typed was lost."));
    EXPECT_TRUE(f.nothingListening);
    // The same refused connection on a saved endpoint with a key: the text now reassures about the
    // ticked models, and neither flag is set.
    c.noKey = false;
    c.isExisting = true;
    f = DescribeFetchFailure(r, c);
    EXPECT_EQ(f.connectionLine, "Could not load the catalog. Your checked models are still shown.");
    EXPECT_EQ(f.status, WithCross("Fetch failed: Connection refused"));
    EXPECT_FALSE(f.nothingListening || f.keyRejected);
    c.preset = kPresetChatGpt;
    r.status = 401;
    // With no error text, the status line ends after the sentence and has no empty detail.
    r.error = "";
    f = DescribeFetchFailure(r, c);
    EXPECT_EQ(f.connectionLine, "ChatGPT sign-in needs attention. Sign in again on the left.");
    EXPECT_EQ(f.status, WithCross("Could not load your ChatGPT models."));
    // The preset signs in and has no key to replace, so a 401 asks for a new sign-in and leaves
    // this flag unset.
    EXPECT_FALSE(f.keyRejected);
}
