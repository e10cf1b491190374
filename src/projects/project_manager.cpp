/*
 * Keeps each project as a folder under Projects, with project.json as the mark that makes it one.
 * CreateProject builds the folder and its files; LoadProjectInfo turns a record back into a
 * ProjectInfo, ListProjects does that for each subfolder, and FindProjectById searches that list.
 * AddSourceFiles and ReadProjectContract work on a root the caller supplies. Failures come back as
 * false, with a message in error or note where the signature has one.
 */
#include "projects/project_manager.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/lane_folder.h"
#include "tools/project_files.h"
#include "tools/tool_paths.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;
using namespace cw_projects;

namespace {

const char kProjectJson[] = "project.json";
const char kProjectMd[] = "PROJECT.md";
const size_t kContractLimit = 8000;
// The part of PROJECT.md that is read: enough to find text after a long blank start.
const uint64_t kContractReadBytes = 1u << 20;

std::string ProjectsFolder() {
    return JoinPath(GetUserRoot(), "Projects");
}

// ReadProjectContract does not tell this starter text from an edited contract, so its wording
// reaches the model as instructions until the user replaces it.
std::string ContractTemplate(const std::string& name) {
    return "# " + name +
           "\n\n"
           "This file is the project contract. While this project is attached to a chat, Coralwing loads it "
           "into the model context on every request and treats it as the source of truth for project-related "
           "work.\n\n"
           "> New project: replace the placeholder below. Tell Coralwing what this project is for and ask it "
           "to "
           "fill in PROJECT.md, or edit this file directly.\n\n"
           "## Purpose\n\n"
           "_Replace this line with what the project is for, who it serves, and what a good result looks "
           "like._\n\n"
           "## Project Rules\n\n"
           "- Answer normal unrelated questions normally; do not force every request into this project.\n"
           "- Follow these instructions when the user's request is related to this project.\n"
           "- Do not invent sources, policies, or workflows that are not provided.\n"
           "- Do not modify project files unless the user explicitly asks.\n\n"
           "## Layout\n\n"
           "Reference files live in `Sources/` (add them by dragging files into the chat while this project "
           "is "
           "attached). Reusable instruction plans live in `Workflows/`. Durable notes about this project "
           "belong "
           "in the Coralwing Notes folder (`projects\\` subfolder), not here. Deliverables can be written to "
           "`Outputs/` when a request asks for it.\n";
}

// The root_path written here is not used on loading: LoadProjectInfo puts the folder it read from
// in its place.
std::string RecordJson(const ProjectInfo& info) {
    Poco::JSON::Object object(Poco::JSON_PRESERVE_KEY_ORDER);
    object.set("version", 1);
    object.set("id", info.id);
    object.set("name", info.name);
    object.set("root_path", info.root_path);
    object.set("created_at", info.created_at);
    object.set("updated_at", info.updated_at);
    std::ostringstream out;
    object.stringify(out, 2);
    return out.str();
}

// The member as text: a string as it is, a number or flag in its text form. False for null
// or a value that cannot be turned into text; an absent member leaves value empty.
bool MemberAsText(const Poco::JSON::Object& object, const char* key, std::string& value) {
    value.clear();
    if (!object.has(key))
        return true;
    const Poco::Dynamic::Var var = object.get(key);
    if (var.isEmpty())
        return false;
    // A failed conversion leaves by exception; the catch in LoadProjectInfo turns it into an
    // unreadable record.
    value = var.convert<std::string>();
    return true;
}

// Trailing slashes go first, so "/a/b/" gives "b" rather than an empty string. A lone "/" is kept
// by the size test and gives an empty result.
std::string LastComponent(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// symlink_status looks at the entry itself, so a link whose target is gone still counts as a link.
// A path that cannot be examined gives false.
bool IsLink(const std::string& path) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(fs::path(path), ec));
}

// False for a link to a folder as well as for a missing path, because the link is not followed.
bool RealFolder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::symlink_status(fs::path(path), ec));
}

} // namespace

// Each run of other bytes becomes one "_", and those at the ends are cut: "My App (v2)" grows to
// "my_app_v2_" and returns "my_app_v2". Bytes of non-ASCII characters count as separators too.
// Different names can share an id: "My App" and "my-app" both give "my_app".
std::string ProjectIdFromName(const std::string& name) {
    std::string id;
    bool lastWasSeparator = false;
    for (char c : name) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
            id += c;
            lastWasSeparator = false;
        } else if (c >= 'A' && c <= 'Z') {
            id += char(c - 'A' + 'a');
            lastWasSeparator = false;
        } else if (!lastWasSeparator) {
            id += '_';
            lastWasSeparator = true;
        }
    }
    const size_t first = id.find_first_not_of('_');
    if (first == std::string::npos)
        return "project";
    const size_t last = id.find_last_not_of('_');
    return id.substr(first, last - first + 1);
}

// RealFolder is needed beside the location test, which resolves links and so would not by itself
// rule out a link.
bool IsUsableProjectRoot(const std::string& root) {
    return !root.empty() && IsDirectProjectsChild(root) && RealFolder(root) &&
           IsExistingFile(JoinPath(root, kProjectJson));
}

bool ProjectManager::EnsureProjectsFolder() {
    return CreateAppFolder(ProjectsFolder());
}

std::string ProjectManager::GetProjectsFolder() {
    return ProjectsFolder();
}

// out is filled only after the last write succeeds; on every failure it stays blank and error
// holds the reason. The folder gets a file-safe form of the trimmed name, while the record keeps
// the trimmed name itself.
bool ProjectManager::CreateProject(const std::string& rawName, ProjectInfo& out, std::string& error) {
    out = ProjectInfo();
    error.clear();
    const std::string name = TrimAsciiSpaces(rawName);
    if (name.empty()) {
        error = "Project name cannot be blank.";
        return false;
    }
    if (!EnsureProjectsFolder()) {
        error = "Could not create the Coralwing Projects folder.";
        return false;
    }
    const std::string folder = JoinPath(ProjectsFolder(), MakeSafeFileName(name, "Project"));
    // Tested before anything is created, so a name whose safe form is already in use is refused
    // without touching the folder that has it.
    if (PathTaken(folder)) {
        error = "A project folder with that name already exists.";
        return false;
    }
    if (!MakeFolders(folder)) {
        error = "Could not create the project folder.";
        return false;
    }
    for (const char* sub : {"Sources", "Workflows", "Outputs"}) {
        if (!MakeFolders(JoinPath(folder, sub))) {
            error = std::string("Could not create project subfolder: ") + sub;
            return false;
        }
    }
    ProjectInfo info;
    info.created_at =
        Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::ISO8601_FORMAT);
    // Copied rather than read from the clock again, so a new project has two equal stamps.
    info.updated_at = info.created_at;
    info.id = ProjectIdFromName(name);
    info.name = name;
    info.root_path = folder;
    // Written after the subfolders, because this file is what makes the folder count as a project
    // for listing, use and deletion.
    if (!WriteWholeFile(JoinPath(folder, kProjectJson), RecordJson(info))) {
        error = "Could not write project.json.";
        return false;
    }
    if (!WriteWholeFile(JoinPath(folder, kProjectMd), ContractTemplate(name))) {
        error = "Could not write PROJECT.md.";
        return false;
    }
    out = info;
    return true;
}

// Once the Sources folder is open, each input ends up in exactly one of copied and skipped, and
// one bad file does not stop the rest. Three paths with one missing give two copied, one skipped
// and true. The result is false if files were given and none was copied; an empty list succeeds.
bool ProjectManager::AddSourceFiles(const std::string& projectRoot, const std::vector<std::string>& files,
                                    std::vector<ProjectWorkflowInfo>& copied,
                                    std::vector<std::string>& skipped, std::string& error) {
    copied.clear();
    skipped.clear();
    error.clear();
    if (!IsExistingFolder(projectRoot)) {
        error = "The active project folder does not exist.";
        return false;
    }
    const std::string sources = JoinPath(projectRoot, "Sources");
    // Every copy is made inside the folder held here: a Sources folder that is a link is refused.
    int code = 0;
    const HeldDescriptor held(OpenLaneFolder(sources, code));
    if (held.fd < 0) {
        error = "Could not create the project Sources folder.";
        return false;
    }
    for (const std::string& file : files) {
        if (file.empty()) {
            skipped.push_back("<blank path>");
            continue;
        }
        if (!IsExistingFile(file)) {
            skipped.push_back(file);
            continue;
        }
        // Chosen file by file, after the earlier copies are in place, so a second input with the
        // same leaf name can be given a different one.
        const std::string destination = UniqueSourceDestination(sources, fs::path(file).filename().string());
        // Never overwrites: a destination taken meanwhile (a link included) fails the copy.
        if (!CopyFileIntoFolder(file, held.fd, PathLeafName(destination), false, code)) {
            skipped.push_back(file);
            continue;
        }
        ProjectWorkflowInfo entry;
        // Taken from the destination, since the copy may have a different name from the file the
        // user picked.
        entry.name = fs::path(destination).filename().string();
        entry.path = destination;
        entry.size_bytes = FileSizeOrZero(destination);
        copied.push_back(entry);
    }
    if (!files.empty() && copied.empty()) {
        error = "No files were copied into the project Sources folder.";
        return false;
    }
    return true;
}

// Three outcomes: true with an empty note means the whole text, true with a note means it was cut,
// and false means text is empty and note says why.
bool ProjectManager::ReadProjectContract(const std::string& projectRoot, std::string& text,
                                         std::string& note) {
    text.clear();
    note.clear();
    const std::string path = JoinPath(projectRoot, kProjectMd);
    if (!IsExistingFile(path)) {
        note = "PROJECT.md is missing.";
        return false;
    }
    std::string content;
    if (!cw_platform::ReadRegularFileHead(path, kContractReadBytes, content)) {
        note = "PROJECT.md could not be opened.";
        return false;
    }
    // The byte order mark goes before the blank test and the limit, so a file holding nothing else
    // counts as blank and the mark uses up none of the allowance.
    if (content.size() > 2 && content.compare(0, 3, "\xEF\xBB\xBF") == 0)
        content.erase(0, 3);
    if (TrimAsciiSpaces(content).empty()) {
        note = "PROJECT.md is blank.";
        return false;
    }
    // Exactly 8000 bytes pass whole and without a note; cutting starts at 8001.
    if (content.size() > kContractLimit) {
        text = content.substr(0, Utf8CutPoint(content, kContractLimit)); // never inside a character
        note = "PROJECT.md was truncated to the first " + std::to_string(kContractLimit) + " characters.";
        return true;
    }
    text = std::move(content);
    return true;
}

bool ProjectManager::LoadProjectInfo(const std::string& folder, ProjectInfo& out) {
    out = ProjectInfo();
    std::string bytes;
    if (!ReadWholeFile(JoinPath(folder, kProjectJson), bytes) || bytes.empty())
        return false;
    ProjectInfo info;
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var parsed = parser.parse(bytes);
        // Valid JSON of another kind, such as a top-level array, is refused here; malformed text
        // makes the parser throw and ends in the catch below.
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr))
            return false;
        const Poco::JSON::Object::Ptr object = parsed.extract<Poco::JSON::Object::Ptr>();
        if (!object)
            return false;
        std::string ignoredRoot; // still read: a null there makes the record unreadable, as elsewhere
        if (!MemberAsText(*object, "id", info.id) || !MemberAsText(*object, "name", info.name) ||
            !MemberAsText(*object, "root_path", ignoredRoot) ||
            !MemberAsText(*object, "created_at", info.created_at) ||
            !MemberAsText(*object, "updated_at", info.updated_at))
            return false;
    } catch (...) {
        return false;
    }
    info.root_path = folder;
    // Runs before the name gets its own fallback, so a record with neither takes its id from the
    // full path: "/home/u/Projects/Demo" gives "home_u_projects_demo".
    if (info.id.empty())
        info.id = ProjectIdFromName(info.name.empty() ? folder : info.name);
    if (info.name.empty()) {
        std::string stem, extension;
        SplitStemExtension(LastComponent(folder), stem, extension);
        info.name = stem;
    }
    out = info;
    // out is already filled when this test fails, so callers must go by the result and not by the
    // contents of out.
    return !out.name.empty() && !out.root_path.empty();
}

// Creates the Projects folder if it is absent. Subfolders without a readable record are left out
// silently.
std::vector<ProjectInfo> ProjectManager::ListProjects() {
    std::vector<ProjectInfo> projects;
    if (!EnsureProjectsFolder())
        return projects;
    const std::string folder = ProjectsFolder();
    for (const FolderEntry& entry : ListFolder(folder)) {
        if (!entry.isFolder)
            continue;
        ProjectInfo info;
        if (LoadProjectInfo(JoinPath(folder, entry.name), info))
            projects.push_back(std::move(info));
    }
    // Compares bytes, so "Zeta" comes before "alpha"; projects with equal names have no fixed
    // order.
    std::sort(projects.begin(), projects.end(),
              [](const ProjectInfo& a, const ProjectInfo& b) { return a.name < b.name; });
    return projects;
}

// The first match in ListProjects order wins when ids repeat. An empty id finds nothing, because
// LoadProjectInfo never leaves one empty.
bool ProjectManager::FindProjectById(const std::string& id, ProjectInfo& out) {
    out = ProjectInfo();
    for (const ProjectInfo& info : ListProjects()) {
        if (info.id == id) {
            out = info;
            return true;
        }
    }
    return false;
}

// The path comes from the caller and the removal is recursive and final, so every check must stay
// ahead of remove_all.
bool ProjectManager::DeleteProjectFolder(const ProjectInfo& project, std::string& error) {
    error.clear();
    const std::string& root = project.root_path;
    if (root.empty()) {
        error = "Project root path is blank.";
        return false;
    }
    // The key resolves links; a link itself is no project folder, wherever it points.
    if (!IsDirectProjectsChild(root) || IsLink(root)) {
        error =
            "Refusing to delete project because its folder is not a direct child of the Coralwing Projects "
            "folder.";
        return false;
    }
    // Links were refused above, so what fails here is a missing path or something other than a
    // folder.
    if (!RealFolder(root)) {
        error = "Project folder no longer exists.";
        return false;
    }
    if (!IsExistingFile(JoinPath(root, kProjectJson))) {
        error = "Refusing to delete this folder because it does not contain project.json.";
        return false;
    }
    // remove_all removes the links inside the tree, never what they point to.
    std::error_code ec;
    fs::remove_all(fs::path(root), ec);
    // The path is looked at again as well as the error code. A failure can come after part of the
    // tree has already gone.
    if (ec || PathTaken(root)) {
        error = "Could not delete the project folder. It may be open in another program.";
        return false;
    }
    return true;
}
