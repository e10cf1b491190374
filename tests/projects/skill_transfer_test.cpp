// Skill import from folders, lone contracts and archives, and export as an archive: the
// limits, the refusals and what lands on disk.
#include "projects/project_manager.h"
#include "projects/skill_transfer.h"

#include "app/app_folders.h"
#include "projects/zip_builder.h"
#include "support/file_text.h"
#include "support/temp_home.h"

#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::BuildRawZip;
using cw_test::RawFolder;
using cw_test::RawZipEntry;
using cw_test::Slurp;
using cw_test::Spit;

// The size limit of 67,108,864 bytes, shared by the folder, archive and lone contract tests.
const uint64_t kMiB64 = 64ull * 1024 * 1024;
// The front matter name gives the imported folder its name. As an array this also holds a final
// null, so its text length is sizeof minus 1.
const char kContract[] =
    "---\nname: report\ndescription: Builds the weekly report.\n---\n# Report Skill\n\nBody.\n";

std::string Skills() {
    return GetUserRoot() + "/Skills";
}

// Missing parent folders are created first, so a test can name a deep path in one call.
void MakeFile(const std::string& path, const std::string& data) {
    fs::create_directories(fs::path(path).parent_path());
    Spit(path, data);
}

// A sparse file of the given size: the walk counts sizes, it need not read them.
void MakeSized(const std::string& path, uint64_t size) {
    // resize_file works only on an existing file, so an empty one is made first.
    MakeFile(path, "");
    fs::resize_file(path, size);
}

// Paths are relative to the root, so trees under differently named staging folders can be
// compared. A trailing slash tells a folder from a file of the same name. The root must exist, or
// the iterator throws.
std::set<std::string> TreeOf(const std::string& root) {
    std::set<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        names.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    return names;
}

// Entry names and data of an archive, read back with wx.
std::map<std::string, std::string> ReadZip(const std::string& path) {
    std::map<std::string, std::string> entries;
    wxFFileInputStream file(wxString::FromUTF8(path), "rb");
    wxZipInputStream zip(file, wxConvUTF8);
    std::unique_ptr<wxZipEntry> entry;
    // GetNextEntry hands over ownership and returns null after the last entry. The comma
    // expression stores the entry first and then tests it.
    while (entry.reset(zip.GetNextEntry()), entry) {
        std::string data;
        char buffer[4096];
        // LastRead gives the bytes of the latest Read and is 0 at the end of the current entry,
        // not of the archive.
        while (zip.Read(buffer, sizeof buffer).LastRead() > 0)
            data.append(buffer, zip.LastRead());
        // The Unix format gives forward slashes on any platform, and a folder entry keeps its
        // trailing slash, so it would show up in a comparison.
        entries[entry->GetName(wxPATH_UNIX).utf8_string()] = data;
    }
    return entries;
}

// Writes an archive with wx from name -> data (a name ending in "/" is a folder entry).
void WriteZip(const std::string& path, const std::map<std::string, std::string>& entries) {
    wxFFileOutputStream file(wxString::FromUTF8(path), "wb");
    // Level -1 is the library's default compression, which keeps the large runs of zeros in the
    // limit tests small on disk.
    wxZipOutputStream zip(file, -1, wxConvUTF8);
    for (const auto& [name, data] : entries) {
        // The test for an empty name comes first because back() on an empty string is undefined.
        if (!name.empty() && name.back() == '/') {
            zip.PutNextDirEntry(wxString::FromUTF8(name));
            continue;
        }
        zip.PutNextEntry(wxString::FromUTF8(name));
        zip.WriteAll(data.data(), data.size());
    }
    // Closing writes the central directory, the list of entries at the end of the archive.
    zip.Close();
}

// The staging folders go to a temporary folder of the test's own, with a decoy beside them.
class SkillTransfer : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv points into the environment, which setenv below may change, so the value is
        // copied into a string before that.
        const char* old = std::getenv("TMPDIR");
        m_oldTmp = old ? old : "";
        // Kept apart from the value, because a variable that was unset and one that was empty need
        // different restoring.
        m_hadTmp = old != nullptr;
        m_tmp = cw_test::CurrentHome() + "/tmp";
        // The decoy exists before any import runs, so a cleanup that removes more than its own
        // staging folder is noticed.
        fs::create_directories(m_tmp + "/decoy");
        Spit(m_tmp + "/decoy/keep.txt", "decoy");
        setenv("TMPDIR", m_tmp.c_str(), 1);
    }
    // The environment belongs to the whole process, so without this later tests would inherit a
    // path into this test's home.
    void TearDown() override {
        if (m_hadTmp)
            setenv("TMPDIR", m_oldTmp.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }
    // Nothing but the decoy, unchanged, is left in the temporary folder.
    void ExpectTmpClean(const std::string& label) {
        // The exact comparison fails in both directions: for a staging folder left behind and for
        // a decoy that was removed.
        EXPECT_EQ(TreeOf(m_tmp), (std::set<std::string>{"decoy/", "decoy/keep.txt"})) << label;
        EXPECT_EQ(Slurp(m_tmp + "/decoy/keep.txt"), "decoy") << label;
    }
    // Puts crafted bytes on disk unchanged. The same name again replaces the previous archive,
    // which the case loops rely on.
    std::string Archive(const std::string& name, const std::string& bytes) {
        const std::string path = cw_test::CurrentHome() + "/" + name;
        Spit(path, bytes);
        return path;
    }

    std::string m_tmp;
    std::string m_oldTmp;
    bool m_hadTmp = false;
};

// Backslashes count as slashes, one trailing slash is dropped, and then at most eight segments may
// remain. A refused name returns false and also clears the output.
TEST(ZipEntryNames, Normalize) {
    const std::string nine = "a/b/c/d/e/f/g/h/i";
    // Dropping one slash from "a//" still leaves an empty segment, so it is refused. A colon is
    // refused anywhere, not just after a drive letter. Only the exact segments "." and ".." are
    // special, so "..." is an ordinary name.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"report/SKILL.md", "report/SKILL.md"},
        {"report\\scripts\\report.py", "report/scripts/report.py"},
        {"report/scripts/", "report/scripts"},
        {"a/b/c/d/e/f/g/h", "a/b/c/d/e/f/g/h"},
        {"a/b/c/d/e/f/g/h/", "a/b/c/d/e/f/g/h"},
        {nine, ""},
        {"", ""},
        {"/", ""},
        {"/x", ""},
        {"\\x", ""},
        {"C:x", ""},
        {"a/b:c", ""},
        {"a//b", ""},
        {"a//", ""},
        {"../x", ""},
        {"a/../b", ""},
        {"a\\..\\b", ""},
        {"./a", ""},
        {"a/.", ""},
        {"..", ""},
        {"...", "..."},
    };
    for (const auto& [name, expected] : cases) {
        // The old value shows that a refusal really empties the output and does not merely leave
        // it alone.
        std::string relative = "stale";
        EXPECT_EQ(NormalizeZipEntryName(name, relative), !expected.empty()) << name;
        EXPECT_EQ(relative, expected) << name;
    }
}

// Each limit is tried at its last accepted value and one step beyond, with the other two kept well
// below theirs, so the message shows which limit was hit.
TEST_F(SkillTransfer, FolderWalkLimits) {
    struct Case {
        const char* label;
        int files;
        uint64_t extraBytes; // one more file of this size beside the contract
        int nesting;         // an empty folder this many levels below the Skill folder
        const char* error;
    };
    const std::string files = "Skill folder has more than 400 files; this does not look like a Skill folder.";
    const std::string bytes = "Skill folder is larger than 64 MB; this does not look like a Skill folder.";
    const std::string deep =
        "Skill folder is nested deeper than 8 levels; this does not look like a Skill folder.";
    // The contract counts towards the size: its length plus 64 MiB minus that length is exactly
    // the limit, and one byte more is refused. The Skill folder is itself level 1, so seven
    // folders below it reach level 8 and eight reach level 9.
    const std::vector<Case> cases = {
        {"400 files", 400, 0, 0, ""},
        {"401 files", 401, 0, 0, files.c_str()},
        {"64 MiB", 1, kMiB64 - (sizeof kContract - 1), 0, ""},
        {"64 MiB + 1", 1, kMiB64 - (sizeof kContract - 1) + 1, 0, bytes.c_str()},
        {"level 8", 1, 0, 7, ""},
        {"level 9", 1, 0, 8, deep.c_str()},
    };
    for (const Case& c : cases) {
        const std::string source = cw_test::CurrentHome() + "/src/" + c.label;
        MakeFile(source + "/SKILL.md", kContract);
        // Counting starts at 1 because SKILL.md is the first file: 400 means f1 to f399 beside it.
        for (int i = 1; i < c.files; ++i)
            MakeFile(source + "/scripts/f" + std::to_string(i) + ".txt", "x");
        if (c.extraBytes)
            MakeSized(source + "/assets/big.bin", c.extraBytes);
        std::string nested = source;
        // The nested folders hold no files, so depth has to be checked for folders as well. With a
        // nesting of 0 the path is the source itself, and creating it again does nothing.
        for (int i = 0; i < c.nesting; ++i)
            nested += "/n";
        fs::create_directories(nested);

        ProjectWorkflowInfo out;
        std::string error;
        const bool ok = ProjectManager::ImportSkillFolder(source, out, error);
        // An empty expected message stands for success. The next check then also requires that a
        // successful import leaves the error text empty.
        EXPECT_EQ(ok, *c.error == 0) << c.label << ": " << error;
        EXPECT_EQ(error, c.error) << c.label;
        if (ok) {
            EXPECT_EQ(out.path, Skills() + "/report/SKILL.md") << c.label;
            // Otherwise the next accepted case would find the name taken and land in report-2.
            fs::remove_all(Skills() + "/report");
        }
        // A refusal must not leave a partly copied Skill. The Skills folder may not exist at all
        // if nothing was ever copied.
        EXPECT_TRUE(!fs::exists(Skills()) || fs::is_empty(Skills())) << c.label << ": nothing left behind";
        fs::remove_all(source);
    }
}

TEST_F(SkillTransfer, FolderImportSkipsToolFoldersHiddenNamesAndLinks) {
    const std::string source = cw_test::CurrentHome() + "/src/Weekly";
    // Without front matter the name comes from the source folder, so Weekly gives weekly and not a
    // slug of the heading.
    MakeFile(source + "/SKILL.md", "# Weekly Skill\n\nSends the weekly mail.\n");
    MakeFile(source + "/scripts/weekly.py", "print(1)\n");
    MakeFile(source + "/.git/config", "x");
    MakeFile(source + "/node_modules/m/index.js", "x");
    MakeFile(source + "/.secret", "x");
    MakeFile(cw_test::CurrentHome() + "/outside/private.txt", "private");
    // Both links lead out of the Skill. A walk that followed them would copy private.txt into the
    // Skills folder.
    fs::create_directory_symlink(cw_test::CurrentHome() + "/outside", source + "/linked");
    fs::create_symlink(cw_test::CurrentHome() + "/outside/private.txt", source + "/private.txt");

    SkillImportPlan plan;
    std::string error;
    ASSERT_TRUE(ProjectManager::CheckSkillImportSource(source, plan, error)) << error;
    EXPECT_EQ(plan.folder_name, "weekly");
    EXPECT_FALSE(plan.has_front_matter);
    // Only SKILL.md and scripts/weekly.py count. What the import skips is left out of the number
    // as well, so the plan matches what is copied.
    EXPECT_EQ(plan.file_count, 2u);

    ProjectWorkflowInfo out;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(source, out, error)) << error;
    EXPECT_EQ(TreeOf(Skills() + "/weekly"),
              (std::set<std::string>{"SKILL.md", "scripts/", "scripts/weekly.py"}));
    // The reported name is the folder name with a fixed suffix, although the file on disk is
    // SKILL.md.
    EXPECT_EQ(out.name, "weekly.workflow.md");
    const std::string contract = Slurp(Skills() + "/weekly/SKILL.md");
    // The import puts front matter before a contract that had none. The description's wording is
    // left open here, and the next check makes sure that the body survived.
    EXPECT_EQ(contract.rfind("---\nname: weekly\ndescription: ", 0), 0u) << contract;
    EXPECT_NE(contract.find("Sends the weekly mail."), std::string::npos);
}

TEST_F(SkillTransfer, FolderSourceRefusals) {
    MakeFile(Skills() + "/report/SKILL.md", kContract);
    MakeFile(cw_test::CurrentHome() + "/plain/notes.txt", "x");
    struct Case {
        std::string folder;
        std::string error;
    };
    // An empty path and a missing one get the same message. The last folder is a valid Skill, so
    // only its location can be the reason.
    const std::vector<Case> cases = {
        {"", "The selected path is not a folder."},
        {cw_test::CurrentHome() + "/missing", "The selected path is not a folder."},
        {cw_test::CurrentHome() + "/plain",
         "The selected folder has no SKILL.md, so it is not a Skill folder. Pick the folder that contains "
         "SKILL.md directly (not its parent)."},
        {Skills() + "/report", "That folder is already inside your Coralwing Skills folder."},
    };
    for (const Case& c : cases) {
        SkillImportPlan plan;
        std::string error;
        EXPECT_FALSE(ProjectManager::CheckSkillImportSource(c.folder, plan, error)) << c.folder;
        EXPECT_EQ(error, c.error) << c.folder;
    }
    // The Skills folder itself and a parent of it, once they hold a contract.
    MakeFile(Skills() + "/SKILL.md", kContract);
    // With a contract in both folders, the refusal for a missing SKILL.md cannot apply, so the
    // location has to decide.
    MakeFile(GetUserRoot() + "/SKILL.md", kContract);
    SkillImportPlan plan;
    std::string error;
    EXPECT_FALSE(ProjectManager::CheckSkillImportSource(Skills(), plan, error));
    EXPECT_EQ(error, "That folder is already inside your Coralwing Skills folder.");
    // The user root contains the destination, so importing it would copy the Skills folder into
    // itself.
    EXPECT_FALSE(ProjectManager::CheckSkillImportSource(GetUserRoot(), plan, error));
    EXPECT_EQ(error,
              "That folder contains your Coralwing Skills folder; pick the single Skill folder instead.");
}

// Follows one Skill out to an archive and back in twice, through the order a caller has to keep:
// unpack to staging, import from there, then remove the staging folder.
TEST_F(SkillTransfer, ExportImportRoundTrip) {
    const std::string source = cw_test::CurrentHome() + "/src/report";
    MakeFile(source + "/SKILL.md", kContract);
    MakeFile(source + "/scripts/report.py", "print('report')\n");
    MakeFile(source + "/.hidden", "x");
    MakeFile(source + "/__pycache__/report.pyc", "x");
    const std::string archive = cw_test::CurrentHome() + "/report.zip";
    std::string error;
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(source + "/SKILL.md", archive, error)) << error;
    // Entries sit under one top folder named after the source. The exact comparison also shows
    // that the hidden file and __pycache__ stay out and that no separate folder entries are
    // written.
    EXPECT_EQ(ReadZip(archive),
              (std::map<std::string, std::string>{{"report/SKILL.md", kContract},
                                                  {"report/scripts/report.py", "print('report')\n"}}));

    // The second round meets the folder made by the first, so the same archive has to land under a
    // new name.
    for (const std::string expected : {"report", "report-2"}) {
        std::string staging, folder;
        ASSERT_TRUE(ProjectManager::ImportSkillZip(archive, staging, folder, error)) << error;
        EXPECT_EQ(folder, staging + "/report");
        ProjectWorkflowInfo out;
        ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, out, error)) << error;
        // On success the staging folder belongs to the caller. It can go only now, since the
        // import above reads its files from there.
        RemoveSkillImportStagingFolder(staging);
        EXPECT_EQ(TreeOf(Skills() + "/" + expected),
                  (std::set<std::string>{"SKILL.md", "scripts/", "scripts/report.py"}));
        const std::string contract = Slurp(Skills() + "/" + expected + "/SKILL.md");
        // The front matter name has to follow the folder really used, so the second copy says
        // report-2, while the description is carried over unchanged.
        EXPECT_EQ(
            contract.rfind("---\nname: " + expected + "\ndescription: Builds the weekly report.\n---\n", 0),
            0u)
            << contract;
    }
    ExpectTmpClean("after the imports");
}

TEST_F(SkillTransfer, ExportLeavesOutItsOwnArchiveAndReportsFailures) {
    const std::string source = cw_test::CurrentHome() + "/src/report";
    MakeFile(source + "/SKILL.md", kContract);
    // 196,625 bytes is three blocks of 64 KiB and 17 more, so a copy made in such blocks must
    // handle a short last piece.
    MakeSized(source + "/assets/data.bin", 3 * 65536 + 17);
    std::string error;
    // The destination lies inside the exported tree, where a walk could pick up the archive while
    // it is being written.
    ASSERT_TRUE(ProjectManager::ExportSkillToZip(source + "/SKILL.md", source + "/assets/report.zip", error))
        << error;
    const auto entries = ReadZip(source + "/assets/report.zip");
    // SKILL.md and data.bin; the archive itself is not among them.
    EXPECT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.count("report/assets/report.zip"), 0u);
    EXPECT_EQ(entries.at("report/assets/data.bin").size(), 3u * 65536 + 17);

    // The export does not create missing folders for its destination, and the message names the
    // full path.
    const std::string missing = cw_test::CurrentHome() + "/no/such/folder/out.zip";
    EXPECT_FALSE(ProjectManager::ExportSkillToZip(source + "/SKILL.md", missing, error));
    EXPECT_EQ(error, "Could not create the .zip file: " + missing);
    EXPECT_FALSE(fs::exists(missing));
    // The first path has no folder part that could name the Skill; the second has one, but nothing
    // exists there.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"SKILL.md", "Not a Skill contract path."},
        {cw_test::CurrentHome() + "/src/none/SKILL.md",
         "The Skill folder or its SKILL.md could not be found."},
    };
    for (const auto& [contract, message] : refusals) {
        EXPECT_FALSE(ProjectManager::ExportSkillToZip(contract, cw_test::CurrentHome() + "/x.zip", error));
        EXPECT_EQ(error, message);
    }
    EXPECT_FALSE(ProjectManager::ExportSkillToZip(source + "/SKILL.md", "", error));
    EXPECT_EQ(error, "No destination .zip path was given.");

    // A tree past the limits leaves no half-written archive.
    for (int i = 0; i < 400; ++i)
        MakeFile(source + "/scripts/f" + std::to_string(i) + ".txt", "x");
    // SKILL.md and data.bin already count, so the 400 files added above take the tree past the
    // limit.
    const std::string tooMany = cw_test::CurrentHome() + "/too-many.zip";
    EXPECT_FALSE(ProjectManager::ExportSkillToZip(source + "/SKILL.md", tooMany, error));
    EXPECT_EQ(error, "Skill folder has more than 400 files; this does not look like a Skill folder.");
    EXPECT_FALSE(fs::exists(tooMany));
}

// The same limits as for folders, but with messages of their own, and each refusal must also
// remove what was already unpacked.
TEST_F(SkillTransfer, ArchiveLimits) {
    const std::string contract = kContract;
    struct Case {
        const char* label;
        int files;
        uint64_t bytes; // total expanded size
        const char* error;
    };
    const std::vector<Case> cases = {
        {"400 files", 400, 0, ""},
        {"401 files", 401, 0, "The archive has more than 400 files; this does not look like a Skill."},
        {"64 MiB", 2, kMiB64, ""},
        {"64 MiB + 1", 2, kMiB64 + 1, "The archive expands past 64 MB; this does not look like a Skill."},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> entries{{"report/SKILL.md", contract}};
        // In the size cases there are two files, so one entry fills the rest: the total minus the
        // contract's length. A total of 0 means that size is not under test and each extra file
        // holds one byte.
        for (int i = 1; i < c.files; ++i)
            entries["report/scripts/f" + std::to_string(i)] =
                c.bytes ? std::string(c.bytes - contract.size(), '\0') : "x";
        const std::string archive = cw_test::CurrentHome() + "/limits.zip";
        WriteZip(archive, entries);
        std::string staging, folder, error;
        const bool ok = ProjectManager::ImportSkillZip(archive, staging, folder, error);
        EXPECT_EQ(ok, *c.error == 0) << c.label << ": " << error;
        EXPECT_EQ(error, c.error) << c.label;
        if (ok) {
            // With 400 files the tree has 401 names, because scripts/ is listed too.
            EXPECT_EQ(TreeOf(folder).size(), size_t(c.files) + 1) << c.label; // the files and scripts/
            RemoveSkillImportStagingFolder(staging);
        }
        ExpectTmpClean(c.label);
    }
}

TEST_F(SkillTransfer, CraftedArchivesAreRefusedInsideStaging) {
    // A valid contract comes first in most cases, so the refusal is due to what follows it and not
    // to a missing Skill.
    const RawZipEntry skill{"s/SKILL.md", kContract};
    const std::string unsafe = "The archive contains an unsafe entry name: ";
    std::vector<RawZipEntry> manyFiles{skill};
    for (int i = 0; i < 401; ++i)
        manyFiles.push_back({"s/f" + std::to_string(i), "x"});
    // One name repeated a million times would make a single folder on disk. The expected refusal
    // shows that entries are counted, not distinct folders.
    std::vector<RawZipEntry> millionFolders(1000000, RawFolder("d/"));
    millionFolders.insert(millionFolders.begin(), skill);

    // Deflated zeros that expand to 70 MiB while the headers claim 1000 bytes.
    const std::string bombPath = cw_test::CurrentHome() + "/bomb.zip";
    WriteZip(bombPath, {{"s/SKILL.md", std::string(70ull * 1024 * 1024, '\0')}});
    std::string bomb = Slurp(bombPath);
    // This signature starts the first record of the central directory. The archive has one entry,
    // so its local header is at offset 0 and its central record is here.
    const size_t central = bomb.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // The ZIP format stores the expanded size at offset 22 of a local header and 24 of a central
    // one, low byte first: E8 03 00 00 is 0x03E8, or 1000. The explicit length keeps the two zero
    // bytes in the string. The limit must therefore count real output, not the claimed size.
    for (size_t at : {size_t(22), central + 24})
        bomb.replace(at, 4, std::string("\xE8\x03\0\0", 4));

    struct Case {
        const char* label;
        std::string bytes;
        std::string error;
    };
    // Messages quote the name as stored, backslashes included. "s/../../x" enters a folder before
    // climbing out, so checking just the start of a name is not enough. The link case sets the
    // Unix mode in the upper 16 bits of the attributes, where 0120000 marks a symbolic link.
    const std::vector<Case> cases = {
        {"parent", BuildRawZip({skill, {"../x", "escaped"}}), unsafe + "../x"},
        {"parent inside", BuildRawZip({skill, {"s/../../x", "escaped"}}), unsafe + "s/../../x"},
        {"backslash parent", BuildRawZip({skill, {"..\\x", "escaped"}}), unsafe + "..\\x"},
        {"absolute", BuildRawZip({skill, {"/x", "escaped"}}), unsafe + "/x"},
        {"drive", BuildRawZip({skill, {"C:x", "escaped"}}), unsafe + "C:x"},
        {"double slash", BuildRawZip({skill, {"a//b", "x"}}), unsafe + "a//b"},
        {"nine segments", BuildRawZip({skill, {"s/a/b/c/d/e/f/g/h", "x"}}), unsafe + "s/a/b/c/d/e/f/g/h"},
        {"link", BuildRawZip({skill, {"s/link", "../../../decoy", 0120777u << 16}}),
         "The archive contains a symbolic link, which a Skill cannot hold: s/link"},
        {"401 files", BuildRawZip(manyFiles),
         "The archive has more than 400 files; this does not look like a Skill."},
        {"a million folders", BuildRawZip(millionFolders),
         "The archive has more than 400 folders; this does not look like a Skill."},
        {"bomb", bomb, "The archive expands past 64 MB; this does not look like a Skill."},
        {"two Skills", BuildRawZip({skill, {"t/SKILL.md", kContract}}),
         "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single top-level "
         "folder)."},
        {"only folders", BuildRawZip({RawFolder("s/"), RawFolder("s/scripts/")}),
         "The archive contains no files."},
        // A second entry of a name never replaces the first (nor writes through what it made).
        {"a name twice", BuildRawZip({skill, {"s/x.py", "one"}, {"s/x.py", "two"}}),
         "The archive contains s/x.py more than once."},
        {"not an archive", "just text, no zip", "Could not open the .zip file."},
    };
    for (const Case& c : cases) {
        const std::string archive = Archive("crafted.zip", c.bytes);
        // Old values show that a failed import clears both outputs, so a caller cannot go on with
        // a folder from an earlier call.
        std::string staging = "stale", folder = "stale", error;
        EXPECT_FALSE(ProjectManager::ImportSkillZip(archive, staging, folder, error)) << c.label;
        EXPECT_EQ(error, c.error) << c.label;
        EXPECT_EQ(staging, "") << c.label;
        EXPECT_EQ(folder, "") << c.label;
        // From a staging folder directly under m_tmp, "../x" would land in m_tmp, where the next
        // check finds it. This one looks a level higher.
        EXPECT_FALSE(fs::exists(cw_test::CurrentHome() + "/x")) << c.label;
        ExpectTmpClean(c.label);
    }
    std::string staging, folder, error;
    EXPECT_FALSE(
        ProjectManager::ImportSkillZip(cw_test::CurrentHome() + "/none.zip", staging, folder, error));
    EXPECT_EQ(error, "The selected .zip file does not exist.");
}

// The places where a contract may sit in an archive, and the folder that is reported for each.
TEST_F(SkillTransfer, ArchiveLayouts) {
    struct Case {
        const char* label;
        std::vector<RawZipEntry> entries;
        std::string skillFolder; // relative to staging
    };
    // With the contract at the root, the staging folder itself is the Skill folder. In the second
    // case the hidden folder's contract does not count as another Skill, and a folder without a
    // contract does no harm beside the real one.
    const std::vector<Case> cases = {
        {"root", {{"SKILL.md", kContract}, {"scripts/x.py", "x"}}, ""},
        {"one folder",
         {{"report/SKILL.md", kContract}, {".hidden/SKILL.md", kContract}, {"notes/a.txt", "x"}},
         "/report"},
        {"backslashes", {{"report\\SKILL.md", kContract}, {"report\\scripts\\x.py", "x"}}, "/report"},
    };
    for (const Case& c : cases) {
        const std::string archive = Archive("layout.zip", BuildRawZip(c.entries));
        std::string staging, folder, error;
        ASSERT_TRUE(ProjectManager::ImportSkillZip(archive, staging, folder, error))
            << c.label << ": " << error;
        EXPECT_EQ(folder, staging + c.skillFolder) << c.label;
        EXPECT_EQ(Slurp(folder + "/SKILL.md"), kContract) << c.label;
        // Exactly owner read, write and search, so other users of a shared temporary folder cannot
        // look inside.
        EXPECT_EQ(fs::status(staging).permissions() & fs::perms::all, fs::perms::owner_all) << c.label;
        RemoveSkillImportStagingFolder(staging);
        ExpectTmpClean(c.label);
    }
}

// A single contract is wrapped in a folder, so the ordinary folder import can take it from there
// without a path of its own.
TEST_F(SkillTransfer, LoneContractIsStaged) {
    const std::string contract = cw_test::CurrentHome() + "/Downloads/SKILL.md";
    MakeFile(contract, "# Untitled Skill\n\nDoes a thing.\n");
    std::string staging, folder, error;
    ASSERT_TRUE(ProjectManager::ImportSkillFile(contract, staging, folder, error)) << error;
    // The contract has no front matter, so this folder's name becomes the name of the imported
    // Skill.
    EXPECT_EQ(folder, staging + "/imported-skill");
    ProjectWorkflowInfo out;
    ASSERT_TRUE(ProjectManager::ImportSkillFolder(folder, out, error)) << error;
    RemoveSkillImportStagingFolder(staging);
    EXPECT_EQ(out.path, Skills() + "/imported-skill/SKILL.md");
    ExpectTmpClean("lone contract");

    EXPECT_FALSE(ProjectManager::ImportSkillFile(contract + ".missing", staging, folder, error));
    EXPECT_EQ(error, "The selected SKILL.md does not exist.");
    // Replaces the contract with a sparse file one byte over the limit.
    MakeSized(contract, kMiB64 + 1);
    EXPECT_FALSE(ProjectManager::ImportSkillFile(contract, staging, folder, error));
    EXPECT_EQ(error, "That SKILL.md is larger than 64 MB; this does not look like a Skill.");
    ExpectTmpClean("refused contract");
}

// Tells the usual parts of a Skill from other content. The result is true only when something else
// was found.
TEST_F(SkillTransfer, DescribeExtras) {
    const std::string folder = cw_test::CurrentHome() + "/Downloads/pack";
    for (const char* name : {"SKILL.md", "README.md", "LICENSE", "tool.py", "requirements.txt"})
        MakeFile(folder + "/" + name, "x");
    fs::create_directories(folder + "/scripts");
    fs::create_directories(folder + "/.git");
    std::string summary;
    // Neither the listed file names nor scripts and .git count as extras, so the summary stays
    // empty.
    EXPECT_FALSE(ProjectManager::DescribeSkillExtras(folder, summary));
    EXPECT_EQ(summary, "");

    MakeFile(folder + "/budget.xlsx", "x");
    EXPECT_TRUE(ProjectManager::DescribeSkillExtras(folder, summary));
    // A count of one uses the singular, and folders are not mentioned when there are none.
    EXPECT_EQ(summary, "1 other file, e.g. budget.xlsx");
    MakeFile(folder + "/.env", "x");
    fs::create_directories(folder + "/photos");
    fs::create_directories(folder + "/videos");
    EXPECT_TRUE(ProjectManager::DescribeSkillExtras(folder, summary));
    // .env counts here although a folder import skips hidden names. The examples stop at three,
    // files before folders and each in name order, so videos is counted but not named.
    EXPECT_EQ(summary, "2 other files and 2 other folders, e.g. .env, budget.xlsx, photos");
    EXPECT_FALSE(ProjectManager::DescribeSkillExtras(folder + "/none", summary));
}

} // namespace
