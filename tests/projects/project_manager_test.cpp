// Project folders and records on disk: creation, the record reader's defaults, the contract
// reader, source files, listing and the guarded delete.
#include "projects/project_manager.h"

#include "app/app_folders.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

// This only builds the path and creates nothing; the refusal test depends on that when it checks
// that no Projects folder exists yet.
std::string Projects() {
    return GetUserRoot() + "/Projects";
}

// ASSERT macros need a function returning void, so a failed creation is only recorded here and the
// caller goes on with whatever info holds.
ProjectInfo Create(const std::string& name) {
    ProjectInfo info;
    std::string error;
    EXPECT_TRUE(ProjectManager::CreateProject(name, info, error)) << name << ": " << error;
    return info;
}

TEST(ProjectIds, FromName) {
    // ASCII letters are lowercased, each run of other non-digit bytes becomes one underscore, and
    // none stays at either end. In the second case the two bytes of the first accented letter
    // vanish with the leading underscores, and those of the second become the single underscore in
    // "n_code". That literal is split because the c of "code" is a hex digit and would extend the
    // escape before it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Tax Return 2024!", "tax_return_2024"},
        {"__\xC3\x9Cn\xC3\xAF"
         "code__",
         "n_code"},
        {"!!!", "project"},
        {"", "project"},
        {"My Plan", "my_plan"},
        {"A-B", "a_b"},
        {"A  --  B", "a_b"},
        {"CamelCase9", "camelcase9"},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(ProjectIdFromName(name), id) << name;
}

TEST(ProjectCreate, FolderNamesAndIds) {
    struct Case {
        const char* name;
        const char* folder;
        const char* id;
    };
    // The folder keeps the trimmed name with its case, while the id is reduced further. "A-B" and
    // "A B" therefore get separate folders but share the id a_b, and the second creation must
    // still succeed: a clash is judged by folder, not by id.
    for (const Case& c : std::vector<Case>{{"  Plan\t", "Plan", "plan"},
                                           {"My Plan", "My Plan", "my_plan"},
                                           {".", "Project", "project"},
                                           {"A-B", "A-B", "a_b"},
                                           {"A B", "A B", "a_b"},
                                           {"a/b:c", "a_b_c", "a_b_c"}}) {
        const ProjectInfo info = Create(c.name);
        EXPECT_EQ(info.root_path, Projects() + "/" + c.folder) << c.name;
        EXPECT_EQ(info.id, c.id) << c.name;
        for (const char* sub : {"Sources", "Workflows", "Outputs"})
            EXPECT_TRUE(fs::is_directory(info.root_path + "/" + sub)) << c.name << " " << sub;
    }
}

TEST(ProjectCreate, Refusals) {
    ProjectInfo info;
    std::string error;
    EXPECT_FALSE(ProjectManager::CreateProject(" \t\r\n", info, error));
    EXPECT_EQ(error, "Project name cannot be blank.");
    // This has to run before the Create call below, which makes the Projects folder.
    EXPECT_FALSE(fs::exists(Projects())) << "refused before any folder is made";

    Create("Plan");
    EXPECT_FALSE(ProjectManager::CreateProject("Plan", info, error));
    EXPECT_EQ(error, "A project folder with that name already exists.");
    // A plain file occupies the name just as a folder does, and the message is the same.
    Spit(Projects() + "/Taken", "a file");
    EXPECT_FALSE(ProjectManager::CreateProject("Taken", info, error));
    EXPECT_EQ(error, "A project folder with that name already exists.");
    // All three refused calls were given this same info, so none of them may have filled in an id.
    // The successful Create used its own.
    EXPECT_TRUE(info.id.empty());
}

TEST(ProjectCreate, FilesByteForByte) {
    const ProjectInfo info = Create(" My Plan ");
    // The length is asserted first because indexing position 10 and calling back() need a string
    // that long. A stamp such as 2024-01-02T03:04:05Z has 10 date characters, the T, 8 time
    // characters and the Z, 20 in all.
    ASSERT_EQ(info.created_at.size(), 20u);
    EXPECT_EQ(info.created_at[10], 'T');
    EXPECT_EQ(info.created_at.back(), 'Z');
    EXPECT_EQ(info.updated_at, info.created_at);
    const std::string root = info.root_path;
    // The root goes into the expected text unescaped, so this comparison holds only while the path
    // has no quotes, backslashes or other characters that JSON escapes. The record ends at the
    // brace with no line feed.
    EXPECT_EQ(Slurp(root + "/project.json"), "{\n"
                                             "  \"version\": 1,\n"
                                             "  \"id\": \"my_plan\",\n"
                                             "  \"name\": \"My Plan\",\n"
                                             "  \"root_path\": \"" +
                                                 root +
                                                 "\",\n"
                                                 "  \"created_at\": \"" +
                                                 info.created_at +
                                                 "\",\n"
                                                 "  \"updated_at\": \"" +
                                                 info.created_at + "\"\n}");
    // The comparison is exact, so a change to the contract template's wording has to be made here
    // as well. The heading uses the trimmed name, not the " My Plan " that was passed in.
    EXPECT_EQ(
        Slurp(root + "/PROJECT.md"),
        "# My Plan\n\n"
        "This file is the project contract. While this project is attached to a chat, Coralwing loads it "
        "into the "
        "model context on every request and treats it as the source of truth for project-related work.\n\n"
        "> New project: replace the placeholder below. Tell Coralwing what this project is for and ask it to "
        "fill "
        "in PROJECT.md, or edit this file directly.\n\n"
        "## Purpose\n\n"
        "_Replace this line with what the project is for, who it serves, and what a good result looks "
        "like._\n\n"
        "## Project Rules\n\n"
        "- Answer normal unrelated questions normally; do not force every request into this project.\n"
        "- Follow these instructions when the user's request is related to this project.\n"
        "- Do not invent sources, policies, or workflows that are not provided.\n"
        "- Do not modify project files unless the user explicitly asks.\n\n"
        "## Layout\n\n"
        "Reference files live in `Sources/` (add them by dragging files into the chat while this project is "
        "attached). Reusable instruction plans live in `Workflows/`. Durable notes about this project belong "
        "in "
        "the Coralwing Notes folder (`projects\\` subfolder), not here. Deliverables can be written to "
        "`Outputs/` "
        "when a request asks for it.\n");
    ProjectInfo loaded;
    ASSERT_TRUE(ProjectManager::LoadProjectInfo(root, loaded));
    EXPECT_EQ(loaded.id, "my_plan");
    EXPECT_EQ(loaded.name, "My Plan");
    EXPECT_EQ(loaded.created_at, info.created_at);
}

TEST(ProjectRecords, LoadDefaults) {
    // An empty id in a case that loads means the id is expected to come from the folder path; see
    // the comparison at the end of the loop.
    struct Case {
        const char* folder;
        const char* json;
        bool ok;
        const char* id;
        const char* name;
    };
    const std::string projects = Projects();
    // A missing id is made from the name, so "Tax Plan" gives tax_plan. A number is accepted as
    // text, 42 becoming "42", but a null id rejects the whole record. With no name either, the
    // folder supplies it without its last extension: Bare.v2 gives "Bare".
    const std::vector<Case> cases = {
        {"OnlyName", R"({"name": "Tax Plan"})", true, "tax_plan", "Tax Plan"},
        {"Bare.v2", R"({"version": 1})", true, "", "Bare"},
        {"Numbers", R"({"id": 42, "name": "N", "created_at": 7})", true, "42", "N"},
        {"Extra", R"({"id": "x", "name": "X", "whatever": [1]})", true, "x", "X"},
        {"Array", "[]", false, "", ""},
        {"Broken", "{\"name\": ", false, "", ""},
        {"NullId", R"({"id": null, "name": "Z"})", false, "", ""},
        {"Empty", "", false, "", ""},
    };
    for (const Case& c : cases) {
        const std::string folder = projects + "/" + c.folder;
        fs::create_directories(folder);
        Spit(folder + "/project.json", c.json);
        ProjectInfo info;
        EXPECT_EQ(ProjectManager::LoadProjectInfo(folder, info), c.ok) << c.folder;
        if (!c.ok) {
            // The NullId record has a usable name, "Z", so this also shows that a rejected record
            // leaves no half-read fields behind.
            EXPECT_TRUE(info.id.empty() && info.name.empty() && info.root_path.empty()) << c.folder;
            continue;
        }
        EXPECT_EQ(info.root_path, folder) << c.folder;
        EXPECT_EQ(info.name, c.name) << c.folder;
        // The fallback id is made from the full folder path, not just its last part: a folder
        // /u/Projects/Bare.v2 would give u_projects_bare_v2.
        EXPECT_EQ(info.id, *c.id ? std::string(c.id) : ProjectIdFromName(folder)) << c.folder;
    }
    ProjectInfo info;
    EXPECT_FALSE(ProjectManager::LoadProjectInfo(projects + "/Missing", info));
}

// A copied project folder still names the original in its project.json: the record's root
// is where it was loaded from, so the copy never acts on the original.
TEST(ProjectRecords, CopiedProjectDeletesOnlyItself) {
    const ProjectInfo original = Create("Original");
    Spit(original.root_path + "/Sources/keep.txt", "keep");
    const std::string copy = Projects() + "/Copy";
    // The copy carries the original's project.json unchanged, stored root included. The single
    // quotes in the command work only while the paths contain none themselves.
    ASSERT_EQ(std::system(("cp -a '" + original.root_path + "' '" + copy + "'").c_str()), 0);
    ProjectInfo loaded;
    ASSERT_TRUE(ProjectManager::LoadProjectInfo(copy, loaded));
    EXPECT_EQ(loaded.root_path, copy);
    // Both folders now have the same id, so an id does not single out one folder and the delete
    // has to go by root_path.
    EXPECT_EQ(loaded.id, original.id);
    std::string error;
    ASSERT_TRUE(ProjectManager::DeleteProjectFolder(loaded, error)) << error;
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(Slurp(original.root_path + "/Sources/keep.txt"), "keep");
}

TEST(ProjectRecords, ListSortsAndHides) {
    EXPECT_TRUE(ProjectManager::ListProjects().empty());
    EXPECT_TRUE(fs::is_directory(Projects())) << "listing creates the folder";
    // The names are created out of order and in mixed case. The expected order is by byte value,
    // where capitals come before small letters, so "Zeta" precedes "alpha".
    Create("alpha");
    Create("Zeta");
    Create("Beta");
    // These two are left out for different reasons: .Hidden gets a valid record below, so only its
    // leading dot hides it, while NoRecord has no project.json.
    for (const char* hidden : {".Hidden", "NoRecord"})
        fs::create_directories(Projects() + "/" + hidden);
    Spit(Projects() + "/.Hidden/project.json", R"({"name": "Hidden"})");
    fs::create_directories(GetUserRoot() + "/Outside");
    Spit(GetUserRoot() + "/Outside/project.json", R"({"name": "Outside"})");
    // The link's target has a valid record, so being a symbolic link is the only thing that keeps
    // it off the list.
    fs::create_symlink(GetUserRoot() + "/Outside", Projects() + "/Linked");
    std::vector<std::string> names;
    for (const ProjectInfo& p : ProjectManager::ListProjects())
        names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Beta", "Zeta", "alpha"}));

    ProjectInfo found;
    EXPECT_TRUE(ProjectManager::FindProjectById("zeta", found));
    EXPECT_EQ(found.name, "Zeta");
    EXPECT_FALSE(ProjectManager::FindProjectById("Zeta", found)) << "ids compare byte for byte";
    // found still held Zeta from the lookup before, so a miss has to clear the result and not
    // merely return false.
    EXPECT_TRUE(found.name.empty() && found.root_path.empty());
}

TEST(ProjectContract, ReadLimitsAndNotes) {
    const ProjectInfo info = Create("C");
    const std::string md = info.root_path + "/PROJECT.md";
    struct Case {
        std::string content;
        bool ok;
        std::string text;
        std::string note;
    };
    const std::string full(8000, 'a');
    // The limit counts bytes, although the note says characters. 7999 bytes plus a two-byte letter
    // make 8001, so the letter is dropped; 7998 plus the same letter make exactly 8000, so it
    // stays and only the z is cut. A complete byte order mark is removed, but its first two bytes
    // alone are kept as text. Other whitespace is preserved unless nothing else remains, which
    // counts as blank.
    const std::vector<Case> cases = {
        {full, true, full, ""},
        {full + "b", true, full, "PROJECT.md was truncated to the first 8000 characters."},
        {"\xEF\xBB\xBF\n\r\n \t\n", false, "", "PROJECT.md is blank."},
        {"\xEF\xBB\xBF# T\n", true, "# T\n", ""},
        {"\xEF\xBB", true, "\xEF\xBB", ""},
        {"  # T  \n\n", true, "  # T  \n\n", ""},
        // The cut never splits a character: a two-byte one at 7999 stays out whole.
        {std::string(7999, 'a') + "\xC3\xA9z", true, std::string(7999, 'a'),
         "PROJECT.md was truncated to the first 8000 characters."},
        {std::string(7998, 'a') + "\xC3\xA9z", true, std::string(7998, 'a') + "\xC3\xA9",
         "PROJECT.md was truncated to the first 8000 characters."},
    };
    for (const Case& c : cases) {
        // Each pass overwrites the PROJECT.md that Create wrote, so the template text plays no
        // part in these cases.
        Spit(md, c.content);
        std::string text, note;
        EXPECT_EQ(ProjectManager::ReadProjectContract(info.root_path, text, note), c.ok) << c.content.size();
        EXPECT_EQ(text, c.text) << c.content.size();
        EXPECT_EQ(note, c.note) << c.content.size();
    }
    fs::remove(md);
    // The text starts out non-empty to show that a failed read clears it.
    std::string text = "stale", note;
    EXPECT_FALSE(ProjectManager::ReadProjectContract(info.root_path, text, note));
    EXPECT_EQ(note, "PROJECT.md is missing.");
    EXPECT_TRUE(text.empty());
}

TEST(ProjectSources, CopiesWithFreeNames) {
    const ProjectInfo info = Create("S");
    const std::string in = GetUserRoot() + "/in";
    fs::create_directories(in + "/folder");
    Spit(in + "/report.pdf", "12345");
    Spit(in + "/.env", "x");
    std::vector<ProjectWorkflowInfo> copied;
    std::vector<std::string> skipped;
    std::string error;
    // Unusable entries do not fail the call as long as something is copied. Of the six inputs
    // three are copied and three skipped, each list in input order. The second report.pdf finds
    // its name taken and gets " (2)" before the extension.
    ASSERT_TRUE(ProjectManager::AddSourceFiles(
        info.root_path,
        {in + "/report.pdf", "", in + "/folder", in + "/missing.txt", in + "/report.pdf", in + "/.env"},
        copied, skipped, error))
        << error;
    ASSERT_EQ(copied.size(), 3u);
    EXPECT_EQ(copied[0].name, "report.pdf");
    EXPECT_EQ(copied[0].path, info.root_path + "/Sources/report.pdf");
    EXPECT_EQ(copied[0].size_bytes, 5u);
    EXPECT_EQ(copied[1].name, "report (2).pdf");
    EXPECT_EQ(copied[2].name, ".env") << "a leading dot starts no extension";
    EXPECT_EQ(skipped, (std::vector<std::string>{"<blank path>", in + "/folder", in + "/missing.txt"}));

    // The same copied and skipped lists are passed again, so the three earlier entries must be
    // gone afterwards.
    EXPECT_FALSE(
        ProjectManager::AddSourceFiles(info.root_path, {in + "/missing.txt"}, copied, skipped, error));
    EXPECT_EQ(error, "No files were copied into the project Sources folder.");
    EXPECT_TRUE(copied.empty());
    // An empty request succeeds, unlike a request with paths of which none could be copied.
    EXPECT_TRUE(ProjectManager::AddSourceFiles(info.root_path, {}, copied, skipped, error));
    // The source file exists here, so the missing project folder is the only reason left to
    // refuse.
    EXPECT_FALSE(ProjectManager::AddSourceFiles(GetUserRoot() + "/nope", {in + "/report.pdf"}, copied,
                                                skipped, error));
    EXPECT_EQ(error, "The active project folder does not exist.");
}

TEST(ProjectDelete, GuardsTheFolder) {
    const std::string projects = Projects();
    const ProjectInfo real = Create("Real");
    // The nested folder gets its own project.json, so its depth is the only ground for refusing
    // it.
    fs::create_directories(projects + "/Real/B");
    Spit(projects + "/Real/B/project.json", "{}");
    fs::create_directories(projects + "/NoRecord");
    // The path of ProjectsOld begins with the full text of the Projects path, so comparing
    // prefixes without a separator would accept it.
    fs::create_directories(GetUserRoot() + "/ProjectsOld/X");
    Spit(GetUserRoot() + "/ProjectsOld/X/project.json", "{}");
    fs::create_symlink(real.root_path, projects + "/Alias");
    const char* notChild = "Refusing to delete project because its folder is not a direct child of the "
                           "Coralwing Projects folder.";
    // Place is checked before content: Gone and NoRecord are direct children and so reach their
    // own messages. The path with ".." starts inside Projects but resolves outside it, and Alias
    // sits directly in Projects but is a link to a real project.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "Project root path is blank."},
        {projects, notChild},
        {projects + "/", notChild},
        {projects + "/Real/B", notChild},
        {GetUserRoot() + "/ProjectsOld/X", notChild},
        {projects + "/../ProjectsOld/X", notChild},
        {projects + "/Alias", notChild},
        {"/", notChild},
        {projects + "/Gone", "Project folder no longer exists."},
        {projects + "/NoRecord", "Refusing to delete this folder because it does not contain project.json."},
    };
    for (const auto& [root, message] : cases) {
        ProjectInfo p;
        // The id is the same filler in every case, so the outcome depends on root_path alone.
        p.id = "x";
        p.root_path = root;
        std::string error;
        EXPECT_FALSE(ProjectManager::DeleteProjectFolder(p, error)) << root;
        EXPECT_EQ(error, message) << root;
    }
    // The refusals must also leave the disk untouched, checked for a nested folder and one outside
    // Projects.
    EXPECT_TRUE(fs::exists(projects + "/Real/B/project.json"));
    EXPECT_TRUE(fs::exists(GetUserRoot() + "/ProjectsOld/X/project.json"));
}

TEST(ProjectDelete, LinksInsideAreRemovedNotFollowed) {
    const ProjectInfo info = Create("Linky");
    const std::string outside = GetUserRoot() + "/Precious";
    fs::create_directories(outside + "/deep");
    Spit(outside + "/deep/data.txt", "data");
    // One link points to a folder and one to a file, since a recursive delete could go wrong
    // differently on each.
    fs::create_symlink(outside, info.root_path + "/Sources/outside");
    fs::create_symlink(outside + "/deep/data.txt", info.root_path + "/file-link");
    std::string error;
    ASSERT_TRUE(ProjectManager::DeleteProjectFolder(info, error)) << error;
    // symlink_status looks at the path itself without following it, so even a dangling link left
    // there would be noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(info.root_path)));
    EXPECT_EQ(Slurp(outside + "/deep/data.txt"), "data");
}

TEST(ProjectRoots, UsableOnlyInsideProjects) {
    const ProjectInfo info = Create("Usable");
    EXPECT_TRUE(IsUsableProjectRoot(info.root_path));
    // A trailing slash does not change the answer for a project, whereas the delete test shows
    // that it does not turn Projects itself into one either.
    EXPECT_TRUE(IsUsableProjectRoot(info.root_path + "/"));
    fs::create_directories(Projects() + "/Plain");
    // Plain is a direct child without a project.json, and Sources lies inside a valid project
    // without being one, so neither position nor a valid parent is enough.
    for (const std::string& root : {std::string(), std::string("/"), Projects(), Projects() + "/Plain",
                                    info.root_path + "/Sources", GetUserRoot()})
        EXPECT_FALSE(IsUsableProjectRoot(root)) << root;
}

} // namespace
