/*
 * Writes real note files into the notes folder, lists them with ListNoteFiles and compares the
 * text BuildNotesIndex makes of that list. The index has three shapes: a hint when there are no
 * notes, a full list with descriptions, and a summary once the file lines pass 2048 bytes. Whole
 * listings are compared, so a note left over from another test would break them.
 */
#include "tools/web/notes_index.h"

#include "support/file_text.h"
#include "support/temp_home.h"
#include "tools/web/user_notes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using cw_test::Spit;

namespace {

// Every shape of the index starts with this text, followed by the folder line.
const std::string kHeader =
    "User notes (cross-conversation memory; only this index is loaded -- read a file only "
    "when the task needs it):\n";

// relative may name a subfolder, which is created first because the file cannot be written without
// it.
void Note(const std::string& relative, const std::string& text) {
    const fs::path path = fs::path(GetNotesFolder()) / relative;
    fs::create_directories(path.parent_path());
    Spit(path.string(), text);
}

// Keeps the order of the list, so a comparison checks the sorting as well as the selection.
std::vector<std::string> Names(const std::vector<NoteFile>& files) {
    std::vector<std::string> names;
    for (const NoteFile& file : files)
        names.push_back(file.relativeName);
    return names;
}

TEST(NotesIndex, MissingFolderSaysThereAreNoNotesYet) {
    EXPECT_TRUE(ListNoteFiles().empty());
    EXPECT_EQ(BuildNotesIndex({}),
              kHeader + "  Folder: " + GetNotesFolder() +
                  "\n  (no notes files yet -- notes_append creates paths.md on the first save)\n");
}

TEST(NotesIndex, ListsInAFixedOrderAndSkipsWhatIsNoNote) {
    // Files in the folder root come first, then subfolders, both sorted without regard to case: by
    // bytes "Beta.md" would precede "alpha.md". Left out are names that start with a dot, other
    // extensions, anything inside .git and files more than one folder deep.
    for (const char* name : {"Zeta.md", "alpha.md", "Beta.md", "b/two.md", "b/One.md", "A/x.md", ".hidden.md",
                             ".md", "notes.txt", "A/deep/third.md", ".git/x.md", "NOTES.md"})
        Note(name, "# " + std::string(name) + "\n");
    // A directory with a matching name must not be listed as a note.
    fs::create_directories(fs::path(GetNotesFolder()) / "folder.md");
    const std::vector<NoteFile> files = ListNoteFiles();
    EXPECT_EQ(Names(files), (std::vector<std::string>{"alpha.md", "Beta.md", "NOTES.md", "Zeta.md", "A/x.md",
                                                      "b/One.md", "b/two.md"}));
    EXPECT_EQ(files[0].path, GetNotesFolder() + "/alpha.md");
    // "# alpha.md\n" is 2 + 8 + 1 = 11 bytes.
    EXPECT_EQ(files[0].size, 11u);
}

TEST(NotesIndex, FullFormDescribesEveryFileAndPointsToLegacyNotes) {
    Note("paths.md", "---\ndescription: Saved paths\n---\n");
    // An empty file stays in the index with a placeholder for its description.
    Note("sub/empty.md", "");
    Spit(GetUserDataRoot() + "/NOTES.md", "old");
    EXPECT_EQ(BuildNotesIndex(ListNoteFiles()),
              kHeader + "  Folder: " + GetNotesFolder() + "\n" +
                  "  Files (name relative to the folder -- description):\n"
                  "    - paths.md -- Saved paths\n"
                  "    - sub/empty.md -- (no description)\n"
                  "  Legacy notes (older single-file notes, not yet sorted into the folder): " +
                  GetUserDataRoot() +
                  "/NOTES.md -- read it only when the notes files above do not answer.\n");
}

// A notes file whose index line ("    - " + name + " -- " + description + "\n") is exactly
// length bytes long; the name starts with stem and is padded to fit.
std::string NoteWithLineLength(const std::string& folder, char stem, size_t length) {
    // Long lines take the longer description to keep the file name within the usual 255 byte
    // limit: a 400 byte line leaves 400 - 11 - 150 = 239 bytes for the name, where a description
    // of 60 would need 329.
    const size_t description = length > 200 ? 150 : 60;
    const std::string prefix = folder.empty() ? "" : folder + "/";
    // The 11 bytes are the fixed parts of the line: 6 for the dash and its indent, 4 for " -- "
    // and 1 for the newline.
    const size_t leaf = length - 11 - description - prefix.size();
    // The 4 bytes taken off are the stem and ".md", so leaf must be at least 4.
    const std::string name = prefix + std::string(1, stem) + std::string(leaf - 4, 'n') + ".md";
    Note(name, "---\ndescription: " + std::string(description, 'd') + "\n---\n");
    return "    - " + name + " -- " + std::string(description, 'd') + "\n";
}

TEST(NotesIndex, SwitchesToTheSummaryAbove2048Bytes) {
    // Top-level lines of 400, 400, 401 and 400 bytes, subfolder lines of 200, 124 and 123.
    const std::string a = NoteWithLineLength("", 'a', 400);
    const std::string b = NoteWithLineLength("", 'b', 400);
    const std::string c = NoteWithLineLength("", 'c', 401);
    const std::string d = NoteWithLineLength("", 'd', 400);
    NoteWithLineLength("s", 'x', 200);
    const std::string y = NoteWithLineLength("t", 'y', 124);
    const std::string z = NoteWithLineLength("t", 'z', 123);
    const std::string head = kHeader + "  Folder: " + GetNotesFolder() + "\n";
    const std::string fullHead = head + "  Files (name relative to the folder -- description):\n";
    const std::string full = BuildNotesIndex(ListNoteFiles());
    EXPECT_EQ(full.substr(0, fullHead.size()), fullHead);
    // 1601 bytes of root lines and 447 of subfolder lines make 2048, which still gets the full
    // form; the heading lines are not counted.
    EXPECT_EQ(full.size(), fullHead.size() + 2048);
    EXPECT_TRUE(full.ends_with(y + z));

    // The old file has to go first, or s/ would hold two notes and the total would grow by far
    // more than one byte.
    fs::remove_all(fs::path(GetNotesFolder()) / "s");
    // One byte more makes 2049 and brings the summary. There 800 + 401 = 1201 is over the budget,
    // while 800 + 400 = 1200 just fits.
    NoteWithLineLength("s", 'x', 201);
    // a and b fill 800 of the 1200 bytes, c would pass the budget, the shorter d still fits.
    EXPECT_EQ(
        BuildNotesIndex(ListNoteFiles()),
        head +
            "  Files (index is large, so subfolders are summarized -- ls a subfolder to see its files):\n" +
            a + b + d +
            "    - (1 more files in the folder root -- ls the folder)\n"
            "    - s/ (1 file)\n"
            "    - t/ (2 files)\n");
}

} // namespace
