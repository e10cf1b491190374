// The shared texts of the connection dialogs: presets, chat paths, context limits, display
// names, the model-list text, masking and redaction; and the editor's pure rules.
#include "connections/endpoint_editor_rules.h"
#include "connections/provider_presets.h"

#include "app/text_utils.h"
#include "connections/service_hosts.h"

#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Model = EndpointStore::Model;

// The extract throws when the top level is not an object, so callers pass object literals.
Poco::JSON::Object::Ptr Json(const std::string& text) {
    return Poco::JSON::Parser().parse(text).extract<Poco::JSON::Object::Ptr>();
}

// Relies on SanitizeUtf8 changing malformed input: text that comes back unchanged counts as valid.
bool ValidUtf8(const std::string& s) { return SanitizeUtf8(s) == s; }

// The defaults describe a plain text model that is ticked and has no limit, so a test spells out
// just what differs. Designated initializers must follow the order of these fields.
struct ModelTraits {
    bool image = false;
    bool noTools = false;
    bool picker = true;
    int context = 0;
};

// The name is stored as given, with nothing derived from the id. That is how M("plain", "") can
// hand the formatter an empty name.
Model M(const std::string& id, const std::string& name, ModelTraits traits = {}) {
    Model m;
    m.id = id;
    m.display_name = name;
    m.image_output = traits.image;
    m.no_tools = traits.noTools;
    m.show_in_picker = traits.picker;
    m.context_limit = traits.context;
    return m;
}

} // namespace

TEST(ProviderPresets, ChatPathsAndTrimming) {
    // An empty path becomes the default one. Other text gains at most a leading slash.
    EXPECT_EQ(NormalizeChatPath(""), "/v1/chat/completions");
    EXPECT_EQ(NormalizeChatPath("v1/chat"), "/v1/chat");
    EXPECT_EQ(NormalizeChatPath("/custom"), "/custom");
    EXPECT_EQ(NormalizeChatPath(" x"), "/ x"); // not trimmed
    // Unlike the chat path, this text loses spaces, tabs and newlines at both ends, and the
    // two-byte letter before them stays whole.
    EXPECT_EQ(ToTrimmedUtf8(wxString::FromUTF8("  caf\xC3\xA9 \t\n")), "caf\xC3\xA9");
}

TEST(ProviderPresets, PresetTable) {
    using Auth = EndpointStore::AuthScheme;
    const EndpointStore::Endpoint openai = MakeProviderPreset(0);
    EXPECT_EQ(openai.id, "openai");
    EXPECT_EQ(openai.display_name, "OpenAI");
    EXPECT_EQ(openai.base_url, "https://api.openai.com");
    EXPECT_EQ(openai.chat_path, "/v1/chat/completions");
    EXPECT_EQ(openai.auth_scheme, Auth::Bearer);
    EXPECT_EQ(openai.secret_provider, "openai");
    EXPECT_EQ(openai.secret_key, "api_key");
    EXPECT_EQ(openai.protocol, 2);
    EXPECT_TRUE(openai.extra_headers.empty());

    const EndpointStore::Endpoint router = MakeProviderPreset(1);
    EXPECT_EQ(router.id, "openrouter");
    EXPECT_EQ(router.base_url, "https://openrouter.ai/api");
    EXPECT_EQ(router.secret_provider, "openrouter");
    // Headers are compared as an ordered list, so swapping the two would fail as well.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"HTTP-Referer", "https://coralwing.app"}, {"X-Title", "Coralwing"}};
    EXPECT_EQ(router.extra_headers, headers);

    // Index 2 and everything outside 0 to 4 give the same blank connection. The key name and the
    // Bearer scheme are still filled in, so the user has just the address and provider left to
    // supply. -1 and 5 sit right outside the range.
    for (int custom : {2, -1, 5, 99}) {
        const EndpointStore::Endpoint e = MakeProviderPreset(custom);
        EXPECT_EQ(e.id, "") << custom;
        EXPECT_EQ(e.base_url, "") << custom;
        EXPECT_EQ(e.secret_provider, "") << custom;
        EXPECT_EQ(e.secret_key, "api_key") << custom;
        EXPECT_EQ(e.auth_scheme, Auth::Bearer) << custom;
    }

    // Same host as preset 0, but another path, auth scheme and secret slot, so an account sign-in
    // and an API key do not overwrite each other.
    const EndpointStore::Endpoint plan = MakeProviderPreset(3);
    EXPECT_EQ(plan.id, "chatgpt");
    EXPECT_EQ(plan.display_name, "ChatGPT plan");
    EXPECT_EQ(plan.base_url, "https://api.openai.com");
    EXPECT_EQ(plan.chat_path, "/v1/responses");
    EXPECT_EQ(plan.auth_scheme, Auth::ChatGpt);
    EXPECT_EQ(plan.secret_provider, "chatgpt");
    EXPECT_EQ(plan.secret_key, "account");

    // A secret provider is named even though the scheme is None.
    const EndpointStore::Endpoint local = MakeProviderPreset(4);
    EXPECT_EQ(local.id, "local_server");
    EXPECT_EQ(local.display_name, "Local server");
    EXPECT_EQ(local.base_url, "http://127.0.0.1:8080");
    EXPECT_EQ(local.auth_scheme, Auth::None);
    EXPECT_EQ(local.secret_provider, "local");
    EXPECT_EQ(local.reasoning_dialect, "openai");

    // The addresses follow the service hosts (tests point them at stand-ins).
    ServiceHosts hosts;
    hosts.openai_api_host = "127.0.0.1:4443";
    hosts.openrouter_base_url = "https://127.0.0.1:4444/api";
    SetServiceHostsForTesting(hosts);
    EXPECT_EQ(MakeProviderPreset(0).base_url, "https://127.0.0.1:4443");
    EXPECT_EQ(MakeProviderPreset(1).base_url, "https://127.0.0.1:4444/api");
    // The hosts are state that outlives this scope, since MakeProviderPreset reads them without an
    // argument. The defaults must go back, or later tests in the same process would see the local
    // addresses.
    SetServiceHostsForTesting(ServiceHosts{});
}

TEST(ProviderPresets, ContextLimitTexts) {
    // Binary and decimal multiples both shorten: 131072 / 1024 gives 128K and 32000 / 1000 gives
    // 32K. 4097 divides by neither and is printed in full. Zero and negative limits give empty
    // text. The result is lossy, as 2000000 and 2097152 both read 2M.
    const std::vector<std::pair<int, std::string>> formatted = {
        {131072, "128K"}, {1048576, "1M"}, {2000000, "2M"}, {32000, "32K"}, {4097, "4097"},
        {0, ""},          {-5, ""},        {2097152, "2M"}, {4096, "4K"}};
    for (const auto& [tokens, text] : formatted)
        EXPECT_EQ(FormatContextLimit(tokens), text) << tokens;

    // Suffixes are binary when read, so 32K becomes 32 * 1024 = 32768, even though the formatter
    // also shows 32000 as 32K. Commas, spaces and underscores between digits are dropped. Blank
    // text is accepted and means 0, no limit.
    const std::vector<std::pair<std::string, int>> accepted = {
        {"128k", 131072}, {"2M", 2097152}, {"131,072", 131072}, {"131 072", 131072}, {"131_072", 131072},
        {"", 0},          {" ", 0},        {"4096", 4096},      {"32K", 32768}};
    for (const auto& [text, tokens] : accepted) {
        int value = -1;
        EXPECT_TRUE(ParseContextLimit(text, value)) << text;
        EXPECT_EQ(value, tokens) << text;
    }
    // The accepted range is 4096 to 2097152, and 4095 and 2097153 fall one outside it. 3m is well
    // formed, but 3 * 1048576 = 3145728 is too large. A tab is not a digit separator, and both the
    // ASCII hyphen and the Unicode minus are refused.
    for (const char* text : {"4095", "2M1", "3m", "k", "1.5M",
                             "\xE2\x88\x92"
                             "4096",
                             "-4096", "1234567890", "12\t34", "2097153"}) {
        // Starting from -1 shows that a refused text still writes 0, so a caller cannot carry on
        // with an older value.
        int value = -1;
        EXPECT_FALSE(ParseContextLimit(text, value)) << text;
        EXPECT_EQ(value, 0) << text;
    }
}

TEST(ProviderPresets, ImageModelsAndDisplayNames) {
    // The word image must stand alone in the part after the last slash, in either case, with
    // separators such as - . : _ or the ends around it.
    for (const char* yes : {"gpt-image-1", "vendor/flux.image", "IMAGE", "x:image_v2"})
        EXPECT_TRUE(LooksLikeImageModel(yes)) << yes;
    // imagen and images run on past the word, and vendor/image-model/base has it in a part that is
    // not the last.
    for (const char* no : {"imagen-3", "vendor/image-model/base", "", "images"})
        EXPECT_FALSE(LooksLikeImageModel(no)) << no;

    // Everything up to the last slash is dropped, runs of - _ : become one space, and each word
    // gets a capital first letter. Known short forms such as GPT and VL go fully upper case, while
    // 7b starts with a digit and stays. If nothing is left, as with models/ or --, the id itself
    // is the name.
    const std::vector<std::pair<std::string, std::string>> names = {
        {"anthropic/claude-sonnet-4.6", "Claude Sonnet 4.6"},
        {"openai/gpt-4o-mini", "GPT 4o Mini"},
        {"qwen2.5-vl-7b", "Qwen2.5 VL 7b"},
        {"models/", "models/"},
        {"sdxl_turbo:AI--XL", "Sdxl Turbo AI XL"},
        {"--", "--"},
        {"8b-instruct", "8b Instruct"}};
    for (const auto& [id, name] : names)
        EXPECT_EQ(DisplayNameFromModelId(id), name) << id;
}

TEST(ProviderPresets, ModelListTextParses) {
    const wxString text = wxString::FromUTF8("a/b = \"Say \\\"hi\\\" \\\\ now\" [IMAGE] [no-tools]\n"
                                             "  flux-image  [image] [text]\n"
                                             "c = \"Quoted\" and more\n"
                                             "= nameless\n"
                                             "\n"
                                             "  \t \r\n"
                                             "spaced id\r\n"
                                             "d=\n"
                                             "x [image] tail [no-tools]\n"
                                             "a/b = Second\n");
    const std::vector<Model> models = ParseModelListText(text);
    // Ten lines come in. The nameless one and the two blank ones have no id and are skipped, and
    // the second a/b joins the first, which leaves six. The assert stops the test before the
    // indexing below could run past the end.
    ASSERT_EQ(models.size(), 6u);
    // A repeated id keeps its first position and its last values.
    EXPECT_EQ(models[0].id, "a/b");
    EXPECT_EQ(models[0].display_name, "Second");
    // The repeated line replaces the flags too: it carries no tags, so both marks from the first
    // a/b line are gone.
    EXPECT_FALSE(models[0].image_output);
    EXPECT_FALSE(models[0].no_tools);
    EXPECT_EQ(models[1].id, "flux-image");
    EXPECT_FALSE(models[1].image_output); // the rightmost mark, [text], wins
    EXPECT_EQ(models[1].display_name, "Flux Image");
    EXPECT_EQ(models[2].id, "c");
    // Quotes are taken off only when they enclose the whole name. Here more text follows the
    // closing quote, so they stay as typed.
    EXPECT_EQ(models[2].display_name, "\"Quoted\" and more");
    // An id may contain spaces, and the carriage return of a Windows line ending is not part of
    // it.
    EXPECT_EQ(models[3].id, "spaced id");
    EXPECT_EQ(models[3].display_name, "Spaced id");
    EXPECT_EQ(models[4].id, "d");
    // Nothing after the equals sign counts as no name, so the name is derived from the id.
    EXPECT_EQ(models[4].display_name, "D");
    EXPECT_EQ(models[5].id, "x [image] tail"); // a tag not at the end stays part of the line
    EXPECT_TRUE(models[5].no_tools);
    // The text form has no place for the tick or the limit, so a parsed model is ticked and has
    // limit 0. MergeModelList takes that 0 as not stated.
    for (const Model& m : models) {
        EXPECT_TRUE(m.show_in_picker);
        EXPECT_EQ(m.context_limit, 0);
    }

    // The first line is parsed alone because the repeat above hid its values. It covers both
    // escapes, backslash-quote and double backslash, and a tag in upper case.
    const std::vector<Model> first =
        ParseModelListText(wxString::FromUTF8("a/b = \"Say \\\"hi\\\" \\\\ now\" [IMAGE] [no-tools]\n"));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].display_name, "Say \"hi\" \\ now");
    EXPECT_TRUE(first[0].image_output);
    EXPECT_TRUE(first[0].no_tools);
}

TEST(ProviderPresets, ModelListTextRoundTrips) {
    const std::vector<Model> models = {M("a/b", "Say \"hi\" \\ now", {.image = true, .noTools = true}),
                                       M("gpt-image-1", "Text only", {.image = false}),
                                       M("hidden", "Hidden", {.picker = false}), M("plain", ""),
                                       M("caf\xC3\xA9", "Caf\xC3\xA9 \xE2\x9C\x93")};
    // The unticked model is left out, and an empty name leaves the bare id on its line. The [text]
    // mark appears only for gpt-image-1, whose id looks like an image model while its flag says
    // otherwise; the other text models need no mark.
    const wxString text = FormatModelListText(models);
    EXPECT_EQ(text.utf8_string(), "a/b = \"Say \\\"hi\\\" \\\\ now\" [image] [no-tools]\n"
                                  "gpt-image-1 = \"Text only\" [text]\n"
                                  "plain\n"
                                  "caf\xC3\xA9 = \"Caf\xC3\xA9 \xE2\x9C\x93\"\n");
    // The trip is not an exact inverse: five models go in and four come back, and the empty name
    // returns as the derived Plain.
    const std::vector<Model> back = ParseModelListText(text);
    ASSERT_EQ(back.size(), 4u);
    EXPECT_EQ(back[0].display_name, "Say \"hi\" \\ now");
    EXPECT_TRUE(back[0].image_output && back[0].no_tools);
    EXPECT_FALSE(back[1].image_output);
    EXPECT_EQ(back[2].display_name, "Plain");
    EXPECT_EQ(back[3].display_name, "Caf\xC3\xA9 \xE2\x9C\x93");
    // The picker filters on the same tick as the text form, so the hidden model is the one
    // missing.
    EXPECT_EQ(PickerModels(models).size(), 4u);
}

TEST(ProviderPresets, MergeAndTick) {
    std::vector<Model> current = {M("a", "A", {.context = 8192}), M("b", "B", {.context = 4096})};
    // This text names b and a new id but leaves out a, which covers the three outcomes of a merge:
    // updated, appended and unticked.
    MergeModelList(current, ParseModelListText("b = Bee [no-tools]\nnew-one\n"));
    ASSERT_EQ(current.size(), 3u);
    EXPECT_FALSE(current[0].show_in_picker); // left out: unticked, limit kept
    EXPECT_EQ(current[0].context_limit, 8192);
    EXPECT_TRUE(current[1].show_in_picker);
    EXPECT_EQ(current[1].display_name, "Bee");
    EXPECT_TRUE(current[1].no_tools);
    EXPECT_EQ(current[1].context_limit, 4096); // the text's 0 keeps it
    EXPECT_EQ(current[2].id, "new-one");       // appended at the end

    // A limit above 0 does replace the stored one, here 8192 by 16384. This list leaves out b and
    // new-one, so by the rule above they lose their tick.
    std::vector<Model> incoming = {M("a", "A", {.context = 16384})};
    MergeModelList(current, incoming);
    EXPECT_EQ(current[0].context_limit, 16384);

    SetModelChecked(current, "b", true);
    // Unticking an unknown id adds nothing, so the size stays 3. Ticking an unknown id appends a
    // model whose name and image flag come from the id.
    SetModelChecked(current, "gone", false);
    EXPECT_EQ(current.size(), 3u);
    SetModelChecked(current, "vendor/gpt-image-1", true);
    ASSERT_EQ(current.size(), 4u);
    EXPECT_EQ(current[3].display_name, "GPT Image 1");
    EXPECT_TRUE(current[3].image_output);
    EXPECT_TRUE(current[3].show_in_picker);
    // Unticking clears the flag and keeps the entry. Were it erased, index 0 would be b, which was
    // ticked above, and the check would fail.
    SetModelChecked(current, "a", false);
    EXPECT_FALSE(current[0].show_in_picker);
}

TEST(ProviderPresets, ContextLimitFromJson) {
    EXPECT_EQ(ContextLimitFromJson(nullptr), 0);
    // Keys are tried in a fixed order and the first usable positive number wins, given as a number
    // or as digits in a string. In the second case 0 is passed over and "8192" is taken. Null,
    // words, negatives and values beyond int are passed over too. The nested meta object is asked
    // for n_ctx, not n_ctx_train, and a meta that is an array gives 0 instead of an exception.
    const std::vector<std::pair<std::string, int>> cases = {
        {R"({"max_model_len":32768,"n_ctx":1})", 32768},
        {R"({"max_model_len":0,"context_length":"8192"})", 8192},
        {R"({"context_window":null,"max_context_length":3e4})", 30000},
        {R"({"context_length":"big","n_ctx":4096})", 4096},
        {R"({"context_length":4294967296})", 0},
        {R"({"context_length":-1,"meta":{"n_ctx":4096}})", 4096},
        {R"({"meta":{"n_ctx_train":4096}})", 0},
        {R"({"meta":[1]})", 0},
        {R"({})", 0}};
    for (const auto& [json, limit] : cases)
        EXPECT_EQ(ContextLimitFromJson(Json(json)), limit) << json;
    // The whole string must be a number, so 12x gives 0.
    EXPECT_EQ(ContextLimitForKey(Json(R"({"k":"12x"})"), "k"), 0);
    // The single-key reader passes negatives through, so dropping them is left to
    // ContextLimitFromJson.
    EXPECT_EQ(ContextLimitForKey(Json(R"({"k":"-7"})"), "k"), -7);
    EXPECT_EQ(ContextLimitForKey(nullptr, "k"), 0);
}

TEST(ProviderPresets, MaskAndRedact) {
    // Eight bullets of three bytes each. The count is fixed, so the mask does not show how long
    // the key is.
    const std::string bullets =
        "\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2\xE2\x80\xA2"
        "\xE2\x80\xA2";
    // From 20 bytes on, the first six and last four characters of this key show. Anything shorter,
    // the empty key included, gives bullets alone.
    EXPECT_EQ(MaskKeyForDisplay("sk-abcdefghijklmnopq"), "sk-abc" + bullets + "nopq"); // 20 bytes
    EXPECT_EQ(MaskKeyForDisplay("sk-abcdefghijklmnop"), bullets);                      // 19 bytes
    EXPECT_EQ(MaskKeyForDisplay(""), bullets);
    // A key with characters of several bytes is never split.
    const std::string wide =
        "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    // Ten characters of two bytes make 20 bytes, just enough to reach the branch that shows both
    // ends.
    EXPECT_TRUE(ValidUtf8(MaskKeyForDisplay(wide)));

    std::string text = "xKEYKEY and KEY";
    RedactSecret(text, "KEY");
    EXPECT_EQ(text, "x[redacted][redacted] and [redacted]");
    // The replacement contains an "a" itself, so a search that began again inside it would not
    // end.
    std::string selfish = "aa";
    RedactSecret(selfish, "a"); // the replacement is not searched again
    EXPECT_EQ(selfish, "[redacted][redacted]");

    std::string longText(1200, 'x');
    // An empty secret replaces nothing, but the cut to 900 bytes still applies.
    RedactSecret(longText, "");
    EXPECT_EQ(longText.size(), 900u);

    // A key inside multibyte text, with the 900-byte cut inside a character.
    std::string echoed = "Fehler: Schl\xC3\xBCssel sk-SECRET ung\xC3\xBCltig ";
    // The start is 39 bytes, so 287 marks of three bytes bring it to 900, and two more make 906.
    // Redaction turns 9 bytes into 10, giving 907. The marks then begin at byte 40, and 860 = 3 *
    // 286 + 2 puts byte 900 inside a mark, so the cut has to step back to 898.
    while (echoed.size() < 899)
        echoed += "\xE2\x9C\x93";
    echoed += "\xE2\x9C\x93\xE2\x9C\x93";
    RedactSecret(echoed, "sk-SECRET");
    EXPECT_LE(echoed.size(), 900u);
    // Stepping back over part of a three-byte mark costs at most two bytes. The lower bound
    // catches a cut that throws away more than that.
    EXPECT_GT(echoed.size(), 896u);
    EXPECT_TRUE(ValidUtf8(echoed));
    EXPECT_NE(echoed.find("[redacted]"), std::string::npos);
    EXPECT_EQ(echoed.find("sk-SECRET"), std::string::npos);
    // wxString::FromUTF8 returns an empty string for malformed bytes, so a split character would
    // blank the whole message.
    EXPECT_FALSE(wxString::FromUTF8(echoed).empty());
}

TEST(EndpointEditorRules, HostOfUrl) {
    // User info, port, path, query and fragment are dropped and the host is lowercased. IPv6
    // brackets come off even when the closing one is missing. The @ in host/path@x comes after the
    // first slash, so it does not mark user info.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:pw@API.Example.COM:8443/v1?q=1#f", "api.example.com"},
        {"http://[::1]:8080/x", "::1"},
        {"[::1", "::1"},
        {"localhost:1234", "localhost"},
        {"HTTP://LocalHost", "localhost"},
        {"://", ""},
        {"host/path@x", "host"},
        {"", ""}};
    for (const auto& [url, host] : cases)
        EXPECT_EQ(HostOfUrl(url), host) << url;
}

TEST(EndpointEditorRules, PresetKindForStoredConnections) {
    struct Case {
        std::string url;
        int auth;
        int preset;
    };
    const std::vector<Case> cases = {
        {"https://api.openai.com", 0, 0},    {"https://API.openai.com/v1", 2, 0},
        {"https://openrouter.ai/api", 1, 1}, {"http://openrouter.ai", 2, 1},
        {"http://localhost:1234/v1", 2, 4},  {"ftp://LOCALHOST", 2, 4},
        {"http://127.0.0.1:8080", 2, 4},     {"http://[::1]:11434", 2, 4},
        {"http://192.168.1.5:8080", 2, 2},   {"https://example.test", 0, 2},
        {"http://localhost:8080", 0, 2}, // a key: not the local preset
    };
    for (const Case& c : cases)
        EXPECT_EQ(PresetKindForEndpoint(c.url, c.auth), c.preset) << c.url << " " << c.auth;

    // The match is exact, so "OpenAI" falls to index 0 like any unknown text.
    EXPECT_EQ(ReasoningChoiceIndex("openai"), 1);
    EXPECT_EQ(ReasoningChoiceIndex("openrouter"), 2);
    EXPECT_EQ(ReasoningChoiceIndex("template"), 3);
    for (const char* other : {"", "OpenAI", "auto", "x"})
        EXPECT_EQ(ReasoningChoiceIndex(other), 0) << other;
}

TEST(EndpointEditorRules, AdvancedPaneLabel) {
    // The second argument uses the indexes of ReasoningChoiceIndex, and -1, nothing chosen, reads
    // as auto.
    EXPECT_EQ(AdvancedPaneLabel(0, 0, false), "Advanced  \xC2\xB7  auto reasoning");
    EXPECT_EQ(AdvancedPaneLabel(4, 1, true), "Advanced  \xC2\xB7  OpenAI reasoning, XML tools");
    EXPECT_EQ(AdvancedPaneLabel(2, 2, false), "Advanced  \xC2\xB7  OpenRouter reasoning");
    EXPECT_EQ(AdvancedPaneLabel(1, 3, false), "Advanced  \xC2\xB7  template reasoning");
    EXPECT_EQ(AdvancedPaneLabel(2, -1, false), "Advanced  \xC2\xB7  auto reasoning");
    // Preset 3 gets the bare label, whatever the other two arguments say.
    EXPECT_EQ(AdvancedPaneLabel(3, 2, true), "Advanced");
}

TEST(EndpointEditorRules, SizeOnTheDisplay) {
    // At most nine tenths of the display is used: 720 * 0.9 = 648 limits the height, while 1280 *
    // 0.9 = 1152 leaves the wanted 940 alone.
    const auto s720 = FitEditorToDisplay(940, 680, 760, 520, true, 1280, 720);
    EXPECT_EQ(s720.width, 940);
    EXPECT_EQ(s720.height, 648);
    EXPECT_EQ(s720.minWidth, 760);
    EXPECT_EQ(s720.minHeight, 520);
    // The width shrinks to 800 * 0.9 = 720, below the wanted minimum of 760, so the minimum
    // shrinks with it. Otherwise the smallest allowed size would be wider than the window.
    const auto s600 = FitEditorToDisplay(940, 680, 760, 520, true, 800, 600);
    EXPECT_EQ(s600.width, 720);
    EXPECT_EQ(s600.height, 540);
    EXPECT_EQ(s600.minWidth, 720);
    EXPECT_EQ(s600.minHeight, 520);
    // With no known display the zeros must be ignored, or the window would shrink to nothing.
    const auto unknown = FitEditorToDisplay(940, 680, 760, 520, false, 0, 0);
    EXPECT_EQ(unknown.width, 940);
    EXPECT_EQ(unknown.height, 680);
}

TEST(EndpointEditorRules, FirstStepsAndStatuses) {
    using A = EditorFirstAction;
    const std::string cross = kCrossPrefix;
    struct Case {
        bool isNew;
        int preset;
        bool ready, canLoad;
        std::string line;
        int tone;
        A action;
    };
    // A saved connection loads at once if it can. Preset 3 decides that by ready alone and the
    // others by canLoad, which is why the rows set the two flags against each other. A saved one
    // that cannot load shows the cross and tone 2. A new one loads nothing yet: preset 4 scans,
    // preset 1 focuses the key field.
    const std::vector<Case> opening = {
        {false, 3, true, false, "Loading your ChatGPT models...", 0, A::DeferredLoad},
        {false, 3, false, true, cross + "Not signed in to ChatGPT. Sign in on the left.", 2, A::None},
        {false, 0, false, true, "Loading the model catalog...", 0, A::DeferredLoad},
        {false, 4, false, false, cross + "No saved key for this connection. Paste one on the left.", 2,
         A::None},
        {true, 4, false, false, "Models show up here once a server answers.", 0, A::LocalScan},
        {true, 3, true, true, "Sign in to load your ChatGPT models.", 0, A::None},
        {true, 1, false, true, "Connect to load the model catalog.", 0, A::FocusKey},
    };
    for (const Case& c : opening) {
        const EditorConnectionStep s = OpeningConnectionStep(c.isNew, c.preset, c.ready, c.canLoad);
        EXPECT_EQ(s.line, c.line);
        EXPECT_EQ(s.tone, c.tone) << c.line;
        EXPECT_EQ(s.action, c.action) << c.line;
    }
    // isNew stands for "found" here.
    const std::vector<Case> preset = {
        {true, 3, true, false, "Loading your ChatGPT models...", 0, A::DeferredLoad},
        {true, 2, false, true, "Loading the model catalog...", 0, A::DeferredLoad},
        {true, 1, false, false, cross + "No saved key for this connection. Paste one on the left.", 2,
         A::None},
        {true, 4, false, true, "Models show up here once a server answers.", 0, A::None},
        {false, 4, false, true, "Models show up here once a server answers.", 0, A::None},
        {true, 3, false, true, "Sign in to load your ChatGPT models.", 0, A::None},
        {false, 0, false, true, "Connect to load the model catalog.", 0, A::None},
    };
    // Choosing a preset loads only when a stored connection was found and can load. Preset 4 just
    // waits, even when both hold, and a missing sign-in is a plain hint of tone 0 here, not the
    // error shown on opening.
    for (const Case& c : preset) {
        const EditorConnectionStep s = PresetConnectionStep(c.isNew, c.preset, c.ready, c.canLoad);
        EXPECT_EQ(s.line, c.line);
        EXPECT_EQ(s.tone, c.tone) << c.line;
        EXPECT_EQ(s.action, c.action) << c.line;
    }
    EXPECT_EQ(OpeningStatus(true, 4), "Pick a server, or type its address and press Connect.");
    EXPECT_EQ(OpeningStatus(true, 0), "Connect to check the connection and load models.");
    // A saved connection gets no status text, whatever hint its preset would have when new.
    EXPECT_EQ(OpeningStatus(false, 4), "");
    // A found connection outranks the hint of its preset. Without one, the text depends on the
    // preset.
    EXPECT_EQ(LoadedConnectionStatus(true, 4), "Saved connection loaded. Your models are kept.");
    EXPECT_EQ(LoadedConnectionStatus(false, 3), "Sign in with your ChatGPT account to load your models.");
    EXPECT_EQ(LoadedConnectionStatus(false, 4), "Pick a server, or type its address and press Connect.");
    EXPECT_EQ(LoadedConnectionStatus(false, 2), "Connect to check the connection and load models.");
}
