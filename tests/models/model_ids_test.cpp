/*
 * Pins down the string rules for model ids in tables: each row pairs an input with the result it
 * must give, and the loops put that input in the failure message. The id, quant tag, label and URL
 * checks use text alone. The two tests at the end create small files under the current test home,
 * since their answers depend on what is on disk.
 */
#include "models/model_ids.h"

#include "app/app_folders.h"
#include "app/text_utils.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

// Parent folders are made first because ofstream creates a file but not its folder, and would fail
// without a sound. The temporary stream closes at the end of its statement, so the file is
// complete when this returns.
void Touch(const std::string& path) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << "GGUF";
}

// Being remote and being splittable are separate answers: "remote:ep" has the prefix but no model
// part, so it is remote and still fails to parse. Only the first slash divides, so
// "openrouter/anthropic/claude-sonnet-4.6" keeps its second slash in the model name. The prefix is
// matched in lower case only.
TEST(ModelIds, RemoteIdsSplitAtTheFirstSlashAfterThePrefix) {
    const struct {
        std::string id;
        bool remote, splits;
        std::string endpoint, model;
    } cases[] = {
        {"remote:ep/gpt-4o", true, true, "ep", "gpt-4o"},
        {"remote:openrouter/anthropic/claude-sonnet-4.6", true, true, "openrouter", "anthropic/claude-sonnet-4.6"},
        {"remote:ep/llama3:8b", true, true, "ep", "llama3:8b"},
        {"remote:", true, false, "", ""},
        {"remote:/gpt-4o", true, false, "", ""},
        {"remote:ep", true, false, "", ""},
        {"remote:ep/", true, false, "", ""},
        {"Remote:ep/gpt-4o", false, false, "", ""},
        {"REMOTE:ep/gpt-4o", false, false, "", ""},
        {"remote", false, false, "", ""},
        {"", false, false, "", ""},
        {"/home/u/models/Qwen3-8B-Q4_K_M.gguf", false, false, "", ""},
    };
    for (const auto& c : cases) {
        // Starting from non-empty text shows that a failed parse clears both outputs instead of
        // leaving the old values.
        std::string endpoint = "stale", model = "stale";
        EXPECT_EQ(IsRemoteModelId(c.id), c.remote) << c.id;
        EXPECT_EQ(ParseRemoteModelId(c.id, endpoint, model), c.splits) << c.id;
        EXPECT_EQ(endpoint, c.endpoint) << c.id;
        EXPECT_EQ(model, c.model) << c.id;
        if (c.splits) {
            EXPECT_EQ(MakeRemoteModelId(endpoint, model), c.id);
        }
    }
}

// Two empty ids do not count as the same model. Paths are equal once "..", "." and doubled slashes
// are folded away, so "/m/sub/../x.gguf" matches "/m/x.gguf", while remote ids get no such
// folding.
TEST(ModelIds, SameModelIdComparesRemoteBytesAndPathKeys) {
    const struct {
        std::string a, b;
        bool same;
    } cases[] = {
        {"", "", false},
        {"/m/x.gguf", "", false},
        {"remote:ep/m", "remote:ep/m", true},
        {"remote:ep/m", "remote:ep/M", false},
        {"remote:ep/m", "remote:EP/m", false},
        {"remote:ep/m", "m", false},
        {"/m/x.gguf", "remote:ep//m/x.gguf", false},
        {"/m/x.gguf", "/m/x.gguf", true},
        {"/m/sub/../x.gguf", "/m/x.gguf", true},
        {"/m//x.gguf", "/m/./x.gguf", true},
        // Paths are case-sensitive here: two spellings in other case are two files.
        {"/m/X.gguf", "/m/x.gguf", false},
        {"/m/x.gguf", "/m/y.gguf", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameModelId(c.a, c.b), c.same) << c.a << " | " << c.b;
        // The swapped call checks that argument order does not matter.
        EXPECT_EQ(SameModelId(c.b, c.a), c.same) << c.b << " | " << c.a;
    }
}

TEST(ModelIds, QuantTagsAndPillLabels) {
    for (const char* yes : {"Q4_K_M", "q8_0", "IQ3_XS", "iq2", "BF16", "f32", "FP16", "fp32", "f16", "Q4"})
        EXPECT_TRUE(IsQuantTag(yes)) << yes;
    // The letters must be followed by a digit, and the F forms take only certain widths, so "f8"
    // fails where "f16" passes. The last entry is 17 bytes, one over the limit.
    for (const char* no : {"", "q", "iq", "qa", "iqx", "fp8", "f8", "Q", "7B", "Instruct", "Q4_K_M_XXXXXXXXXX"})
        EXPECT_FALSE(IsQuantTag(no)) << no;
    EXPECT_TRUE(IsQuantTag("Q4_K_M_XXXXXXXXX")); // 16 bytes

    // The bytes C2 B7 are a middle dot in UTF-8. It sets off the last word when that word is a
    // quant tag, and the other words are joined with hyphens. A name of blanks alone comes back
    // unchanged.
    const struct {
        std::string name, label;
    } cases[] = {
        {"Qwen3 8B Instruct Q4_K_M", "Qwen3-8B-Instruct \xC2\xB7 Q4_K_M"},
        {"Mistral 7B", "Mistral-7B"},
        {"Mistral  7B", "Mistral-7B"},
        {" Mistral 7B ", "Mistral-7B"},
        {"Qwen3-8B-Q4_K_M", "Qwen3-8B-Q4_K_M"},
        {"Q4_K_M", "Q4_K_M"}, // a lone word is never a tag
        {"Phi bf16", "Phi \xC2\xB7 bf16"},
        {"Llama Q", "Llama-Q"},
        {"", ""},
        {"   ", "   "},
    };
    // The brackets make leading and trailing blanks visible in a failure message.
    for (const auto& c : cases) EXPECT_EQ(ShortModelLabel(c.name), c.label) << "[" << c.name << "]";
}

// A file in its own folder under the default models folder is shown by the folder's name, and
// other paths by the file name without its extension. A bare ".gguf" keeps its text, as stripping
// it would leave nothing.
TEST(ModelIds, DisplayNamesOfPathsAndBareNames) {
    EnsureAppFolders();
    const std::string bundle = GetDefaultModelsFolder() + "/Qwen3-8B/Qwen3-8B-Q4_K_M.gguf";
    const struct {
        std::string id, name;
    } cases[] = {
        {"gpt-4o", "gpt-4o"},
        {"llama3:8b", "llama3:8b"},
        {"Model.GGUF", "Model"},
        {"Model.gguf", "Model"},
        {".gguf", ".gguf"},
        {"/elsewhere/Phi-4-Q8_0.gguf", "Phi-4-Q8_0"},
        {bundle, "Qwen3-8B"},
        {"org/model", "model"},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelDisplayNameFromPath(c.id), c.name) << c.id;
}

// The host is judged as a whole: "127.evil.example" and "127.0.0.1.example.com" begin like
// loopback addresses but are ordinary names. Credentials before the @ and the port after the host
// play no part.
TEST(ModelIds, LocalHostUrls) {
    const struct {
        std::string url;
        bool local;
    } cases[] = {
        {"http://localhost:8080", true},
        {"http://LocalHost/v1", true},
        {"localhost", true},
        {"http://127.0.0.1:1234/v1", true},
        {"http://user:pw@127.0.0.1:1234", true},
        {"127.0.0.1", true},
        {"http://127.1.2.3", true},
        {"http://[::1]:8080/v1", true},
        {"http://[::1", true},
        {"http://127.evil.example", false},
        {"http://127.0.0.1.example.com", false},
        {"http://0.0.0.0:8080", false},
        {"http://[fe80::1]:8080", false},
        {"http://[::2]", false},
        {"https://api.openai.com", false},
        {"http://localhost.example.com", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLocalHostUrl(c.url), c.local) << c.url;
}

TEST(ModelIds, LocalModelFileExistsWantsAFile) {
    const std::string home = cw_test::CurrentHome();
    Touch(home + "/a.gguf");
    EXPECT_TRUE(LocalModelFileExists(home + "/a.gguf"));
    // The home exists but is a folder, so existence alone is not enough.
    EXPECT_FALSE(LocalModelFileExists(home));
    EXPECT_FALSE(LocalModelFileExists(home + "/missing.gguf"));
    EXPECT_FALSE(LocalModelFileExists(""));
}

// A model id read from a conversation file is honoured only inside the models folder.
TEST(ModelIds, StoredLocalModelsMustLieInsideTheModelsFolder) {
    const std::string home = cw_test::CurrentHome();
    const std::string folder = home + "/models";
    Touch(folder + "/a.gguf");
    Touch(folder + "/Bundle/b-Q4_K_M.gguf");
    Touch(folder + "/notes.txt");
    Touch(home + "/outside.gguf");
    Touch(home + "/models-evil/c.gguf");
    // An empty result means refused. "models-evil" shares its leading characters with the models
    // folder, so a plain prefix comparison would let it in. "Bundle/../a.gguf" would land inside
    // the folder and is refused all the same because of its "..". Relative ids are taken from the
    // models folder.
    const struct {
        std::string id, resolved;
    } cases[] = {
        {folder + "/a.gguf", folder + "/a.gguf"},
        {folder + "/Bundle/b-Q4_K_M.gguf", folder + "/Bundle/b-Q4_K_M.gguf"},
        {"a.gguf", folder + "/a.gguf"},
        {"Bundle/b-Q4_K_M.gguf", folder + "/Bundle/b-Q4_K_M.gguf"},
        {home + "/outside.gguf", ""},
        {home + "/models-evil/c.gguf", ""},
        {folder + "/../outside.gguf", ""},
        {folder + "/Bundle/../a.gguf", ""},
        {"../outside.gguf", ""},
        {"..\\outside.gguf", ""},
        {folder + "/notes.txt", ""},
        {folder + "/missing.gguf", ""},
        {folder + "/Bundle.gguf", ""},
        {"remote:ep/a.gguf", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ResolveStoredLocalModel(c.id, folder), c.resolved) << c.id;
    // With no models folder given, even the full path of an existing model resolves to nothing.
    EXPECT_EQ(ResolveStoredLocalModel(folder + "/a.gguf", ""), "");
}

} // namespace
