// The endpoint editor's model list without a window: which rows show, in which order and with
// which labels; the summary and hint lines; ticking; the server's context sizes; and the
// options pane of the highlighted model.
#include "connections/endpoint_editor_models.h"

#include "connections/provider_presets.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Model = EndpointStore::Model;

// Shorthand for a stored model. By default it is ticked, and a context of 0 means that no limit is
// set.
Model M(const std::string& id, const std::string& name, bool picker = true, int context = 0) {
    Model m;
    m.id = id;
    m.display_name = name;
    m.show_in_picker = picker;
    m.context_limit = context;
    return m;
}

// Folds label and tick into one string per row, so a single comparison covers order, wording and
// tick state.
std::vector<std::string> Labels(const std::vector<ModelRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows)
        out.push_back(r.label + (r.ticked ? " [x]" : ""));
    return out;
}

// The escapes are the UTF-8 bytes of the middle dot. The spacing is uneven, three spaces before
// and one after, and the expected labels depend on it.
const std::string kDot = "   \xC2\xB7 ";

} // namespace

// Ticked models come first in their stored order, then the remaining server models in server
// order. "a/hidden" is neither ticked nor listed, so it gets no row, while the ticked
// "gone/model-x" stays visible and can still be unticked.
TEST(EndpointEditorModels, RowsJoinThePickerTheServerAndTheCatalogue) {
    Model image = M("vendor/gpt-image-1", "GPT Image 1");
    image.image_output = true;
    Model chatOnly = M("small", "Small");
    chatOnly.no_tools = true;
    const std::vector<Model> models = {M("gone/model-x", "Model X"),             // picked, not on the server
                                       M("a/listed", "My own name", true, 8192), // picked and listed
                                       image,
                                       chatOnly,
                                       M("a/known", "Known", false),    // known, unticked, listed
                                       M("a/hidden", "Hidden", false)}; // known, unticked, not listed
    // The order here differs from the stored one on purpose of the check: "small" precedes the
    // image model on the server but follows it in the rows.
    const std::vector<std::string> server = {"a/listed", "a/known", "a/new",
                                             "a/named",  "small",   "vendor/gpt-image-1"};
    const std::map<std::string, std::string> names = {{"a/named", "Catalogue Name"}, {"a/new", "New"}};
    // 131072 shows as 128K and 32000 as 32K, so binary and decimal sizes both get a round label.
    // The 4096 for "a/listed" loses to the stored 8192.
    const std::map<std::string, int> limits = {{"a/new", 131072}, {"small", 32000}, {"a/listed", 4096}};

    const std::vector<ModelRow> rows = BuildModelRows(models, server, names, limits, "");
    EXPECT_EQ(Labels(rows), (std::vector<std::string>{
                                "gone/model-x   (not on this server) [x]",
                                "a/listed  =  My own name" + kDot + "8K [x]", // its own limit wins
                                "vendor/gpt-image-1   [image] [x]",
                                "small   (chat only)" + kDot + "32K [x]",
                                "a/known",
                                "a/new" + kDot + "128K", // catalogue name equal to the derived one
                                "a/named  =  Catalogue Name",
                            }));
    EXPECT_EQ(FirstCheckedRowIndex(rows, server), 1); // the first ticked row the server lists
    // With no server list, the first ticked row is taken, here index 0. Row 0 was passed over
    // above because the server lacks it.
    EXPECT_EQ(FirstCheckedRowIndex(rows, {}), 0);
    // The single row is not ticked, so there is nothing to select and the result is -1.
    EXPECT_EQ(FirstCheckedRowIndex({{"x", "x", false}}, server), -1);

    // The filter: a picked model the server lacks stays; the rest must match id or name.
    const std::vector<ModelRow> filtered =
        BuildModelRows(models, server, names, limits, ModelFilterFromSearch("NAME"));
    // "NAME" is lowered to "name" and matches a display name as well as an id. The image model and
    // "small" are ticked but drop out, since the server lists them and neither their id nor their
    // name matches.
    EXPECT_EQ(Labels(filtered), (std::vector<std::string>{"gone/model-x   (not on this server) [x]",
                                                          "a/listed  =  My own name" + kDot + "8K [x]",
                                                          "a/named  =  Catalogue Name"}));
    // Without a server list nothing is "not on this server", and the filter applies to all.
    EXPECT_EQ(Labels(BuildModelRows(models, {}, {}, {}, "model-x")),
              (std::vector<std::string>{"gone/model-x [x]"}));
}

// The search text is lowered once by ModelFilterFromSearch, and the match then ignores the case of
// the name: "claude" finds "Claude".
TEST(EndpointEditorModels, FilterAndSuffixRules) {
    EXPECT_TRUE(MatchesModelFilter("", "x", "y"));
    EXPECT_TRUE(MatchesModelFilter("son", "anthropic/claude-sonnet", ""));
    EXPECT_TRUE(MatchesModelFilter("claude", "x", "Claude"));
    // The filter must be contained in the id or name. The reverse, a name contained in the filter,
    // does not count.
    EXPECT_FALSE(MatchesModelFilter("longer", "long", "lon"));
    EXPECT_EQ(ModelFilterFromSearch("GPT-4o"), "gpt-4o");
    // Zero stands for an unknown size, so no suffix is added.
    EXPECT_EQ(AppendContextSuffix("m", 0), "m");
    EXPECT_EQ(AppendContextSuffix("m", 1048576), "m" + kDot + "1M");
}

TEST(EndpointEditorModels, SummaryAndHint) {
    const std::vector<Model> picker = {M("a", "A"), M("b", "B"), M("c", "C")};
    EXPECT_EQ(PickerSummaryText({}, {}, false, 0), "0 models in your picker");
    EXPECT_EQ(PickerSummaryText({M("a", "A")}, {}, false, 0), "1 model in your picker");
    // Of the picked a, b and c, the server lists a and b: two of its five, and c is the one it
    // lacks. The true flag adds the number of rows shown; the call below passes false and the
    // count stays out.
    EXPECT_EQ(
        PickerSummaryText(picker, {"a", "b", "x", "y", "z"}, true, 4),
        "3 models in your picker  \xC2\xB7  2 of this server's 5  \xC2\xB7  1 not on this server  (4 shown)");
    EXPECT_EQ(PickerSummaryText({M("a", "A")}, {"a"}, false, 1),
              "1 model in your picker  \xC2\xB7  1 of this server's 1");
    // The hint has three wordings: an empty picker gets an invitation, and one model and several
    // models differ in the plural.
    EXPECT_EQ(PickerHintText(0), "Click a model to add it to your picker.");
    EXPECT_EQ(PickerHintText(1), "1 model in your picker. Click a row to add it, untick to remove it.");
    EXPECT_EQ(PickerHintText(2), "2 models in your picker. Click a row to add it, untick to remove it.");
}

TEST(EndpointEditorModels, TickingAndServerContext) {
    // The server's context becomes the limit only without a key, from 4096, at most 2M.
    struct Case {
        // The size the server reports, then whether the connection works without a key, then the
        // stored limit before and after.
        int server;
        bool noKey;
        int before;
        int after;
    };
    // 3000000 is lowered to 2097152, which is 2 x 1024 x 1024. 2048 is below the minimum and is
    // ignored, 8192 is ignored when a key is used, and a limit of 65536 already in place is not
    // overwritten.
    for (const Case& c : {Case{2000000, true, 0, 2000000}, Case{3000000, true, 0, 2097152},
                          Case{2048, true, 0, 0}, Case{8192, false, 0, 0}, Case{8192, true, 65536, 65536}}) {
        // Two entries share the id and one is unticked. Both must get the same limit, or the
        // result would depend on which entry is read later.
        std::vector<Model> models = {M("m", "M", true, c.before), M("m", "Twin", false, c.before)};
        ApplyServerContextLimit(models, "m", {{"m", c.server}}, c.noKey);
        EXPECT_EQ(models[0].context_limit, c.after) << c.server;
        EXPECT_EQ(models[1].context_limit, c.after) << "every model of the id";
    }

    // Ticking a catalogue model names it after the catalogue; a name the user gave stays.
    const std::map<std::string, std::string> names = {{"or/fancy-model", "Fancy (Pro)"}};
    std::vector<Model> models;
    // Ticking an id that the list lacks adds an entry, with the catalogue's name and the listed
    // size of 16384 as its limit.
    SetModelInPickerList(models, "or/fancy-model", true, names, {{"or/fancy-model", 16384}}, true);
    ASSERT_EQ(models.size(), 1u);
    EXPECT_EQ(models[0].display_name, "Fancy (Pro)");
    EXPECT_EQ(models[0].context_limit, 16384);
    // Unticking keeps the entry and clears its picker flag, so name and limit are still there when
    // it is ticked again.
    SetModelInPickerList(models, "or/fancy-model", false, names, {}, true);
    EXPECT_FALSE(models[0].show_in_picker);
    models[0].display_name = "Mine";
    SetModelInPickerList(models, "or/fancy-model", true, names, {}, true);
    EXPECT_TRUE(models[0].show_in_picker);
    EXPECT_EQ(models[0].display_name, "Mine");
    EXPECT_TRUE(IsInPicker(models, "or/fancy-model"));
    EXPECT_FALSE(IsServerModel({}, "or/fancy-model"));
}

// The same inputs object is changed from step to step, so values set for one model stay in force
// for the next. Reordering the steps changes what they test.
TEST(EndpointEditorModels, OptionsPaneOfTheHighlightedModel) {
    Model image = M("gpt-image-1", "GPT Image 1", true, 0);
    image.image_output = true;
    const std::vector<Model> models = {M("gpt-4o", "GPT 4o", true, 131072), image, M("off", "Off", false)};
    ModelOptionsInputs in;
    in.address = OpenAiApiBaseUrl();
    in.chatPath = "/v1/chat/completions";
    in.preset = 0;

    in.id = "gpt-4o";
    in.hasRow = in.ticked = true;
    ModelOptionsView v = DescribeModelOptions(models, {}, in);
    EXPECT_EQ(v.heading, "gpt-4o");
    EXPECT_EQ(v.displayName, "GPT 4o");
    EXPECT_EQ(v.contextText, "128K");
    EXPECT_TRUE(v.fieldsEnabled && v.agentTools && v.agentToolsEnabled && v.generateImagesEnabled);
    // The hint is about leaving the field empty. It names the default although this model has its
    // own limit, because no server size was passed for it.
    EXPECT_EQ(v.hint, "Empty uses the 256K default, a cost ceiling.");
    EXPECT_EQ(v.note,
              "Routed through OpenAI Responses: tools and reasoning work together at any /think level.");

    in.id = "gpt-image-1"; // an image model takes no tools and is not routed
    // The size in the second argument replaces the default in the hint: 32768 / 1024 gives 32K.
    v = DescribeModelOptions(models, {{"gpt-image-1", 32768}}, in);
    EXPECT_TRUE(v.generateImages);
    EXPECT_FALSE(v.agentToolsEnabled);
    EXPECT_EQ(v.hint, "Provider lists 32K.");
    EXPECT_EQ(
        v.note,
        "Agent tools are offered when Agent mode is on. Image models use a separate, tools-free request.");

    in.id = "off"; // an unticked row
    in.ticked = false;
    // Stays set for the local server below, whose size is then described as read from the server
    // and not as listed by a provider.
    in.noKey = true;
    v = DescribeModelOptions(models, {{"off", 8192}}, in);
    // An unticked model has every control disabled, and the hint asks for the tick even though a
    // server size of 8192 is known.
    EXPECT_FALSE(v.fieldsEnabled || v.agentToolsEnabled || v.generateImagesEnabled);
    EXPECT_EQ(v.hint, "Tick the model to set its options.");

    in.id = "local";
    in.ticked = true;
    in.address = "http://127.0.0.1:8080";
    v = DescribeModelOptions({M("local", "Local")}, {{"local", 8192}}, in);
    EXPECT_EQ(v.hint, "Read from the server: 8K.");
    v = DescribeModelOptions({M("local", "Local")}, {}, in);
    // The same model without a reported size: the hint falls back to the default and asks for the
    // server's own window.
    EXPECT_EQ(v.hint, "Empty uses the 256K remote default. Set the server's window.");

    in = ModelOptionsInputs();
    in.preset = 3;
    v = DescribeModelOptions(models, {}, in);
    // No id is set after the reset, so the pane shows a general heading. The note still appears,
    // since it follows from the preset.
    EXPECT_EQ(v.heading, "SELECTED MODEL");
    EXPECT_FALSE(v.generateImagesEnabled);
    EXPECT_EQ(v.note,
              "Runs through OpenAI Responses: tools and reasoning work together. Image generation isn't "
              "available here.");
}

TEST(EndpointEditorModels, OptionEditsReadTheContextOnlyWhenItWasTyped) {
    // 200000 shows as "200K", which reads back as 204800: editing anything else keeps 200000.
    std::vector<Model> models = {M("m", "M", true, 200000), M("m", "Dup", false, 200000)};
    ModelOptionEdit edit;
    edit.displayName = "";
    // contextEdited is still false, so this text must be ignored. Reading it back would give 200 x
    // 1024 = 204800.
    edit.contextText = FormatContextLimit(200000);
    // The edit holds the positive form, the stored model the negative one: false here sets
    // no_tools on each entry with the id.
    edit.agentTools = false;
    ASSERT_TRUE(ApplyModelOptionEdit(models, "m", edit));
    for (const Model& m : models) {
        EXPECT_EQ(m.context_limit, 200000);
        EXPECT_EQ(m.display_name, "M"); // empty text: the name derived from the id
        EXPECT_TRUE(m.no_tools);
    }
    edit.contextEdited = true;
    // K and M are read as binary units: 128K is 131072 and 2M is 2097152, the highest value
    // accepted. Empty text clears the limit to 0. 4095 is one below the minimum and 3M is above
    // the maximum, so both are refused.
    for (const auto& [text, ok, value] :
         std::vector<std::tuple<std::string, bool, int>>{{"128K", true, 131072},
                                                         {"2M", true, 2097152},
                                                         {"", true, 0},
                                                         {"4095", false, 0},
                                                         {"3M", false, 0}}) {
        // A value that no case produces, set again each time, shows whether a refused text left
        // the stored limit alone.
        models[0].context_limit = 77777;
        edit.contextText = text;
        EXPECT_EQ(ApplyModelOptionEdit(models, "m", edit), ok) << text;
        EXPECT_EQ(models[0].context_limit, ok ? value : 77777) << text;
    }
}
