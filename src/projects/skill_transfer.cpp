// Skill import from a folder, a lone SKILL.md or a .zip archive, and export as a .zip archive.
#include "projects/skill_transfer.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "projects/project_manager.h"
#include "projects/skill_contract_edit.h"
#include "projects/skill_folders.h"
#include "projects/zip_central_names.h"
#include "tools/files/lane_folder.h"
#include "tools/process/workspace_paths.h"
#include "tools/project_files.h"
#include "tools/skill_contract.h"
#include "tools/tool_paths.h"

#include <wx/datetime.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/wfstream.h>
#include <wx/zipstrm.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using namespace cw_projects;

namespace {

const size_t kChunk = 65536;
const size_t kNameLimit = 128;
const size_t kDescriptionLimit = 300;
const char kContract[] = "SKILL.md";

// The device and inode of a file that a walk must leave out (the archive being written).
struct FileKey {
    uint64_t device = 0;
    uint64_t inode = 0;
};

// symlink_status looks at the link itself, so a link to a regular file is not accepted. A missing
// or unreadable path also gives false.
bool IsRegularNoFollow(const std::string& path) {
    std::error_code ec;
    return fs::is_regular_file(fs::symlink_status(fs::path(path), ec));
}

// Recursive core of both import and export. files and bytes are references passed down unchanged,
// so the limits apply to the tree as a whole and not to one folder. On failure they hold the
// counts reached so far.
bool Walk(const std::string& folder, const std::string& prefix, int level, uint64_t& files, uint64_t& bytes,
          const SkillFolderCallback& onFolder, const SkillFileCallback& onFile, const FileKey* exclude,
          std::string& error) {
    // The caller starts at level 1, so a folder at level 8 is still walked and one at level 9 ends
    // the walk.
    if (level > kSkillMaxLevel) {
        error = "Skill folder is nested deeper than 8 levels; this does not look like a Skill folder.";
        return false;
    }
    std::vector<FolderEntry> entries;
    if (!ListFolder(folder, entries)) {
        error = "Could not open folder: " + folder;
        return false;
    }
    // Sorting gives the same visiting order on each run, whatever order the folder listing has.
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    for (const FolderEntry& entry : entries) {
        if (entry.isFolder)
            continue;
        const std::string path = JoinPath(folder, entry.name);
        // Compared by device and inode and not by path, so the file is recognised however its path
        // is spelled. If its identity cannot be read, it is treated as an ordinary file.
        uint64_t device = 0, inode = 0;
        if (exclude && cw_platform::FileIdentity(path, device, inode) && device == exclude->device &&
            inode == exclude->inode)
            continue;
        // Counting comes before the callback, so a file that breaks a limit is not copied: the
        // 400th file is passed on, the 401st ends the walk. Exactly 64 MB in total is still
        // accepted.
        ++files;
        bytes += FileSizeOrZero(path);
        if (files > kSkillMaxFiles) {
            error = "Skill folder has more than 400 files; this does not look like a Skill folder.";
            return false;
        }
        if (bytes > kSkillMaxBytes) {
            error = "Skill folder is larger than 64 MB; this does not look like a Skill folder.";
            return false;
        }
        // A text already in error is kept, which lets a callback give a more precise reason.
        if (onFile && !onFile(path, prefix + entry.name)) {
            if (error.empty())
                error = "Could not copy file: " + path;
            return false;
        }
    }
    // Second pass over the same list. onFolder runs before the descent, so a target folder can
    // exist before its first file arrives.
    for (const FolderEntry& entry : entries) {
        if (!entry.isFolder || IsSkippedImportFolder(entry.name))
            continue;
        if (onFolder && !onFolder(prefix + entry.name)) {
            error = "Could not create folder: " + prefix + entry.name;
            return false;
        }
        // The prefix grows with the depth: "" becomes "scripts/", then "scripts/lib/", which keeps
        // the relative paths rooted at the Skill folder.
        if (!Walk(JoinPath(folder, entry.name), prefix + entry.name + "/", level + 1, files, bytes, onFolder,
                  onFile, exclude, error))
            return false;
    }
    return true;
}

std::string SkillsFolderKey() {
    return NormalizeFolderKey(ProjectManager::GetSkillsFolder());
}

// Removes a partly made folder; remove_all unlinks links, never what they point to.
void RemoveTree(const std::string& path) {
    if (path.empty())
        return;
    // Removal is best effort: the error code is dropped, and callers report the failure that led
    // here instead.
    std::error_code ec;
    fs::remove_all(fs::path(path), ec);
}

// The entry is stored as a symbolic link: Unix mode bits in the high half of the external
// attributes (when made on Unix), or the reparse-point attribute of an archive made on Windows.
bool IsLinkEntry(uint16_t madeBy, uint32_t attributes) {
    // The high byte of madeBy names the system that made the entry. As an example, attributes
    // 0xA1FF0000 shifted right by 16 give 0xA1FF, and masking with S_IFMT leaves 0xA000, which is
    // S_IFLNK.
    const int system = madeBy >> 8;
    const bool unixMode =
        system == 3 || system == 19 || ((system == 0 || system == 11) && (attributes >> 16) != 0);
    if (unixMode && ((attributes >> 16) & S_IFMT) == S_IFLNK)
        return true;
    // Tested whatever the system byte says, so this bit alone is enough to count as a link.
    return (attributes & 0x400) != 0;
}

// Writes the entry's data to a new file name in the folder held as folderFd (created
// exclusively: a name the archive already used is refused, and no link is followed).
bool CopyEntryData(wxZipInputStream& zip, int folderFd, const std::string& name, const std::string& shown,
                   const std::string& destination, uint64_t& expanded, std::string& error) {
    int code = 0;
    // An existing name fails with EEXIST, which is how a repeated entry is told apart from an
    // ordinary write failure.
    const int fd = cw_platform::CreateExclusiveFileAt(folderFd, name, cw_platform::NewFileMode(), code);
    if (fd < 0) {
        error = code == EEXIST ? "The archive contains " + shown + " more than once."
                               : "Could not write file: " + destination;
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(kChunk);
    while (ok) {
        // A read of zero bytes ends the loop both at the end of the entry and on damaged data.
        // ExtractArchive tells the two apart by checking the stream's last error after this
        // returns.
        zip.Read(buffer.data(), buffer.size());
        const size_t got = zip.LastRead();
        if (got == 0)
            break;
        // Checked before writing, so an archive that claims little and expands to much
        // stops at the cap.
        if (expanded + got > kSkillMaxBytes) {
            error = "The archive expands past 64 MB; this does not look like a Skill.";
            ok = false;
            break;
        }
        // expanded is carried over from entry to entry, so the cap covers the archive's total and
        // not a single file.
        expanded += got;
        if (!cw_platform::WriteAll(fd, buffer.data(), got, code)) {
            error = "Could not write file: " + destination;
            ok = false;
        }
    }
    // CloseFile stands first in the condition so that the descriptor is closed after a failed copy
    // too; the && ok part then keeps the earlier error text. A partly written file stays until
    // ImportSkillZip removes the staging folder.
    if (!cw_platform::CloseFile(fd, code) && ok) {
        error = "Could not write file: " + destination;
        ok = false;
    }
    return ok;
}

// Extracts every entry into staging; false with the reason in error.
bool ExtractArchive(const std::string& archivePath, const std::string& staging, std::string& error) {
    wxLogNull quiet; // wx reports damaged entries through the log; the caller shows our text
    wxFFileInputStream file(wxString::FromUTF8(archivePath), "rb");
    if (!file.IsOk()) {
        error = "Could not open the .zip file.";
        return false;
    }
    wxZipInputStream zip(file, wxConvUTF8);
    if (!zip.IsOk()) {
        error = "Could not open the .zip file.";
        return false;
    }
    // Every entry is made inside the staging folder held here, each folder on the way opened
    // without following a link.
    int code = 0;
    const HeldDescriptor root(cw_platform::OpenFolderAt(AT_FDCWD, staging, true, code));
    if (root.fd < 0) {
        error = "Could not open the staging folder: " + staging;
        return false;
    }
    // Second reader over the same archive, advanced one record for each entry wx returns, so the
    // two must stay in step.
    ZipCentralNames rawNames;
    bool haveRawNames = rawNames.Open(archivePath);
    uint64_t files = 0, folders = 0, entries = 0, expanded = 0;
    std::unique_ptr<wxZipEntry> entry;
    // reset takes ownership of the entry wx allocated and frees the previous one; a null entry
    // ends the loop.
    while (entry.reset(zip.GetNextEntry()), entry) {
        ++entries;
        const std::string name = WxStringToUtf8(entry->GetName(wxPATH_UNIX));
        // The reader drops a leading "/" or "./" and reports links as files; the stored record
        // is what the archive says.
        ZipCentralNames::Record raw;
        // Once a record is missing, the flag stays false and the remaining entries are judged by
        // what wx reports alone.
        if (haveRawNames && !rawNames.Next(raw))
            haveRawNames = false;
        const std::string shown = haveRawNames ? SanitizeUtf8(raw.name) : name;
        std::string relative;
        // Both spellings must pass. A stored "/notes.md" is refused even if wx shows it as
        // "notes.md". The wx name is normalized last, so relative ends up holding that one, and it
        // decides where the file goes.
        if ((haveRawNames && !NormalizeZipEntryName(raw.name, relative)) ||
            !NormalizeZipEntryName(name, relative)) {
            error = "The archive contains an unsafe entry name: " + shown;
            return false;
        }
        // wx returns just the system number, so it is shifted into the high byte that IsLinkEntry
        // reads: 3 becomes 768, and 768 >> 8 is 3 again.
        if ((haveRawNames && IsLinkEntry(raw.madeBy, raw.externalAttributes)) ||
            IsLinkEntry(uint16_t(entry->GetSystemMadeBy() << 8), entry->GetExternalAttributes())) {
            error = "The archive contains a symbolic link, which a Skill cannot hold: " + shown;
            return false;
        }
        const std::string destination = JoinPath(staging, relative);
        if (entry->IsDir()) {
            // Counts the archive's explicit folder entries. Folders implied by a file's path are
            // not counted here; they are bounded by the file limit and the segment limit.
            if (++folders > kSkillMaxFolders) {
                error = "The archive has more than 400 folders; this does not look like a Skill.";
                return false;
            }
            const HeldDescriptor made(OpenFolderBelow(root.fd, relative, true, code));
            if (made.fd < 0) {
                error = "Could not create folder: " + destination;
                return false;
            }
            continue;
        }
        if (++files > kSkillMaxFiles) {
            error = "The archive has more than 400 files; this does not look like a Skill.";
            return false;
        }
        // The parent is requested for each file, since an archive may list "scripts/run.py"
        // without an entry for "scripts".
        const HeldDescriptor parent(OpenFolderBelow(root.fd, ParentDirectory(relative), true, code));
        if (parent.fd < 0) {
            error = "Could not write file: " + destination;
            return false;
        }
        if (!CopyEntryData(zip, parent.fd, PathLeafName(relative), shown, destination, expanded, error))
            return false;
        // Has to follow the copy directly: a damaged entry looks like a short but complete file to
        // CopyEntryData.
        if (zip.GetLastError() == wxSTREAM_READ_ERROR) {
            error = "The archive is damaged: " + name + " could not be read.";
            return false;
        }
    }
    if (entries == 0 && zip.GetLastError() == wxSTREAM_READ_ERROR) {
        error = "Could not open the .zip file.";
        return false;
    }
    // Reached by an empty archive and also by one that holds nothing but folder entries.
    if (files == 0) {
        error = "The archive contains no files.";
        return false;
    }
    return true;
}

// The Skill folder of an extracted archive: the staging folder itself or its one top-level
// folder holding SKILL.md.
bool LocateExtractedSkill(const std::string& staging, std::string& skillFolder) {
    // A contract at the top wins at once, and subfolders holding their own SKILL.md are then not
    // looked at.
    if (IsRegularNoFollow(JoinPath(staging, kContract))) {
        skillFolder = staging;
        return true;
    }
    std::string found;
    for (const FolderEntry& entry : ListFolder(staging)) {
        if (!entry.isFolder || !IsRegularNoFollow(JoinPath(JoinPath(staging, entry.name), kContract)))
            continue;
        // A second candidate makes the choice ambiguous, so the search gives up rather than take
        // the first. ImportSkillZip uses one message for none and for several.
        if (!found.empty())
            return false;
        found = JoinPath(staging, entry.name);
    }
    skillFolder = found;
    return !found.empty();
}

// Opened without blocking and only as a regular file: the walk lists regular files, but the
// name may be something else by the time it is read.
bool CopyFileData(const std::string& from, wxZipOutputStream& zip) {
    // size, device and inode are filled by the open call but not needed here; the copy runs until
    // a read returns nothing, so it does not depend on the size.
    uint64_t size = 0, device = 0, inode = 0;
    int code = 0;
    const HeldDescriptor in(cw_platform::OpenRegularFileForReading(from, size, device, inode, code));
    if (in.fd < 0)
        return false;
    std::vector<char> buffer(kChunk);
    for (;;) {
        size_t got = 0;
        if (!cw_platform::ReadSome(in.fd, buffer.data(), buffer.size(), got, code))
            return false;
        if (got == 0)
            return true;
        if (!zip.WriteAll(buffer.data(), got))
            return false;
    }
}

} // namespace

// The whole name must match: "Node_Modules" is skipped, "venv2" is not. Walk asks this for folders
// only, so a plain file called "venv" is still copied.
bool IsSkippedImportFolder(const std::string& name) {
    const std::string lower = ToLowerAscii(name);
    for (const char* skipped : {".git", ".vs", "__pycache__", "node_modules", ".venv", "venv"})
        if (lower == skipped)
            return true;
    return false;
}

bool IsStandardSkillEntry(const std::string& name, bool isFolder) {
    const std::string lower = ToLowerAscii(name);
    if (isFolder) {
        for (const char* standard : {"scripts", "references", "assets", "templates", "examples"})
            if (lower == standard)
                return true;
        // Folders that the walk passes over count as standard, so DescribeSkillExtras does not
        // mention them as extra content.
        return IsSkippedImportFolder(name);
    }
    // rfind with position 0 is a prefix test, so "LICENSE.txt" and "README.md" match as well as
    // the bare names.
    return lower == "skill.md" || lower == "requirements.txt" || lower.rfind("license", 0) == 0 ||
           lower.rfind("readme", 0) == 0 || EndsWithAsciiNoCase(lower, ".py");
}

// error is cleared first because Walk keeps a text it finds there when a file callback fails. No
// file is excluded on this route; ExportSkillToZip calls Walk directly when it needs that.
bool WalkSkillFolder(const std::string& folder, const std::string& prefix, int level, uint64_t& files,
                     uint64_t& bytes, const SkillFolderCallback& onFolder, const SkillFileCallback& onFile,
                     std::string& error) {
    error.clear();
    return Walk(folder, prefix, level, files, bytes, onFolder, onFile, nullptr, error);
}

// On success the folder belongs to the caller, who removes it with RemoveSkillImportStagingFolder.
bool MakeSkillImportStagingFolder(std::string& path) {
    path.clear();
    std::string temp = WxStringToUtf8(wxFileName::GetTempDir());
    if (temp.empty())
        temp = "/tmp";
    int error = 0;
    return cw_platform::MakeUniqueFolder(JoinPath(temp, "CwSkillImport-"), path, error);
}

void RemoveSkillImportStagingFolder(const std::string& path) {
    RemoveTree(path);
}

// "scripts\run.py" becomes "scripts/run.py" and "assets/" becomes "assets", while "a//b", "../x"
// and "./x" are refused. Backslashes are converted before the checks, so "..\x" is caught as well.
bool NormalizeZipEntryName(const std::string& name, std::string& relative) {
    relative.clear();
    std::string text = name;
    std::replace(text.begin(), text.end(), '\\', '/');
    // A colon is refused anywhere in the name, which covers drive forms such as "C:/x" but also a
    // file name that merely contains one.
    if (text.empty() || text[0] == '/' || text.find(':') != std::string::npos)
        return false;
    // Only the last segment may be empty: a folder entry ends in one "/".
    size_t segments = 0;
    size_t start = 0;
    for (;;) {
        const size_t slash = text.find('/', start);
        const bool last = slash == std::string::npos;
        const std::string segment = text.substr(start, last ? std::string::npos : slash - start);
        if ((segment.empty() && !last) || segment == "." || segment == "..")
            return false;
        // The empty segment after a trailing slash is not counted, so "a/b/" has two segments, the
        // same as "a/b".
        if (!segment.empty() && ++segments > kSkillMaxEntrySegments)
            return false;
        if (last)
            break;
        start = slash + 1;
    }
    if (text.back() == '/')
        text.pop_back();
    relative = text;
    return !relative.empty();
}

// Dry run of an import: reads the source and fills the plan without writing anything. The plan is
// reset first, but it may be partly filled when the final walk returns false.
bool ProjectManager::CheckSkillImportSource(const std::string& folder, SkillImportPlan& plan,
                                            std::string& error) {
    plan = SkillImportPlan();
    error.clear();
    if (folder.empty() || !IsExistingFolder(folder)) {
        error = "The selected path is not a folder.";
        return false;
    }
    const std::string contract = JoinPath(folder, kContract);
    if (!IsRegularNoFollow(contract)) {
        error = "The selected folder has no SKILL.md, so it is not a Skill folder. Pick the folder that "
                "contains SKILL.md directly (not its parent).";
        return false;
    }
    const std::string skills = SkillsFolderKey();
    const std::string key = NormalizeFolderKey(folder);
    if (!skills.empty() && !key.empty()) {
        // The added "/" makes the prefix test stop at a folder boundary, so "/a/skills-old" is not
        // taken for a child of "/a/skills".
        if (key == skills || key.rfind(skills + "/", 0) == 0) {
            error = "That folder is already inside your Coralwing Skills folder.";
            return false;
        }
        // The reverse case, a source above the Skills folder, which would otherwise copy the
        // library into itself. The key "/" already ends in a slash; adding another would give "//"
        // and match nothing.
        if (skills.rfind(key == "/" ? key : key + "/", 0) == 0) {
            error =
                "That folder contains your Coralwing Skills folder; pick the single Skill folder instead.";
            return false;
        }
    }
    const std::string head = ReadSkillFileHead(contract);
    const std::string name = ParseSkillFrontMatter(head, "name", kNameLimit);
    plan.description = ParseSkillFrontMatter(head, "description", kDescriptionLimit);
    plan.has_front_matter = !name.empty() || !plan.description.empty();
    // The front matter name is preferred and the source folder's own name is the fallback. A name
    // "My Skill" gives "my-skill", and target_name becomes "my-skill-2" if that is taken.
    plan.folder_name = MakeSkillSlug(name.empty() ? LastPathComponent(folder) : name);
    plan.target_name = UniqueChildName(GetSkillsFolder(), plan.folder_name, true);
    // Without callbacks the walk just counts, so a folder over the limits is refused before any
    // copy starts.
    return WalkSkillFolder(folder, "", 1, plan.file_count, plan.byte_count, {}, {}, error);
}

// Runs the check, copies the tree into a new folder, then adjusts the copied contract. The source
// is only read. A failure during the copy removes the target, while a failure to update the
// contract does not undo the import.
bool ProjectManager::ImportSkillFolder(const std::string& folder, ProjectWorkflowInfo& out,
                                       std::string& error) {
    out = ProjectWorkflowInfo();
    SkillImportPlan plan;
    if (!CheckSkillImportSource(folder, plan, error))
        return false;
    if (!EnsureSkillsFolder()) {
        error = "Could not create the Coralwing Skills folder.";
        return false;
    }
    // Chosen again instead of using plan.target_name, since the Skills folder may have been
    // created or changed after the check.
    const std::string targetName = UniqueChildName(GetSkillsFolder(), plan.folder_name, true);
    const std::string target = JoinPath(GetSkillsFolder(), targetName);
    // Every copy is made inside the target held here, no folder on the way reached through a
    // link, and no file replaced: the walk visits each name once.
    int code = 0;
    const HeldDescriptor held(OpenLaneFolder(target, code));
    if (held.fd < 0) {
        error = "Could not create the Skill folder: " + target;
        return false;
    }
    // Counting starts from zero again, so the limits are enforced on what is really copied even if
    // the source grew after the check.
    uint64_t files = 0, bytes = 0;
    const bool copied = WalkSkillFolder(
        folder, "", 1, files, bytes,
        [&](const std::string& relative) { return HeldDescriptor(OpenFolderBelow(held.fd, relative, true, code)).fd >= 0; },
        [&](const std::string& source, const std::string& relative) {
            const HeldDescriptor parent(OpenFolderBelow(held.fd, ParentDirectory(relative), true, code));
            return parent.fd >= 0 && CopyFileIntoFolder(source, parent.fd, PathLeafName(relative), false, code);
        },
        error);
    if (!copied) {
        RemoveTree(target);
        if (error.empty())
            error = "Copying the Skill folder failed.";
        return false;
    }
    const std::string contract = JoinPath(target, kContract);
    std::string text;
    if (ReadWholeFile(contract, text)) {
        // Both calls receive targetName and not the name from the source, because numbering may
        // have changed it, for instance to "my-skill-2".
        const std::string completed =
            SetFrontMatterName(EnsureSkillFrontMatter(text, targetName), targetName);
        if (completed != text)
            WriteWholeFile(contract, completed); // best effort: the copy itself succeeded
    }
    // The name is built from the folder and ends in ".workflow.md", while path points at the real
    // SKILL.md; no file with the first name is created here.
    out.name = targetName + ".workflow.md";
    out.path = contract;
    out.size_bytes = FileSizeOrZero(contract);
    return true;
}

// Produces text such as "2 other files and 1 other folder, e.g. data, notes.txt, run.sh". False
// means there is nothing to mention or the folder could not be read; the two are not told apart.
bool ProjectManager::DescribeSkillExtras(const std::string& folder, std::string& summary) {
    summary.clear();
    std::error_code ec;
    fs::directory_iterator it(fs::path(folder), ec);
    if (folder.empty() || ec)
        return false;
    std::vector<std::string> names;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec)
            break;
        names.push_back(it->path().filename().string());
    }
    // Directory order is unspecified, so sorting keeps the chosen examples the same from call to
    // call.
    std::sort(names.begin(), names.end());
    size_t otherFiles = 0, otherFolders = 0;
    std::vector<std::string> examples;
    for (const std::string& name : names) {
        const bool isFolder = IsExistingFolder(JoinPath(folder, name));
        if (IsStandardSkillEntry(name, isFolder))
            continue;
        // Every extra is counted, but just the first three names in sorted order are kept as
        // examples.
        ++(isFolder ? otherFolders : otherFiles);
        if (examples.size() < 3)
            examples.push_back(name);
    }
    if (examples.empty())
        return false;
    if (otherFiles > 0)
        summary += std::to_string(otherFiles) + (otherFiles == 1 ? " other file" : " other files");
    if (otherFiles > 0 && otherFolders > 0)
        summary += " and ";
    if (otherFolders > 0)
        summary += std::to_string(otherFolders) + (otherFolders == 1 ? " other folder" : " other folders");
    summary += ", e.g. ";
    for (size_t i = 0; i < examples.size(); ++i)
        summary += (i ? ", " : "") + examples[i];
    return true;
}

// Wraps a lone contract in a folder of its own, which is the form CheckSkillImportSource accepts.
// On success the caller imports from skillFolder and must later remove stagingFolder; on failure
// both outputs are empty.
bool ProjectManager::ImportSkillFile(const std::string& contractPath, std::string& stagingFolder,
                                     std::string& skillFolder, std::string& error) {
    stagingFolder.clear();
    skillFolder.clear();
    error.clear();
    if (!IsExistingFile(contractPath)) {
        error = "The selected SKILL.md does not exist.";
        return false;
    }
    if (FileSizeOrZero(contractPath) > kSkillMaxBytes) {
        error = "That SKILL.md is larger than 64 MB; this does not look like a Skill.";
        return false;
    }
    std::string staging;
    if (!MakeSkillImportStagingFolder(staging)) {
        error = "Could not create a temporary staging folder.";
        return false;
    }
    // The fixed inner name matters when the contract has no name of its own: the slug then falls
    // back to the folder name, and this avoids the random staging name.
    const std::string folder = JoinPath(staging, "imported-skill");
    int code = 0;
    const HeldDescriptor held(OpenLaneFolder(folder, code));
    // The copy is stored as SKILL.md whatever the selected file was called.
    if (held.fd < 0 || !CopyFileIntoFolder(contractPath, held.fd, kContract, false, code)) {
        RemoveTree(staging);
        error = "Could not stage SKILL.md for import.";
        return false;
    }
    stagingFolder = staging;
    skillFolder = folder;
    return true;
}

// Same contract with the caller as ImportSkillFile, except that both outputs are the same path
// when SKILL.md lies at the top of the archive. Outputs are set last, after extraction and the
// search have both succeeded.
bool ProjectManager::ImportSkillZip(const std::string& archivePath, std::string& stagingFolder,
                                    std::string& skillFolder, std::string& error) {
    stagingFolder.clear();
    skillFolder.clear();
    error.clear();
    if (archivePath.empty() || !IsExistingFile(archivePath)) {
        error = "The selected .zip file does not exist.";
        return false;
    }
    std::string staging;
    if (!MakeSkillImportStagingFolder(staging)) {
        error = "Could not create a temporary extraction folder.";
        return false;
    }
    if (!ExtractArchive(archivePath, staging, error)) {
        RemoveTree(staging);
        if (error.empty())
            error = "Extracting the .zip failed.";
        return false;
    }
    std::string folder;
    if (!LocateExtractedSkill(staging, folder)) {
        RemoveTree(staging);
        error = "The archive does not contain exactly one Skill (no SKILL.md at the root or in a single "
                "top-level folder).";
        return false;
    }
    stagingFolder = staging;
    skillFolder = folder;
    return true;
}

// Only the folder part of contractPath is used; the file name after the last separator is ignored,
// and SKILL.md is looked for in that folder instead.
bool ProjectManager::ExportSkillToZip(const std::string& contractPath, const std::string& archivePath,
                                      std::string& error) {
    error.clear();
    if (archivePath.empty()) {
        error = "No destination .zip path was given.";
        return false;
    }
    const size_t cut = contractPath.find_last_of("/\\");
    if (cut == std::string::npos) {
        error = "Not a Skill contract path.";
        return false;
    }
    const std::string folder = contractPath.substr(0, cut);
    if (!IsExistingFolder(folder) || !IsRegularNoFollow(JoinPath(folder, kContract))) {
        error = "The Skill folder or its SKILL.md could not be found.";
        return false;
    }
    wxLogNull quiet;
    // Mode "wb" empties an existing archive at once, before the walk has succeeded. The streams
    // are held by pointer so that they can be destroyed in a set order, with zip gone before the
    // file it writes to.
    auto file = std::make_unique<wxFFileOutputStream>(wxString::FromUTF8(archivePath), "wb");
    if (!file->IsOk()) {
        error = "Could not create the .zip file: " + archivePath;
        return false;
    }
    // The archive may be placed inside the Skill folder; it never goes into itself.
    FileKey self;
    // Must come after the file is created, since before that a new archive has no inode to
    // compare. If the lookup fails, nothing is excluded.
    const FileKey* exclude =
        cw_platform::FileIdentity(archivePath, self.device, self.inode) ? &self : nullptr;
    auto zip = std::make_unique<wxZipOutputStream>(*file, -1, wxConvUTF8);
    // Entries are stored as "my-skill/SKILL.md", the single top-level folder that
    // LocateExtractedSkill finds on import.
    const std::string top = LastPathComponent(folder);
    const wxDateTime now = wxDateTime::Now();
    uint64_t files = 0, bytes = 0;
    // The folder callback is empty, so folders exist in the archive only through the paths of
    // their files, and an empty folder is left out.
    const bool walked = Walk(
        folder, "", 1, files, bytes, {},
        [&](const std::string& source, const std::string& relative) {
            // The zip stream takes ownership of the new entry. IsOk is asked after the data is
            // copied, to catch a failure the writes did not report.
            return zip->PutNextEntry(new wxZipEntry(wxString::FromUTF8(top + "/" + relative), now)) &&
                   CopyFileData(source, *zip) && zip->IsOk();
        },
        exclude, error);
    // Both streams are closed before the partial archive is deleted, and a reason given by the
    // walk is kept.
    if (!walked) {
        zip->Close();
        zip.reset();
        file->Close();
        file.reset();
        cw_platform::RemoveFile(archivePath);
        if (error.empty())
            error = "Zipping the Skill folder failed.";
        return false;
    }
    // Closing the zip writes its central directory, so a full disk may show up only here. Both
    // closes run before either result is tested, so the file is closed even when finishing the zip
    // failed.
    const bool zipClosed = zip->Close();
    zip.reset();
    const bool fileClosed = file->Close();
    file.reset();
    if (!zipClosed || !fileClosed) {
        cw_platform::RemoveFile(archivePath);
        error = "Finalizing the .zip file failed.";
        return false;
    }
    return true;
}
