/*
 * Lists the Markdown notes of the Notes folder and turns the list into the index text for the
 * prompt. Control runs from ListNoteFiles, which reads the root and then one level of subfolders,
 * to BuildNotesIndex, which reads one description per file and chooses between a full listing and
 * a summary. The summary relies on the order ListNoteFiles produces: files of one subfolder must
 * stand next to each other. Unreadable folders give an empty or shorter list, not an error, and no
 * state is kept between calls.
 */
#include "tools/web/notes_index.h"

#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/web/user_notes.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Both limits count bytes of the file lines alone; headings, the folder line and the subfolder
// summary lines are not counted.
constexpr size_t kFullIndexBytes = 2048;
constexpr size_t kTopLevelSummaryBytes = 1200;

bool IsHiddenName(const std::string& name) {
    return name.empty() || name[0] == '.';
}

std::string SubfolderOf(const std::string& relativeName) {
    const size_t slash = relativeName.find_first_of("/\\");
    return slash == std::string::npos ? std::string() : relativeName.substr(0, slash);
}

} // namespace

void CollectMarkdownFiles(const std::string& folder, const std::string& prefix,
                          std::vector<NoteFile>& files) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened adds nothing; entries already in files stay.
    if (ec)
        return;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (IsHiddenName(name) || !IsMarkdownFileName(name) || !entry.is_regular_file(typeError))
            continue;
        NoteFile file;
        file.relativeName = prefix + name;
        file.path = JoinPath(folder, name);
        std::error_code sizeError;
        const uintmax_t size = fs::file_size(entry.path(), sizeError);
        file.size = sizeError ? 0 : static_cast<uint64_t>(size);
        files.push_back(std::move(file));
    }
}

std::vector<std::string> ListSubfolderNames(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return names;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        std::error_code typeError;
        if (!IsHiddenName(name) && entry.is_directory(typeError))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// "Paths.md" and "paths.md" compare equal here, so the order between two such names is not fixed.
bool NoteFileNameLess(const NoteFile& a, const NoteFile& b) {
    return ToLowerAscii(a.relativeName) < ToLowerAscii(b.relativeName);
}

bool IsTopLevelNoteName(const std::string& relativeName) {
    return relativeName.find_first_of("/\\") == std::string::npos;
}

std::vector<NoteFile> ListNoteFiles() {
    const std::string folder = GetNotesFolder();
    std::vector<NoteFile> files;
    CollectMarkdownFiles(folder, "", files);
    std::sort(files.begin(), files.end(), NoteFileNameLess);
    // Each group is sorted by itself before it is appended. One sort over the whole list would mix
    // root files with subfolder files and break the grouping.
    for (const std::string& name : ListSubfolderNames(folder)) {
        std::vector<NoteFile> sub;
        CollectMarkdownFiles(JoinPath(folder, name), name + "/", sub);
        std::sort(sub.begin(), sub.end(), NoteFileNameLess);
        files.insert(files.end(), sub.begin(), sub.end());
    }
    return files;
}

std::string BuildNotesIndex(const std::vector<NoteFile>& files) {
    std::string out =
        "User notes (cross-conversation memory; only this index is loaded -- read a file only when "
        "the task needs it):\n";
    out += "  Folder: " + GetNotesFolder() + "\n";
    if (files.empty()) {
        out += "  (no notes files yet -- notes_append creates paths.md on the first save)\n";
    } else {
        std::vector<std::string> lines;
        size_t total = 0;
        // Builds one line per file at the same index as in files, so the summary can reuse
        // lines[i]. The total decides the form: 2048 bytes still gives the full list, 2049 gives
        // the summary.
        for (const NoteFile& file : files) {
            std::string description = ReadNoteDescription(file.path);
            if (description.empty())
                description = "(no description)";
            lines.push_back("    - " + file.relativeName + " -- " + description + "\n");
            total += lines.back().size();
        }
        if (total <= kFullIndexBytes) {
            out += "  Files (name relative to the folder -- description):\n";
            for (const std::string& line : lines)
                out += line;
        } else {
            out += "  Files (index is large, so subfolders are summarized -- ls a subfolder to see its "
                   "files):\n";
            size_t written = 0;
            size_t leftOut = 0;
            // A line that does not fit is counted and the loop goes on, so a later, shorter one
            // can still get in. With 1150 bytes written, an 80-byte line is left out (1230), while
            // a following 40-byte line is taken (1190).
            for (size_t i = 0; i < files.size(); ++i) {
                if (!IsTopLevelNoteName(files[i].relativeName))
                    continue;
                if (written + lines[i].size() <= kTopLevelSummaryBytes) {
                    out += lines[i];
                    written += lines[i].size();
                } else {
                    ++leftOut;
                }
            }
            if (leftOut > 0)
                out += "    - (" + std::to_string(leftOut) +
                       " more files in the folder root -- ls the folder)\n";
            // Counts runs of neighbouring files with the same subfolder and moves i past each run.
            // If files were not grouped, a subfolder would appear once for every run. Three files
            // under "work/" become "work/ (3 files)".
            for (size_t i = 0; i < files.size();) {
                if (IsTopLevelNoteName(files[i].relativeName)) {
                    ++i;
                    continue;
                }
                const std::string sub = SubfolderOf(files[i].relativeName);
                size_t count = 0;
                while (i < files.size() && !IsTopLevelNoteName(files[i].relativeName) &&
                       SubfolderOf(files[i].relativeName) == sub) {
                    ++count;
                    ++i;
                }
                out += "    - " + sub + "/ (" + std::to_string(count) + (count == 1 ? " file" : " files") +
                       ")\n";
            }
        }
    }
    const std::string legacy = JoinPath(GetUserDataRoot(), "NOTES.md");
    if (cw_platform::PathExists(legacy))
        out += "  Legacy notes (older single-file notes, not yet sorted into the folder): " + legacy +
               " -- read it only when the notes files above do not answer.\n";
    return out;
}
