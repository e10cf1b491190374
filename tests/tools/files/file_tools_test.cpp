// delete, copy, hash and view_image: texts, chips and refusals, and what none of them may
// open: FIFOs (answered at once, never waited on) and the application's secret files.
#include "connections/user_protection.h"
#include "conversation/tool_image_admission.h"
#include "tools/files/copy_tool.h"
#include "tools/files/delete_tool.h"
#include "tools/files/edit_tool.h"
#include "tools/files/hash_tool.h"
#include "tools/files/view_image_tool.h"

#include "support/file_tool_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace cw_test;

// The eight signature bytes and four filler bytes: enough for a check of the leading bytes, though
// not a decodable picture. This and the GIF below are 12 bytes each, which the size chips in the
// image tests add up.
const std::string kPng("\x89PNG\r\n\x1a\n0000", 12);
const std::string kGif = "GIF89a000000";
// The SHA-256 of zero bytes and, below it, of the three bytes abc, in lower case as the tools
// print them.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
const std::string kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

class DeleteToolTest : public FileToolTest {};

TEST_F(DeleteToolTest, TextsAndRefusals) {
    WriteFile(In("zero.txt"), "");
    WriteFile(In("two.txt"), std::string(2048, 'x'));
    WriteFile(In("tool.py"), "x = 1\n");
    // These are refused for their extension alone, as the content is a plain x. tool.py above is
    // deleted normally, because .py counts as text.
    for (const char* name : {"run.ps1", "run.bat", "link.lnk"})
        WriteFile(In(name), "x");
    fs::create_directory(In("empty"));
    fs::create_directories(In("one"));
    WriteFile(In("one/f"), "x");
    fs::create_directories(In("many"));
    // Twenty entries, but the tool stops counting at 16 and reports "16+ entries".
    for (int i = 0; i < 20; ++i)
        WriteFile(In("many/f" + std::to_string(i)), "x");
    const fs::path granted = base / "granted";
    fs::create_directory(granted);
    // The grant makes this folder a write root, so deleting it must be refused as the root itself,
    // even though it is empty and would otherwise qualify.
    context.grantedFolders = {granted.string()};
    struct Case {
        std::string args;
        std::vector<std::string> chips;
        std::string output;
        std::string error;
    };
    const std::string kExec =
        "Refuses to delete files with executable or scriptable extensions. If the user wants "
        "this, they can delete the file manually.";
    // Whitespace around the path is trimmed, as in the two.txt row, and a trailing slash or
    // backslash does not hide the working directory. A file of zero bytes gets no size in its
    // chips or text. Directories are removed when empty; nothing is deleted recursively.
    const std::vector<Case> cases = {
        {"zero.txt", {"deleted"}, "Deleted file: " + In("zero.txt") + "\n", ""},
        {" two.txt\n", {"deleted", "2.0 KB"}, "Deleted 2.0 KB file: " + In("two.txt") + "\n", ""},
        {"tool.py", {"deleted", "6 B"}, "Deleted 6 B file: " + In("tool.py") + "\n", ""},
        {"empty", {"deleted", "directory"}, "Deleted directory: " + In("empty") + "\n", ""},
        {"one",
         {"not empty", "1 entry"},
         "",
         "Directory is not empty: " + In("one") +
             ".\nDelete its contents first (one ls + one delete per entry), then retry deleting the "
             "directory."},
        {"many",
         {"not empty", "16+ entries"},
         "",
         "Directory is not empty: " + In("many") +
             ".\nDelete its contents first (one ls + one delete per entry), then retry deleting the "
             "directory."},
        {"run.ps1", {"blocked"}, "", kExec},
        {"run.bat", {"blocked"}, "", kExec},
        {"link.lnk", {"blocked"}, "", kExec},
        {cwd.string() + "/",
         {"blocked"},
         "",
         "Refuses to delete the working directory itself: " + cwd.string()},
        {cwd.string() + "\\",
         {"blocked"},
         "",
         "Refuses to delete the working directory itself: " + cwd.string()},
        {granted.string(),
         {"blocked"},
         "",
         "Refuses to delete a chat-granted write root itself: " + granted.string()},
        {"nothing.txt", {"not found"}, "", "Path does not exist: " + In("nothing.txt")},
        {"gone/x.txt", {"failed"}, "", "Folder does not exist: " + In("gone") + "."},
        {"", {"failed"}, "", "delete requires a path in <args>."},
    };
    for (const Case& c : cases) {
        const ToolRunOutput out = RunDeleteTool(c.args, context);
        EXPECT_EQ(ChipsWithoutTime(out.chips), c.chips) << c.args;
        EXPECT_EQ(out.output, c.output) << c.args;
        EXPECT_EQ(out.error, c.error) << c.args;
    }
    // The disk is checked as well as the texts: the reported deletion happened, and the blocked
    // script and the entry in the non-empty folder are still there.
    EXPECT_FALSE(fs::exists(In("two.txt")));
    EXPECT_TRUE(fs::exists(In("run.ps1")));
    EXPECT_TRUE(fs::exists(In("one/f")));
    // A name that differs in case is another path here: the working folder is not it.
    const std::string upper = (chat / "WORKSPACE").string();
    // rfind with position 0 can match at the start alone, so a result of 0 means the error begins
    // with this text. The rest of the message is left unchecked.
    EXPECT_EQ(
        RunDeleteTool(upper, context).error.rfind("Refuses to delete outside the allowed write roots.", 0),
        0u);
    // A granted folder that is gone is simply not there.
    fs::remove(granted);
    EXPECT_EQ(RunDeleteTool(granted.string(), context).error, "Path does not exist: " + granted.string());
}

class CopyToolTest : public FileToolTest {};

TEST_F(CopyToolTest, CopiesVerifiedAndRefusals) {
    WriteFile(In("a.txt"), "abc");
    const FileChangeOutput copied = RunCopyTool("a.txt\n\n\nb.txt", context);
    ASSERT_EQ(copied.error, "");
    EXPECT_EQ(ChipsWithoutTime(copied.chips), (std::vector<std::string>{"copied", "3 B", "verified"}));
    EXPECT_EQ(copied.output,
              "Copied 3 bytes\nFrom: " + In("a.txt") + "\nTo:   " + In("b.txt") + "\nSHA-256: " + kAbcDigest +
                  "\nVerified: the destination's SHA-256 matches the source (byte-identical).\n");
    // On success this is the full path of the destination; the refusals below must leave it empty,
    // so a caller can tell from it whether a file changed.
    EXPECT_EQ(copied.changedPath, In("b.txt"));
    // abc has no final break and still counts as one line; the empty copy further down counts as
    // none.
    EXPECT_EQ(copied.lines, 1);
    EXPECT_EQ(ReadFile(In("b.txt")), "abc");

    // The source grows to four bytes, so the replacement can be told from the first copy by its
    // size. The overwrite line is accepted in any letter case.
    WriteFile(In("a.txt"), "abcd");
    const FileChangeOutput replaced = RunCopyTool("a.txt\nb.txt\nOVERWRITE=TRUE", context);
    EXPECT_EQ(ChipsWithoutTime(replaced.chips), (std::vector<std::string>{"overwritten", "4 B", "verified"}));
    EXPECT_EQ(replaced.output.rfind("Replaced 4 bytes\n", 0), 0u);

    // a.txt and A.txt are two files; the same file by another name is refused.
    const FileChangeOutput other = RunCopyTool("a.txt\nA.txt", context);
    EXPECT_EQ(other.error, "");
    // Both names lead to one file, so comparing path strings would not notice it; the same.txt row
    // needs a check of the file's identity.
    fs::create_hard_link(In("a.txt"), In("same.txt"));
    WriteFile(In("broken.py"), "def f(:\n");
    WriteFile(In("empty.txt"), "");
    fs::create_directory(In("dir"));
    struct Case {
        std::string args;
        std::vector<std::string> chips;
        std::string error;
    };
    // Several rows lean on the copies above: b.txt must exist for the "exists" row and must not be
    // empty for the empty.txt row, where even overwrite may not replace content with nothing.
    const std::vector<Case> cases = {
        {"a.txt",
         {"failed"},
         "copy needs the source path on line 1 and the destination path on line 2 (optional line 3: "
         "overwrite). "
         "Native calls use {source, destination, overwrite}."},
        {"a.txt\nb.txt\nyes", {"failed"}, "copy line 3 may only be \"overwrite\"; got: yes"},
        {"a.txt\nsame.txt", {"failed"}, "Source and destination are the same file: " + In("a.txt")},
        {"a.txt\na.txt", {"failed"}, "Source and destination are the same file: " + In("a.txt")},
        {"dir\nx.txt", {"failed"}, "copy takes one file, not a directory: " + In("dir")},
        {"nope.txt\nx.txt", {"failed"}, "Source file not found: " + In("nope.txt")},
        {"a.txt\nb.txt",
         {"exists"},
         "File or directory already exists: " + In("b.txt") +
             ".\nSet overwrite to true (native) or add a third line \"overwrite\" (text form) to replace "
             "it."},
        {"empty.txt\nb.txt\noverwrite",
         {"blocked"},
         "overwrite_file received EMPTY content for an existing non-empty file, so nothing was changed: " +
             In("b.txt") +
             "\nSend the full new file contents (native calls: the \"content\" string parameter; text calls: "
             "content on the lines after the path). To make the file empty on purpose, delete it and write "
             "it "
             "again."},
        {"a.txt\nmissing/x.txt", {"failed"}, "Folder does not exist: " + In("missing") + "."},
    };
    for (const Case& c : cases) {
        const FileChangeOutput out = RunCopyTool(c.args, context);
        EXPECT_EQ(ChipsWithoutTime(out.chips), c.chips) << c.args;
        EXPECT_EQ(out.error, c.error) << c.args;
        EXPECT_EQ(out.changedPath, "") << c.args;
    }
    // The failed copy into a missing folder must not have created that folder on the way.
    EXPECT_FALSE(fs::exists(In("missing")));
    // An empty source is fine when the destination is new; the refusal above concerns replacing a
    // file that has content.
    const FileChangeOutput empty = RunCopyTool("empty.txt\ne2.txt", context);
    EXPECT_EQ(ChipsWithoutTime(empty.chips), (std::vector<std::string>{"copied", "empty", "verified"}));
    EXPECT_EQ(empty.lines, 0);
    EXPECT_EQ(RunCopyTool("broken.py\ncopy.py", context).error, "") << "a copy runs no syntax check";
}

TEST_F(CopyToolTest, TheLimitIsSixtyFourMebibytes) {
    {
        // Seeking to the last byte and writing one gives a file of 67108864 bytes, 64 times
        // 1048576, without writing the rest; the gap reads as zeros. The inner block closes the
        // stream, so the data is flushed before the copy starts.
        std::ofstream out(In("limit.bin"), std::ios::binary);
        out.seekp(67108864 - 1);
        out.put('x');
    }
    EXPECT_EQ(RunCopyTool("limit.bin\nlimit2.bin", context).error, "");
    EXPECT_EQ(fs::file_size(In("limit2.bin")), 67108864u);
    // One byte over the limit is refused, though rounding makes the message show 64.00 MB for both
    // the size and the limit.
    fs::resize_file(In("limit.bin"), 67108865);
    EXPECT_EQ(
        RunCopyTool("limit.bin\nlimit3.bin", context).error,
        "Source is 64.00 MB, above the copy limit of 64.00 MB. Use PowerShell Copy-Item for large files (it "
        "needs approval).");
}

class HashToolTest : public FileToolTest {};

TEST_F(HashToolTest, DigestsComparisonsAndSizes) {
    WriteFile(In("abc.txt"), "abc");
    WriteFile(In("abc copy.txt"), "abc");
    WriteFile(In("empty.txt"), "");
    // The digest is passed in upper case while the expected output quotes it in lower case, so
    // these rows check both the comparison and the normalized echo.
    std::string upper = kAbcDigest;
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    const std::string head = "File: " + In("abc.txt") + "\nSize: 3 bytes\nSHA-256: " + kAbcDigest + "\n";
    const std::string tail =
        "\nQuote the Match line or copy the digest from this result; do not retype hashes from "
        "memory.\n";
    struct Case {
        std::string args;
        std::vector<std::string> chips;
        std::string output;
    };
    // The second argument is a digest or a path depending on its form. 32 hex digits are taken as
    // a digest of the wrong length and give a mismatch, while 64 letters g are not hex and are
    // looked up as a file; its absence skips the comparison but the hash still succeeds. Quotes
    // keep a path with a space in one piece.
    const std::vector<Case> cases = {
        {"abc.txt", {"3 B"}, head + tail},
        {"abc.txt\n" + upper,
         {"3 B", "match"},
         head + "\nExpected: " + kAbcDigest + "\nMatch: True (compared case-insensitively)\n" + tail},
        {"abc.txt\t" + upper,
         {"3 B", "match"},
         head + "\nExpected: " + kAbcDigest + "\nMatch: True (compared case-insensitively)\n" + tail},
        {"abc.txt " + std::string(32, 'a'),
         {"3 B", "MISMATCH"},
         head +
             "\nExpected value is 32 hex characters; a SHA-256 has exactly 64, so it cannot match.\nExpected "
             "(as "
             "given): " +
             std::string(32, 'a') + "\nMatch: False\n" + tail},
        {"\"abc copy.txt\"",
         {"3 B"},
         "File: " + In("abc copy.txt") + "\nSize: 3 bytes\nSHA-256: " + kAbcDigest + "\n" + tail},
        {"abc.txt\nabc copy.txt",
         {"3 B", "match"},
         head + "\nCompared with: " + In("abc copy.txt") + "\n  Size: 3 bytes\n  SHA-256: " + kAbcDigest +
             "\nMatch: True (identical content)\n" + tail},
        {"abc.txt\n" + std::string(64, 'g'),
         {"3 B", "no compare"},
         head + "\nComparison skipped: File not found: " + In(std::string(64, 'g')) + "\n" + tail},
        {"empty.txt",
         {"0 B"},
         "File: " + In("empty.txt") + "\nSize: 0 bytes\nSHA-256: " + kEmptyDigest + "\n" + tail},
    };
    for (const Case& c : cases) {
        const ToolRunOutput out = RunHashTool(c.args, context);
        EXPECT_EQ(out.error, "") << c.args;
        EXPECT_EQ(ChipsWithoutTime(out.chips), c.chips) << c.args;
        EXPECT_EQ(out.output, c.output) << c.args;
    }
    // A tail of 31 hex digits is part of the path.
    EXPECT_EQ(RunHashTool("abc.txt " + std::string(31, 'a'), context).error,
              "File not found: " + In("abc.txt " + std::string(31, 'a')));
    EXPECT_EQ(RunHashTool("", context).error, "hash needs a file path (line 1). Optional line 2: an expected "
                                              "SHA-256 (64 hex characters) or a second "
                                              "file path to compare.");
    fs::create_directory(In("dir"));
    EXPECT_EQ(RunHashTool("dir", context).error, "hash takes a file, not a directory: " + In("dir"));
    // Units change at powers of 1024, so 1023 is still given in bytes. Megabytes get one decimal
    // here and gigabytes two, whereas the limit messages print megabytes with two.
    EXPECT_EQ(FormatFileSize(1023), "1023 B");
    EXPECT_EQ(FormatFileSize(1048576), "1.0 MB");
    EXPECT_EQ(FormatFileSize(1073741824), "1.00 GB");
}

class ViewImageTest : public FileToolTest {
protected:
    // Calls the tool directly with a hand-made invocation and default dependencies. It returns the
    // whole outcome, since the tests look at the attached images and presented files as well as
    // the texts.
    DispatchOutcome View(const std::string& args) {
        ToolInvocation call;
        call.name = "view_image";
        call.args = args;
        call.valid = true;
        return RunViewImageTool(call, context, DispatchDeps());
    }
};

TEST_F(ViewImageTest, AttachesUpToEightInOrderWithNotes) {
    fs::create_directories(In("shots/sub"));
    // Files are created from 10 down to 1, so an order that followed creation would start with
    // Shot10. The zero padding makes name order equal number order, and the first eight by name
    // are 01 to 08.
    for (int i = 10; i >= 1; --i)
        WriteFile(In("shots/Shot" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png"), kPng);
    WriteFile(In("shots/readme.txt"), "not an image");
    WriteFile(In("sub.png"), kPng);
    const DispatchOutcome folder = View("shots");
    const ToolResult& r = folder.result;
    EXPECT_EQ(r.error, "");
    // Eight images of 12 bytes make 96 B; "capped" appears because the folder holds ten.
    EXPECT_EQ(r.chips, (std::vector<std::string>{"8 images", "96 B", "capped"}));
    ASSERT_EQ(r.images.size(), 8u);
    // Each entry pairs the full path with the MIME type.
    EXPECT_EQ(r.images[0], std::make_pair(In("shots/Shot01.png"), std::string("image/png")));
    EXPECT_EQ(r.images[7].first, In("shots/Shot08.png"));
    ASSERT_EQ(r.presentedFiles.size(), 8u);
    EXPECT_EQ(r.presentedFiles[0].language, "image");
    EXPECT_NE(
        r.output.find("\n2 more images were not attached (limit 8 per call). Call view_image again with the "
                      "remaining files after describing these.\n"),
        std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("readme.txt"), std::string::npos)
        << "a folder's other files are passed over silently";
    EXPECT_EQ(r.commandEcho, "/view_image shots");

    // The name says PNG but the bytes are a GIF; the type reported below must be image/gif, so it
    // comes from the contents.
    WriteFile(In("photo.PNG"), kGif);
    WriteFile(In("empty.png"), "");
    WriteFile(In("fake.jpg"), "plain text");
    WriteFile(In("notes.txt"), "x");
    // photo.PNG is listed twice and attached once, and the repeat is not reported as skipped.
    // PHOTO.png is a different name on a case-sensitive file system and is not found. With the
    // empty, fake, text and missing files and the folder without images, that makes six skipped.
    const DispatchOutcome mixed =
        View("photo.PNG;photo.PNG;PHOTO.png;empty.png;fake.jpg;notes.txt;nope.png;shots/sub");
    const ToolResult& m = mixed.result;
    ASSERT_EQ(m.images.size(), 1u);
    EXPECT_EQ(m.images[0].second, "image/gif");
    EXPECT_EQ(m.chips, (std::vector<std::string>{"1 image", "12 B", "6 skipped"}));
    EXPECT_NE(
        m.output.find(
            "\nSkipped:\n  - " + In("PHOTO.png") + " -- file not found\n  - " + In("empty.png") +
            " -- file is empty\n  - " + In("fake.jpg") +
            " -- extension says image but the file contents are not a PNG/JPEG/GIF/BMP/WEBP image\n  - " +
            In("notes.txt") + " -- not a supported image type (png, jpg/jpeg, gif, bmp, webp)\n  - " +
            In("nope.png") + " -- file not found\n  - " + In("shots/sub") +
            " -- directory contains no image files (it is not searched recursively; pass a subfolder)\n"),
        std::string::npos)
        << m.output;
    EXPECT_EQ(m.output.rfind("Queued 1 image for visual inspection.", 0), 0u);

    // When nothing can be attached the call is an error, and the list of reasons moves into the
    // error text.
    const DispatchOutcome none = View("notes.txt");
    EXPECT_EQ(none.result.chips, (std::vector<std::string>{"failed"}));
    EXPECT_EQ(none.result.error, "view_image attached nothing.\n\nSkipped:\n  - " + In("notes.txt") +
                                     " -- not a supported image type (png, jpg/jpeg, gif, bmp, webp)\n");
    EXPECT_TRUE(none.result.images.empty());
}

TEST_F(ViewImageTest, PerImageLimitAndAdmission) {
    {
        // The signature comes first so that the file passes the contents check; the seek then
        // stretches it to 20971520 bytes, exactly the limit of 20 times 1048576.
        std::ofstream out(In("big.png"), std::ios::binary);
        out << kPng;
        out.seekp(20971520 - 1);
        out.put('x');
    }
    EXPECT_EQ(View("big.png").result.images.size(), 1u);
    // One more byte keeps the signature intact, so the size alone causes the refusal. Both numbers
    // in the message round to 20.00 MB.
    fs::resize_file(In("big.png"), 20971521);
    EXPECT_NE(View("big.png").result.error.find(" -- 20.00 MB exceeds the 20.00 MB per-image limit"),
              std::string::npos);

    const std::string elsewhere = (outside / "seen.png").string();
    WriteFile(elsewhere, kPng);
    // This must run before the view, to show that the path was not admitted already. The query
    // takes just a path, so admission is remembered outside the tool context, and viewing the file
    // is what changes the answer.
    EXPECT_FALSE(IsAdmittedToolImagePath(elsewhere));
    EXPECT_EQ(View(elsewhere).result.images.size(), 1u);
    EXPECT_TRUE(IsAdmittedToolImagePath(elsewhere));
}

class NeverOpenedTest : public FileToolTest {};

TEST_F(NeverOpenedTest, FifosAreAnsweredAtOnce) {
    // The image extension gets the FIFO past the name check in view_image, so the refusal has to
    // come from the file type.
    ASSERT_EQ(::mkfifo(In("pipe.png").c_str(), 0600), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(RunHashTool("pipe.png", context).error,
              "Not a regular file (FIFOs, devices and sockets are not hashed): " + In("pipe.png"));
    EXPECT_EQ(RunCopyTool("pipe.png\ncopy.png", context).error,
              "Not a regular file (FIFOs, devices and sockets are not copied): " + In("pipe.png"));
    ToolInvocation call;
    call.name = "view_image";
    call.args = "pipe.png";
    EXPECT_EQ(RunViewImageTool(call, context, DispatchDeps()).result.error,
              "view_image attached nothing.\n\nSkipped:\n  - " + In("pipe.png") + " -- not a regular file\n");
    EXPECT_EQ(RunEditTool("pipe.png\n<<<OLD>>>\na\n<<<NEW>>>\nb", context).error,
              "Not a regular file (FIFOs, devices and sockets are not edited): " + In("pipe.png"));
    // The clock spans all four tools. The bound catches one that waits and then gives up; one that
    // blocked for good would hang here instead.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // A refused source must not leave an empty destination behind.
    EXPECT_FALSE(fs::exists(In("copy.png")));
}

TEST_F(NeverOpenedTest, SecretFilesAreRefusedByNameAndThroughLinks) {
    // at() throws if the list has fewer than two entries, so a shorter list fails the test instead
    // of reading out of range.
    const std::string secret = ProtectedSecretFilePaths().at(1);
    fs::create_directories(fs::path(secret).parent_path());
    // The PNG signature in front means the contents would pass as an image, so a refusal through
    // the link cannot be put down to the file's bytes. The text after it is a marker to search for
    // in the output.
    WriteFile(secret, std::string("\x89PNG\r\n\x1a\n", 8) + "sk-verysecret");
    // The link has a harmless image name, so a check of the given path alone would let it through;
    // the tools must compare what the link leads to.
    fs::create_symlink(secret, In("innocent.png"));
    for (const std::string& path : {secret, In("innocent.png")}) {
        const std::string refusal = "is one of Coralwing's own secret files";
        EXPECT_NE(RunHashTool(path, context).error.find(refusal), std::string::npos) << path;
        EXPECT_NE(RunCopyTool(path + "\nstolen.png", context).error.find(refusal), std::string::npos) << path;
        ToolInvocation call;
        call.name = "view_image";
        call.args = path;
        const DispatchOutcome viewed = RunViewImageTool(call, context, DispatchDeps());
        EXPECT_TRUE(viewed.result.images.empty()) << path;
        // The reason for the refusal may name the file but must not quote anything from inside it.
        EXPECT_EQ(viewed.result.error.find("sk-verysecret"), std::string::npos) << path;
        if (path != secret) { // the secret's own name is no image name
            EXPECT_NE(viewed.result.error.find("secret files"), std::string::npos) << viewed.result.error;
        }
    }
    // Both copy attempts, by name and through the link, must end without a destination file.
    EXPECT_FALSE(fs::exists(In("stolen.png")));
}

} // namespace
