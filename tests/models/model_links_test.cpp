/*
 * Follows a pasted link through the steps of a download: parsing it into a URL and file name,
 * choosing a folder for the file, finding a copy already there and removing a folder left empty.
 * The link and naming tests work on text alone. The ModelFolders tests work on real files below a
 * models folder in the current test home, and several build up its contents step by step, so the
 * order of their lines matters.
 */
#include "models/model_links.h"

#include "app/app_folders.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Refusals are compared with these texts in full, so a change of wording in the parser has to be
// repeated here.
const char* const kHttp = "Use an https:// link. Plain http downloads are not allowed.";
const char* const kNotWeb = "That doesn't look like a web link. It should start with https://";
const char* const kNoHost = "That link has no valid website name in it.";
const char* const kModelPage =
    "That's a model page, not a file. On Hugging Face open \"Files and versions\", click "
    "the .gguf file you want, and copy that link.";
const char* const kNotGguf = "That link isn't a .gguf file. Coralwing can only download GGUF model files.";
const char* const kBadName = "The file name in that link can't be used on Windows.";

// A row has three forms. With a url, the link must be accepted with exactly that url and name.
// With only the last field set, it must be refused with that message. With both empty, as for
// "x%20.gguf", the link must be accepted and nothing more is compared.
struct LinkCase {
    std::string pasted;
    std::string url;      // empty: refused
    std::string fileName; // or the refusal
};

// Blanks, quotes and angle brackets around the link are stripped, the fragment is dropped and the
// query stays. On Hugging Face hosts "blob" becomes "resolve", which turns the page address into
// the file's. Percent escapes are decoded for the file name only, and the URL keeps them:
// "Model%20Q4.gguf" is saved as "Model Q4.gguf". An invalid escape such as "%G1" stays as typed.
TEST(ModelLinks, GrammarAcceptsFileLinksAndExplainsEveryRefusal) {
    const std::vector<LinkCase> cases = {
        {"  <https://huggingface.co/owner/repo/blob/main/Model-Q4_K_M.gguf?download=true#top>\n",
         "https://huggingface.co/owner/repo/resolve/main/Model-Q4_K_M.gguf?download=true",
         "Model-Q4_K_M.gguf"},
        {"\"'HTTPS://hf.co/o/r/resolve/main/x.gguf'\"", "https://hf.co/o/r/resolve/main/x.gguf", "x.gguf"},
        {"https://WWW.HuggingFace.co/o/r/blob/v1.0/x.gguf",
         "https://WWW.HuggingFace.co/o/r/resolve/v1.0/x.gguf", "x.gguf"},
        {"https://huggingface.co/o/r/resolve/main/sub/dir/x.gguf",
         "https://huggingface.co/o/r/resolve/main/sub/dir/x.gguf", "x.gguf"},
        {"https://example.com:8443/files/Model%20Q4.gguf", "https://example.com:8443/files/Model%20Q4.gguf",
         "Model Q4.gguf"},
        {"https://example.com/x%G1.gguf", "https://example.com/x%G1.gguf", "x%G1.gguf"},
        {"https://example.com/model-0001-of-0005.gguf", "https://example.com/model-0001-of-0005.gguf",
         "model-0001-of-0005.gguf"},
        {"https://example.com/mod\xC3\xA8le.GGUF", "https://example.com/mod\xC3\xA8le.GGUF",
         "mod\xC3\xA8le.GGUF"},
        {"", "", "Paste a link to a .gguf file first."},
        {" \t\"<>\r\n", "", "Paste a link to a .gguf file first."},
        {"http://example.com/x.gguf", "", kHttp},
        {"HTTP://example.com/x.gguf", "", kHttp},
        {"ftp://example.com/x.gguf", "", kNotWeb},
        {"huggingface.co/o/r/resolve/main/x.gguf", "", kNotWeb},
        {"https://user@example.com/x.gguf", "", kNoHost},
        {"https://user:pw@huggingface.co/o/r/resolve/main/x.gguf", "", kNoHost},
        {"https:///x.gguf", "", kNoHost},
        {"https://:443/x.gguf", "", kNoHost},
        {"https://huggingface.co/owner/repo", "", kModelPage},
        {"https://example.com/owner/repo", "", kNotGguf},
        {"https://hf.co/owner/repo/tree/main/x.gguf", "", kModelPage},
        {"https://huggingface.co/o/r/Blob/main/x.gguf", "", kModelPage},
        {"https://huggingface.co/o/r/resolve/main/", "", kModelPage},
        {"https://huggingface.co?x.gguf", "", kModelPage},
        {"https://example.com?file=x.gguf", "", kNotGguf},
        {"https://example.com/x.gguf.part", "", kNotGguf},
        {"https://example.com/model-00002-of-00005.GGUF", "",
         "This model is split into several files (model-00002-of-00005.GGUF). Split models aren't supported "
         "here "
         "yet. Pick a single-file .gguf, or download every part in your browser and put them in the models "
         "folder."},
        {"https://example.com/a%2Fb.gguf", "", kBadName},
        {"https://example.com/a%3Ab.gguf", "", kBadName},
        {"https://example.com/%01x.gguf", "", kBadName},
        {"https://example.com/x%20.gguf", "", ""}, // a trailing blank before the extension is fine
        {"https://example.com/.gguf", "https://example.com/.gguf", ".gguf"},
    };
    for (const LinkCase& c : cases) {
        // Adds the pasted text to every failure inside this pass of the loop.
        SCOPED_TRACE(c.pasted);
        const ParsedModelLink link = ParseModelLink(c.pasted);
        if (c.url.empty() && !c.fileName.empty()) {
            EXPECT_FALSE(link.ok);
            EXPECT_EQ(link.error, c.fileName);
            // A refused link must not leave a half-filled result behind.
            EXPECT_TRUE(link.url.empty());
            EXPECT_TRUE(link.fileName.empty());
        } else if (!c.url.empty()) {
            EXPECT_TRUE(link.ok) << link.error;
            EXPECT_EQ(link.url, c.url);
            EXPECT_EQ(link.fileName, c.fileName);
            EXPECT_TRUE(link.error.empty());
        } else {
            EXPECT_TRUE(link.ok) << link.error;
        }
    }
}

// The match is on the end of the name: a hyphen, five digits, "-of-", five digits and a lower-case
// ".gguf". Nothing is needed before that hyphen, but the hyphen itself is required. Four-digit
// numbers therefore make an ordinary name, which the link test above accepts too.
TEST(ModelLinks, NamesOfSplitAndCompanionFiles) {
    const std::vector<std::pair<std::string, bool>> split = {
        {"model-00001-of-00003.gguf", true},
        {"model-00002-of-00005.gguf", true},
        {"-00001-of-00003.gguf", true},
        {"model-0001-of-0005.gguf", false},
        {"model-00001-of-00003.GGUF", false},
        {"model-00001-of-0000x.gguf", false},
        {"model_00001-of-00003.gguf", false},
        {"model-00001-00-00003.gguf", false},
        {"model-00001-of-00003.gguf.part", false},
        {"00001-of-00003.gguf", false},
    };
    for (const auto& [name, expected] : split)
        EXPECT_EQ(IsSplitGgufName(name), expected) << name;

    // The marks "mmproj" and "draft" count anywhere in the name and in either case.
    EXPECT_TRUE(IsCompanionModelFile("mmproj-Foo-f16.gguf"));
    EXPECT_TRUE(IsCompanionModelFile("Foo-MMPROJ.gguf"));
    EXPECT_TRUE(IsCompanionModelFile("Qwen-Draft-0.5B.gguf"));
    EXPECT_FALSE(IsCompanionModelFile("Foo-Q4_K_M.gguf"));
}

// The extension goes first, in either case, then trailing dots and blanks. "...gguf" leaves "..",
// which trims to nothing and falls back to "model". Numbers from 2 up are added in brackets, while
// 0 and 1 add nothing.
TEST(ModelLinks, FolderNamesAndSizes) {
    const std::vector<std::tuple<std::string, int, std::string>> folders = {
        {"Foo-Q4.gguf", 1, "Foo-Q4"}, {"Foo-Q4.GGUF", 2, "Foo-Q4 (2)"}, {"...gguf", 1, "model"},
        {"Foo. .gguf", 1, "Foo"},     {"Foo. .gguf", 3, "Foo (3)"},     {"Foo.bin", 1, "Foo.bin"},
        {".gguf", 0, "model"},
    };
    for (const auto& [name, number, expected] : folders)
        EXPECT_EQ(ModelFolderName(name, number), expected) << name;

    // Units step by 1024 and show one decimal, except plain bytes. TB is the largest unit, so 3
    // shifted left by 50 gives 3072.0 TB and not a higher unit.
    const std::vector<std::pair<uint64_t, std::string>> sizes = {
        {0, "0 B"},       {512, "512 B"},         {1023, "1023 B"},           {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {5ULL << 30, "5.0 GB"}, {10200547328ULL, "9.5 GB"}, {3ULL << 50, "3072.0 TB"},
    };
    for (const auto& [bytes, expected] : sizes)
        EXPECT_EQ(FormatModelSize(bytes), expected) << bytes;
}

class ModelFolders : public ::testing::Test {
protected:
    void SetUp() override {
        models = cw_test::CurrentHome() + "/models";
        fs::create_directories(models);
    }
    // The path is relative to the models folder. A name without a slash puts the file directly in
    // that folder.
    void Put(const std::string& relative) {
        fs::create_directories(fs::path(models + "/" + relative).parent_path());
        cw_test::Spit(models + "/" + relative, "GGUF");
    }
    std::string models;
};

// The steps build on one another: each expectation depends on the files put in place before it.
TEST_F(ModelFolders, EachMainModelGetsAFolderOfItsOwn) {
    EXPECT_EQ(ChooseModelDestination(models, "Foo-Q4.gguf"), models + "/Foo-Q4/Foo-Q4.gguf");

    // A folder holding only a projector takes the model beside it.
    Put("Foo-Q4/mmproj-Foo-f16.gguf");
    EXPECT_EQ(ChooseModelDestination(models, "Foo-Q4.gguf"), models + "/Foo-Q4/Foo-Q4.gguf");

    // A folder that already holds a main model, and a plain file of the name, are skipped.
    Put("Foo-Q4/other-Q4.gguf");
    // There is no slash in this name, so it becomes a plain file sitting where the second folder
    // would go.
    Put("Foo-Q4 (2)");
    Put("Foo-Q4 (3)/notes.txt");
    // The first folder now holds a main model and the second name is a file. The third holds only
    // a text file, which does not make it taken, so the search stops there.
    EXPECT_EQ(ChooseModelDestination(models, "Foo-Q4.gguf"), models + "/Foo-Q4 (3)/Foo-Q4.gguf");

    // Companion files always go flat.
    EXPECT_EQ(ChooseModelDestination(models, "mmproj-Foo-f16.gguf"), models + "/mmproj-Foo-f16.gguf");

    // Ninety-nine taken folders: flat as well.
    for (int n = 1; n <= 99; ++n)
        Put(ModelFolderName("Bar.gguf", n) + "/Bar.gguf");
    // Number 1 gives plain "Bar", so the loop filled "Bar" and "Bar (2)" up to "Bar (99)".
    EXPECT_EQ(ChooseModelDestination(models, "Bar.gguf"), models + "/Bar.gguf");
}

TEST_F(ModelFolders, AnOverrideFolderTakesEveryDownloadFlat) {
    // The override names the same folder the other tests use, so the flat result comes from the
    // override being set and not from a different path.
    WriteModelsFolderOverride(models);
    EXPECT_EQ(ChooseModelDestination(models, "Foo-Q4.gguf"), models + "/Foo-Q4.gguf");
    // Tests that expect a folder for each model need the override to be off.
    WriteModelsFolderOverride("");
}

// The last argument decides whether subfolders are searched: the copy in "Foo-Q4" is found only
// with true, while a file directly in the models folder is found with false. A missing models
// folder gives an empty result, not an exception.
TEST_F(ModelFolders, FindsAnExistingCopy) {
    Put("Foo-Q4/Foo-Q4.gguf");
    Put("mmproj-Foo.gguf");
    EXPECT_EQ(FindExistingModelFile(models, "Foo-Q4.gguf", true), models + "/Foo-Q4/Foo-Q4.gguf");
    EXPECT_EQ(FindExistingModelFile(models, "Foo-Q4.gguf", false), "");
    EXPECT_EQ(FindExistingModelFile(models, "mmproj-Foo.gguf", false), models + "/mmproj-Foo.gguf");
    EXPECT_EQ(FindExistingModelFile(models, "Other.gguf", true), "");
    EXPECT_EQ(FindExistingModelFile(models + "/missing", "Foo-Q4.gguf", true), "");
}

// Calls on a missing path, a file and an empty string must pass quietly, since an exception would
// fail the test.
TEST_F(ModelFolders, RemovesOnlyEmptyFolders) {
    fs::create_directories(models + "/empty");
    Put("full/x.gguf");
    RemoveFolderIfEmpty(models + "/empty");
    RemoveFolderIfEmpty(models + "/full");
    RemoveFolderIfEmpty(models + "/missing");
    // std::filesystem::remove deletes files as well as empty folders, so a path to a file has to
    // be told apart from a folder. The last check shows that the file is still there.
    RemoveFolderIfEmpty(models + "/full/x.gguf");
    RemoveFolderIfEmpty("");
    EXPECT_FALSE(fs::exists(models + "/empty"));
    EXPECT_TRUE(fs::exists(models + "/full/x.gguf"));
}

} // namespace
