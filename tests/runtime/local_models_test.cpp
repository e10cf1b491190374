/*
 * Checks how model files on disk become a list: which files are shown, under what name, and which
 * projector or draft file goes with a model. The tests lay out small files in a models folder,
 * call the scanning and matching functions on it, and compare paths, names and captured log lines.
 * The files hold only a few bytes, so these results come from names and folders and not from model
 * data. The order of a result is part of what is compared, as the scan sorts its entries.
 */
#include "app/local_models.h"

#include "app/app_folders.h"

#include "support/log_capture.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Gives a test a models folder below its home folder, which the tests fill through Touch.
class LocalModelsTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_models = cw_test::CurrentHome() + "/models";
        fs::create_directories(m_models);
    }
    // Creates the file along with its parent folders and returns the full path, spelled the way
    // the scan is expected to report it.
    std::string Touch(const std::string& relative) {
        const std::string path = m_models + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << "GGUF";
        return path;
    }
    std::string m_models;
};

// Keeps the order of the entries, so comparing the result checks the sorting as well as the names.
std::vector<std::string> Names(const std::vector<LocalModelEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.display_name);
    return out;
}

} // namespace

// A folder becomes one entry when exactly one model is left after its projector and draft files
// are set aside. Two/ has two candidates and OnlyProjector/ has none, so neither is listed.
TEST_F(LocalModelsTest, ListingPairsBundlesAndSkipsProjectorsAndBrokenBundles) {
    Touch("a.gguf");
    Touch("B.GGUF");
    Touch("x.mmproj.gguf");
    Touch("phi-draft.gguf");
    Touch(".hidden.gguf");
    Touch("notes.txt");
    const std::string main = Touch("Qwen3/qwen3-8b-q4_k_m.gguf");
    const std::string projector = Touch("Qwen3/mmproj-qwen3-8b-f16.gguf");
    Touch("Qwen3/qwen3-0.6b-draft.gguf");
    Touch("Two/one.gguf");
    Touch("Two/two.gguf");
    Touch("OnlyProjector/mmproj-x.gguf");

    const auto entries = ScanLocalModelsIn(m_models, false);
    // The order is by byte value, capitals before small letters, with bundles and single files
    // mixed. At the top level phi-draft is an ordinary model; only inside a bundle does a draft
    // file step back.
    EXPECT_EQ(Names(entries), (std::vector<std::string>{"B", "Qwen3", "a", "phi-draft"}));
    // Has to be an ASSERT, because the lines below index into entries.
    ASSERT_EQ(entries.size(), 4u);
    const LocalModelEntry& bundle = entries[1];
    EXPECT_TRUE(bundle.is_bundle);
    EXPECT_EQ(bundle.path, main);
    EXPECT_EQ(bundle.projector_path, projector);
    EXPECT_EQ(bundle.bundle_folder, m_models + "/Qwen3");
    EXPECT_FALSE(entries[0].is_bundle);
    EXPECT_EQ(entries[0].path, m_models + "/B.GGUF");
    EXPECT_TRUE(entries[0].projector_path.empty());

    // An override folder lists only its own files.
    EXPECT_EQ(Names(ScanLocalModelsIn(m_models, true)), (std::vector<std::string>{"B", "a", "phi-draft"}));
    EXPECT_TRUE(ScanLocalModelsIn(m_models + "/missing", false).empty());
}

// With two candidates there is no sound way to choose, so the functions return an empty path and
// name the candidates in the log. The prefix counts in capitals too: MMPROJ-a.gguf is one of the
// two.
TEST_F(LocalModelsTest, BundleWithSeveralProjectorsOrDraftsPairsNothing) {
    Touch("V/model.gguf");
    Touch("V/mmproj-b.gguf");
    Touch("V/MMPROJ-a.gguf");
    Touch("V/x-draft-1.gguf");
    Touch("V/x-draft-2.gguf");
    cw_test::LogCapture log;
    EXPECT_EQ(FindBundleProjector(m_models + "/V", log.Logger()), "");
    EXPECT_EQ(FindBundleDraft(m_models + "/V", log.Logger()), "");
    const auto lines = log.Lines();
    // One headline and two candidates for the projectors, then the same for the drafts: 3 + 3 = 6.
    ASSERT_EQ(lines.size(), 6u) << log.Joined();
    EXPECT_EQ(lines[0], "W mmproj: multiple projector files found in bundle \"" + m_models +
                            "/V\"; skipping projector pairing until only one remains");
    EXPECT_EQ(lines[1], "W mmproj:   candidate \"" + m_models + "/V/MMPROJ-a.gguf\"");
    EXPECT_EQ(lines[2], "W mmproj:   candidate \"" + m_models + "/V/mmproj-b.gguf\"");
    EXPECT_EQ(lines[3], "W draft: multiple draft files found in bundle \"" + m_models +
                            "/V\"; skipping speculative pairing until only one remains");

    cw_test::LogCapture none;
    // An empty bundle is a normal case, so it is logged as information and in a single line.
    fs::create_directories(m_models + "/E");
    EXPECT_EQ(FindBundleProjector(m_models + "/E", none.Logger()), "");
    EXPECT_EQ(none.Lines(), (std::vector<std::string>{"I mmproj: no projector in bundle \"" + m_models +
                                                      "/E\" \xE2\x80\x94 launching text-only"}));
}

TEST(LocalModelNames, TokensDropNoiseWords) {
    // The words it, q4, k, m and gguf are dropped, which leaves gemma, 3 and 4b. The set orders
    // them by byte value, hence the digits first.
    EXPECT_EQ(ModelNameTokens("gemma-3-4b-it-Q4_K_M.gguf"), (std::set<std::string>{"3", "4b", "gemma"}));
    EXPECT_EQ(ModelNameTokens("mmproj-model-f16.gguf"), (std::set<std::string>{"model"}));
    // Nothing but noise is left of this name. Such an empty set is what makes a projector generic
    // in the matching test below.
    EXPECT_TRUE(ModelNameTokens("mmproj-f16.gguf").empty());
    // Pins the size of the list, so adding or removing a noise word means changing this number
    // too.
    EXPECT_EQ(ModelNameNoiseTokens().size(), 31u);
}

// The score is the number of name tokens that the model and the projector share. A projector alone
// in its folder still needs a match, unless its own name has no tokens.
TEST_F(LocalModelsTest, ProjectorMatchingForSingleFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> projectors;
        std::string model;
        std::string expected; // file name, empty for none
        std::string logged;   // a piece of the first log line
    };
    // In the tie case both projectors share only qwen with qwen-7b.gguf and score 1. The one
    // ending in b is listed first here, but the one ending in a wins because paths are compared.
    const Case cases[] = {
        {"best score wins", {"mmproj-gemma-3-4b-it-f16.gguf", "mmproj-model-f16.gguf"}, "gemma-3-4b-it-Q4_K_M.gguf",
         "mmproj-gemma-3-4b-it-f16.gguf", "(score 3/3)"},
        {"generic sole projector", {"mmproj-f16.gguf"}, "qwen3-8b.gguf", "mmproj-f16.gguf",
         "using generic sole projector"},
        {"sole projector of another family", {"mmproj-llava-7b.gguf"}, "qwen3-8b.gguf", "",
         "zero overlap with the selected model"},
        {"tie picks the first path", {"mmproj-qwen-b.gguf", "mmproj-qwen-a.gguf"}, "qwen-7b.gguf",
         "mmproj-qwen-a.gguf", "[AMBIGUOUS: 2 files tied at score 1, picked alphabetically"},
        {"none matches", {"mmproj-llava.gguf", "mmproj-bakllava.gguf"}, "qwen-7b.gguf", "",
         "mmproj: 2 projector file(s) found but none matched model tokens"},
        {"no projector at all", {}, "qwen-7b.gguf", "", ""},
    };
    for (const auto& c : cases) {
        // Four letters of the name plus the index, such as "best0", give each case its own folder,
        // so projectors of one case are not seen by the next. The index comes from the address of
        // c, so c has to stay a reference.
        const std::string folder = m_models + "/" + std::string(c.name).substr(0, 4) + std::to_string(&c - cases);
        fs::create_directories(folder);
        for (const auto& p : c.projectors) std::ofstream(folder + "/" + p) << "x";
        cw_test::LogCapture log;
        // The model file itself is not created; the match needs only its name.
        const std::string got = MatchProjectorInFolder(folder + "/" + c.model, folder, log.Logger());
        EXPECT_EQ(got, c.expected.empty() ? "" : folder + "/" + c.expected) << c.name;
        if (c.logged.empty()) {
            EXPECT_TRUE(log.Lines().empty()) << c.name;
        } else {
            ASSERT_FALSE(log.Lines().empty()) << c.name;
            EXPECT_NE(log.Lines()[0].find(c.logged), std::string::npos) << c.name << ": " << log.Joined();
        }
    }
}

TEST(LocalModelNames, DisplayNames) {
    const std::string models = "/data/Models";
    struct Case {
        std::string path, expected;
    };
    // A file in a folder directly below models takes the folder's name. One level deeper, or
    // outside models, the file's own name is used without its ending. Remote names keep what
    // follows the last slash, but a text that ends in a slash is kept whole, as nothing would be
    // left.
    const Case cases[] = {
        {"/data/Models/Qwen3/qwen3-8b-q4_k_m.gguf", "Qwen3"},
        {"/data/Other/qwen3-8b-q4_k_m.GGUF", "qwen3-8b-q4_k_m"},
        {"/data/Models/qwen3-8b-q4_k_m.gguf", "qwen3-8b-q4_k_m"},
        {"/data/Models/A/B/deep.gguf", "deep"},
        {"remote:openrouter/meta/llama-3", "llama-3"},
        {"remote:local/gpt", "gpt"},
        {"plain-name", "plain-name"},
        {"ends-with/", "ends-with/"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ModelDisplayNameIn(c.path, models), c.expected) << c.path;
    EXPECT_TRUE(IsBundleFolderOf("/data/Models/Qwen3", models));
    // A trailing slash makes no difference, while the models folder itself and a folder two levels
    // down are no bundles.
    EXPECT_TRUE(IsBundleFolderOf("/data/Models/Qwen3/", models));
    EXPECT_FALSE(IsBundleFolderOf("/data/Models", models));
    EXPECT_FALSE(IsBundleFolderOf("/data/Models/A/B", models));
    EXPECT_FALSE(IsBundleFolderOf("", models));
}

// The override changes what is listed but not how files are named: Sub/inner.gguf is missing from
// the list, yet it is still shown as "Sub".
TEST_F(LocalModelsTest, OverrideFolderListsOnlyItsOwnFilesButBundlesStillName) {
    const std::string custom = cw_test::CurrentHome() + "/custom";
    fs::create_directories(custom + "/Sub");
    std::ofstream(custom + "/top.gguf") << "x";
    std::ofstream(custom + "/Sub/inner.gguf") << "x";
    // Lies outside the custom folder, so it must not turn up in the list once the override is set.
    Touch("default.gguf");
    // Has to be checked before the override is written, as the effective folder follows it from
    // then on.
    EXPECT_EQ(EffectiveModelsFolder(), GetDefaultModelsFolder());
    WriteModelsFolderOverride(custom);
    EXPECT_EQ(EffectiveModelsFolder(), custom);
    EXPECT_EQ(ListLocalModelPaths(), (std::vector<std::string>{custom + "/top.gguf"}));
    EXPECT_TRUE(IsBundleFolder(custom + "/Sub"));
    EXPECT_EQ(ModelDisplayName(custom + "/Sub/inner.gguf"), "Sub");
}
