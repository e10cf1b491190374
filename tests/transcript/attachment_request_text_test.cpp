// What the model reads of the attachments: the text blocks in their order, image parts in
// the request body, and the image files saved beside the conversation.
#include "transcript/pending_attachments.h"

#include "conversation/chat_history.h"
#include "support/log_capture.h"
#include "support/temp_home.h"
#include "app/json_helpers.h"
#include "support/file_text.h"

#include <Poco/JSON/Array.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Writes the bytes unchanged below the current test home and returns the full path. The stream is
// a temporary that closes at the end of its statement, so the file is complete before the path is
// handed out. Binary mode keeps newlines as they are, which the exact comparisons rely on.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = cw_test::CurrentHome() + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Builds an entry without going through the Add methods, so no file has to exist. What content
// means depends on the kind: the text itself for a text file, the tool argument for a document,
// base64 for an image, the finished card for a large text.
PendingAttachment Entry(PendingAttachmentKind kind, const std::string& name, const std::string& content) {
    PendingAttachment e;
    e.kind = kind;
    e.name = name;
    e.content = content;
    return e;
}

// Every builder in the window's order.
std::string AllBlocks(const PendingAttachments& p, const std::string& typed, bool agent, bool agentTools) {
    // Mind the order of the two flags: this helper takes agent before agentTools, while
    // BuildRequestText takes agentTools first.
    return p.BuildRequestText(typed, agentTools, agent);
}

// Two user turns, so that a test can tell the last one, which receives the images, from an earlier
// one that must stay as it is.
const char* kChatBody = R"({"model":"m","stream":true,"messages":[)"
                        R"({"role":"system","content":"sys"},)"
                        R"({"role":"user","content":"first"},)"
                        R"({"role":"assistant","content":"ok"},)"
                        R"({"role":"user","content":"look at these"}]})";

} // namespace

// The fence around a file must be longer than any run of backticks inside it, or the file's own
// text would close the block early.
TEST(AttachmentRequestText, TextFileBlockAndFence) {
    PendingAttachments p;
    // With no entries the typed text comes back unchanged, without a header or blank line.
    EXPECT_EQ(p.BuildTextFileBlock("hi", true), "hi");
    p.entries.push_back(Entry(PendingAttachmentKind::TextFile, "plain.txt", "no ticks"));
    p.entries.push_back(Entry(PendingAttachmentKind::TextFile, "code.md", "a ``` b\n`````\nc ``"));
    // The longest run in code.md is five backticks, so its fence has six; plain.txt has none and
    // gets the minimum of three. Files keep the order of the entries, and the typed text comes
    // last.
    EXPECT_EQ(p.BuildTextFileBlock("hi", false), "[File: plain.txt]\n```\nno ticks\n```\n\n"
                                                 "[File: code.md]\n``````\na ``` b\n`````\nc ``\n``````\n\n"
                                                 "hi");
}

// A long paste is kept both as text and as a saved file. The card is used only while agent tools
// are on and the file still exists; otherwise the full text goes inline.
TEST(AttachmentRequestText, PastedTextAsCardOrInline) {
    PendingAttachments p;
    // 13000 characters and a newline make 13001 bytes, and 13001 / 1024 is shown as 12.7 KB. The
    // newline ends the single line and does not start a second one, hence "1 lines".
    std::string text(13000, 'p');
    text += '\n';
    const std::string saved = WriteFile("Pasted-text-1.txt", text);
    ASSERT_TRUE(p.AddPastedText(text, saved));

    const std::string card = p.BuildTextFileBlock("typed", true);
    // rfind with position 0 can match only at the start, so this is a prefix test; the preview
    // that follows the header is not compared here.
    EXPECT_EQ(
        card.rfind("[Attached large text file: Pasted-text-1.txt]\n[LARGE OUTPUT -> stored as variable]\n"
                   "file: " +
                       saved + "  (12.7 KB, 1 lines)\n",
                   0),
        0u);
    // The paste is one line of 13000 characters, so the preview cuts it and marks the cut before
    // the typed text follows.
    EXPECT_NE(card.find(" ...[line clamped]\n\n\ntyped"), std::string::npos);

    // Without agent tools, or once the file is gone: inline.
    EXPECT_EQ(p.BuildTextFileBlock("typed", false).rfind("[File: Pasted-text-1.txt]\n```\n", 0), 0u);
    fs::remove(saved);
    // The text held in memory is enough once the file is gone. It ends with a newline of its own
    // and the block adds another, so a blank line stands before the closing fence.
    EXPECT_EQ(p.BuildTextFileBlock("typed", true),
              "[File: Pasted-text-1.txt]\n```\n" + text + "\n```\n\ntyped");
}

// A match counts only if neither neighbour is an ASCII letter, a digit or an underscore. The
// phrase itself is compared literally, so a hyphen does not stand for a space, and an empty phrase
// never matches.
TEST(AttachmentRequestText, ContainsWholeWord) {
    struct Case {
        const char* text;
        const char* phrase;
        bool expected;
    } cases[] = {
        {"please fill in the form", "fill in", true},
        {"refill", "fill", false},
        {"fill_in", "fill", false},
        {"fill2", "fill", false},
        {"refill then fill.", "fill", true}, // a later whole occurrence counts
        {"pdf-form", "pdf form", false},
        {"\xC3\xA9"
         "fill\xC3\xA9",
         "fill", true}, // bytes of 128 and above separate
        {"fill", "", false},
        {"Fill", "fill", false}, // exact case
    };
    for (const auto& c : cases)
        EXPECT_EQ(ContainsWholeWord(c.text, c.phrase), c.expected) << c.text;
}

// The PDF block picks its closing instruction from the wording of the text it is given and from
// agent mode. ContainsWholeWord is exact about case, yet "FILL IN" is recognised here, so the
// builder has to ignore case itself.
TEST(AttachmentRequestText, PdfFormFillIntent) {
    PendingAttachments p;
    p.entries.push_back(Entry(PendingAttachmentKind::Pdf, "form.pdf", "Workspace/form.pdf"));
    const std::string fill = p.BuildPdfBlock("Please FILL IN the form", true);
    EXPECT_EQ(fill,
              "[Attached PDF: form.pdf]\n"
              "Safe pdf_extract_text tool argument: Workspace/form.pdf\n"
              "Safe pdf_inspect_form tool argument: Workspace/form.pdf\n"
              "Safe pdf_fill_form first-line argument: Workspace/form.pdf\n"
              "This appears to be a PDF form-fill request. First call pdf_inspect_form with exactly this "
              "args value: Workspace/form.pdf\n"
              "After pdf_inspect_form returns exact field names, prefer calling pdf_fill_form using this PDF "
              "path on the first line and a JSON field map on the remaining lines. Do not create an "
              "intermediate .txt draft. Ask the user a concise clarification only if required fields or "
              "intended values are missing, and do not stop after pdf_extract_text unless the PDF has no "
              "fillable AcroForm fields.\n\n"
              "Please FILL IN the form");
    // None of these words may count as a wish to fill the form: "refill" and "fill_in" are not the
    // whole word "fill", and "pdf-form" is not "pdf form". The block therefore asks for the text
    // to be extracted.
    const std::string read = p.BuildPdfBlock("summarise refill and fill_in, pdf-form", true);
    EXPECT_NE(
        read.find("\nWhen the user's request depends on this PDF's text contents, call the pdf_extract_text "
                  "tool with exactly this args value before answering: Workspace/form.pdf\n"
                  "Do not claim you have read this PDF until its text has been extracted.\n\n"),
        std::string::npos);
    // The wish to fill is recognised here as well, but without agent mode the block tells the
    // model to ask for that mode instead of naming a tool to call.
    EXPECT_NE(
        p.BuildPdfBlock("fill it", false)
            .find("\nPDF form filling is not available in this non-agent request. Tell the user to turn on "
                  "Agent mode so you can fill the form.\n\nfill it"),
        std::string::npos);

    // A text file that says "populate" is already in front when the PDF builder runs.
    p.entries.push_back(Entry(PendingAttachmentKind::TextFile, "req.txt", "Populate these fields"));
    // "thanks" alone says nothing of a form. The match comes from the text file's block, which is
    // part of the text the PDF builder searches; running the PDF builder first would lose it.
    EXPECT_NE(AllBlocks(p, "thanks", true, true).find("This appears to be a PDF form-fill request."),
              std::string::npos);
}

// The blocks come out by kind, not in the order of the entries: ZIP, CSV, Word, spreadsheet, PDF,
// then the typed text. Each builder puts its block in front of the text so far, so the kind
// handled last stands first.
TEST(AttachmentRequestText, DocumentBlocksWithoutAgentMode) {
    PendingAttachments p;
    p.entries.push_back(Entry(PendingAttachmentKind::Pdf, "a.pdf", "A.pdf"));
    p.entries.push_back(Entry(PendingAttachmentKind::Spreadsheet, "b.xlsx", "B.xlsx"));
    p.entries.push_back(Entry(PendingAttachmentKind::WordDocument, "c.docx", "C.docx"));
    p.entries.push_back(Entry(PendingAttachmentKind::Csv, "d.csv", "D.csv"));
    p.entries.push_back(Entry(PendingAttachmentKind::Zip, "e.zip", "E.zip"));
    const std::string text = AllBlocks(p, "hi", false, false);
    // The whole string is compared, so a changed word, a missing blank line or a swapped pair of
    // blocks all fail here. Each block still names the tool argument, but ends by pointing the
    // user to Agent mode.
    EXPECT_EQ(text,
              "[Attached ZIP archive: e.zip]\n"
              "Safe zip_inspect tool argument: E.zip\n"
              "Do not claim you know the archive's contents until it has been inspected.\n"
              "zip_inspect is read-only: it lists the manifest without decompressing or extracting any "
              "entry. Heed its safety_flags before suggesting extraction.\n"
              "Archive contents are not embedded in this non-agent request. If the user needs them, tell "
              "them to turn on Agent mode so you can inspect it.\n\n"
              "[Attached CSV: d.csv]\n"
              "Safe csv_inspect tool argument: D.csv\n"
              "Do not claim you have read this CSV until it has been inspected.\n"
              "This file already exists in the workspace. Never reconstruct or re-write its contents with "
              "the write tool.\n"
              "CSV data is not embedded in this non-agent request. If the user needs the contents, tell them "
              "to turn on Agent mode so you can inspect it.\n\n"
              "[Attached Word document: c.docx]\n"
              "Safe docx_extract_text/docx_inspect tool argument: C.docx\n"
              "Do not claim you have read this document until it has been extracted or inspected.\n"
              "Document text is not embedded in this non-agent request. If the user needs the contents, tell "
              "them to turn on Agent mode so you can read it.\n\n"
              "[Attached spreadsheet: b.xlsx]\n"
              "Safe xlsx_inspect/xlsx_report tool argument: B.xlsx\n"
              "Do not claim you have read this workbook until it has been inspected.\n"
              "Workbook data is not embedded in this non-agent request. If the user needs the contents, tell "
              "them to turn on Agent mode so you can inspect it.\n\n"
              "[Attached PDF: a.pdf]\n"
              "Safe pdf_extract_text tool argument: A.pdf\n"
              "Safe pdf_inspect_form tool argument: A.pdf\n"
              "Safe pdf_fill_form first-line argument: A.pdf\n"
              "PDF text is not embedded in this non-agent request. If the user needs the contents, tell them "
              "to turn on Agent mode so you can read it.\n\n"
              "hi");
}

// Entries made by the Add methods go in as ZIP, text file, PDF and come out as ZIP, PDF, text
// file: text files are handled before the documents and so end up nearest to the typed text.
TEST(AttachmentRequestText, AgentModeBlocksInTheWindowsOrder) {
    PendingAttachments p;
    // Four backticks in the source, so the fence expected below has five.
    const std::string src = "x = \"````\"\n";
    // A few bytes are enough as content, as the Add call succeeds without a complete archive
    // behind it. The second argument is the path that the block later prints for the tool, not the
    // place the file is read from.
    ASSERT_TRUE(p.AddZip(WriteFile("bundle.zip", "PK"), "Workspace/bundle.zip"));
    ASSERT_TRUE(p.AddTextFile(WriteFile("script.py", src)));
    ASSERT_TRUE(p.AddPdf(WriteFile("paper.pdf", "%PDF"), "Workspace/paper.pdf"));
    const std::string text = AllBlocks(p, "hi", true, true);

    const std::string zip =
        "[Attached ZIP archive: bundle.zip]\n"
        "Safe zip_inspect tool argument: Workspace/bundle.zip\n"
        "Do not claim you know the archive's contents until it has been inspected.\n"
        "zip_inspect is read-only: it lists the manifest without decompressing or extracting any entry. Heed "
        "its "
        "safety_flags before suggesting extraction.\n"
        "When the user's request depends on what this archive contains, call the zip_inspect tool with "
        "exactly "
        "this args value before answering: Workspace/bundle.zip\n"
        "If the archive holds images (png/jpg/jpeg/gif/bmp/webp) the user wants looked at, described, or "
        "analyzed: "
        "after zip_inspect, extract it with zip_extract, then call view_image on the extracted folder or "
        "files so "
        "the pictures reach your vision input. Never describe images from their filenames alone.\n\n";
    const std::string pdf =
        "[Attached PDF: paper.pdf]\n"
        "Safe pdf_extract_text tool argument: Workspace/paper.pdf\n"
        "Safe pdf_inspect_form tool argument: Workspace/paper.pdf\n"
        "Safe pdf_fill_form first-line argument: Workspace/paper.pdf\n"
        "When the user's request depends on this PDF's text contents, call the pdf_extract_text "
        "tool with exactly this args value before answering: Workspace/paper.pdf\n"
        "Do not claim you have read this PDF until its text has been extracted.\n\n";
    // The source already ends with a newline and the block adds its own, which leaves a blank line
    // before the closing fence.
    const std::string file = "[File: script.py]\n`````\n" + src + "\n`````\n\n";
    EXPECT_EQ(text, zip + pdf + file + "hi");

    // The other agent-mode sentences.
    PendingAttachments docs;
    docs.entries.push_back(Entry(PendingAttachmentKind::Spreadsheet, "b.xlsx", "B.xlsx"));
    docs.entries.push_back(Entry(PendingAttachmentKind::WordDocument, "c.docx", "C.docx"));
    docs.entries.push_back(Entry(PendingAttachmentKind::Csv, "d.csv", "D.csv"));
    // A large text entry already holds its card, which is printed as it stands below the header,
    // without a fence.
    docs.entries.push_back(
        Entry(PendingAttachmentKind::LargeText, "big.log", "[LARGE OUTPUT -> stored as variable]\n"));
    const std::string more = AllBlocks(docs, "go", true, true);
    // Only the part that differs in agent mode is searched for in each block. The last piece
    // reaches up to "go" and so also proves that the large text stands directly before the typed
    // text.
    for (const char* piece :
         {"call the xlsx_inspect tool with exactly this args value before answering: B.xlsx\nOnly call "
          "xlsx_report "
          "if the user specifically asks for a Markdown report/artifact; xlsx_report requires approval.\n\n",
          "call the docx_extract_text tool with exactly this args value before answering: C.docx\nUse "
          "docx_inspect "
          "instead when the user only needs structure overview (heading list, table count, section count); "
          "docx_inspect is read-only and does not require approval.\n\n",
          "call the csv_inspect tool with exactly this args value before answering: D.csv\nUse csv_to_xlsx "
          "when the "
          "user wants this data as an Excel/xlsx file, and csv_report only when the user specifically asks "
          "for a "
          "Markdown report/artifact.\n\n",
          "[Attached large text file: big.log]\n[LARGE OUTPUT -> stored as variable]\n\n\ngo"})
        EXPECT_NE(more.find(piece), std::string::npos) << piece;
}

// Images go into the last user message of a finished request body. Its plain string content is
// replaced by a list of parts, while the model, the stream flag and the earlier messages keep
// their values.
TEST(AttachmentRequestText, InjectImagesInOrder) {
    cw_test::LogCapture log;
    PendingAttachments p;
    p.logger = log.Logger();
    EXPECT_EQ(p.InjectImagesIntoRequest(kChatBody), kChatBody); // nothing pending

    p.entries.push_back(Entry(PendingAttachmentKind::TextFile, "t.txt", "text"));
    // A pending text file is no reason to rewrite the body, because its content travels in the
    // message text and not as a part.
    EXPECT_EQ(p.InjectImagesIntoRequest(kChatBody), kChatBody); // no image pending
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "clipboard_image.png", "AAAA"));
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "scan.tiff", "BBBB"));

    const std::string out = p.InjectImagesIntoRequest(kChatBody);
    // The rewritten body is compact JSON on one line.
    EXPECT_EQ(out.find('\n'), std::string::npos);
    const Poco::JSON::Object::Ptr body = ParseJsonObject(out);
    ASSERT_TRUE(body);
    EXPECT_EQ(JsonGetString(body, "model"), "m");
    EXPECT_TRUE(body->getValue<bool>("stream"));
    const Poco::JSON::Array::Ptr messages = body->getArray("messages");
    ASSERT_EQ(messages->size(), 4u);
    EXPECT_EQ(JsonGetString(messages->getObject(1), "content"), "first"); // an earlier user turn is untouched
    const Poco::JSON::Object::Ptr last = messages->getObject(3);
    EXPECT_EQ(JsonGetString(last, "role"), "user");
    // Images come first, in the order of the entries, and the typed text is the last part. The
    // type in the data URL follows the file name: .png is known, while .tiff falls back to
    // application/octet-stream. The keys stand in alphabetical order because a Poco object sorts
    // them by default.
    EXPECT_EQ(cw_json::CompactJson(last->getArray("content")),
              R"([{"image_url":{"url":"data:image/png;base64,AAAA"},"type":"image_url"},)"
              R"({"image_url":{"url":"data:application/octet-stream;base64,BBBB"},"type":"image_url"},)"
              R"({"text":"look at these","type":"text"}])");
    EXPECT_TRUE(log.Lines().empty());
}

// Whenever there is nothing to inject into, the caller gets its own string back and not a parsed
// and rewritten copy. The log tells the cases apart: debug for content already in parts, a warning
// for missing content, an error for a body that cannot be read.
TEST(AttachmentRequestText, InjectLeavesOtherBodiesByteIdentical) {
    cw_test::LogCapture log;
    PendingAttachments p;
    p.logger = log.Logger();
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "a.png", "AAAA"));

    // Content already in parts (the body builder wrote images itself): untouched, to the byte.
    const std::string structured = "{ \"messages\" : [ {\"role\":\"user\", "
                                   "\"content\":[{\"type\":\"text\",\"text\":\"hi\"}]} ], \"z\":1 }";
    // The uneven spaces in this body would vanish if it were parsed and written out again, so
    // equality proves that the input itself is returned.
    EXPECT_EQ(p.InjectImagesIntoRequest(structured), structured);
    // Comparing the full list also proves that nothing else has been logged so far.
    EXPECT_EQ(log.Lines(),
              std::vector<std::string>{
                  "D InjectImagesIntoRequest: content already structured (carrier projection); skipping"});

    // Null is neither a string to wrap nor a list of parts, so the message is left alone.
    const std::string noContent = R"({"messages":[{"role":"user","content":null}]})";
    EXPECT_EQ(p.InjectImagesIntoRequest(noContent), noContent);
    EXPECT_EQ(log.Lines().back(),
              "W InjectImagesIntoRequest: user message has no content; skipping injection");

    // Bodies with no messages, an empty list, an object in place of the list or no user turn are
    // passed over without a log line; the count taken here is compared after the loop.
    const size_t quiet = log.Lines().size();
    for (const char* body : {R"({"model":"m"})", R"({"messages":[]})", R"({"messages":{}})",
                             R"({"messages":[{"role":"assistant","content":"x"}]})"})
        EXPECT_EQ(p.InjectImagesIntoRequest(body), body) << body;
    EXPECT_EQ(log.Lines().size(), quiet);

    // A cut-off object, an array at the top and an empty string all fail to give a JSON object.
    // The body is still returned, so a failed injection does not lose the request.
    for (const char* bad : {"{\"messages\": [", "[1,2]", ""}) {
        EXPECT_EQ(p.InjectImagesIntoRequest(bad), bad);
        ASSERT_FALSE(log.Lines().empty());
        // Only the start is compared, because the rest of the line is the reason for the failure
        // and differs between inputs.
        EXPECT_EQ(log.Lines().back().rfind("E Failed to inject images: ", 0), 0u) << bad;
    }
}

// A saved image is named after the message index and its own name, here "4_" and "a.png". If that
// name is taken, a number from 2 upwards goes before the extension, so an existing file is never
// overwritten.
TEST(AttachmentRequestText, SaveImagesNumbersNamesAndNeverTruncates) {
    cw_test::LogCapture log;
    PendingAttachments p;
    p.logger = log.Logger();
    const std::string folder = cw_test::CurrentHome() + "/conv/attachments";
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "a.png", "YWFh")); // "aaa"
    p.entries.push_back(Entry(PendingAttachmentKind::Pdf, "doc.pdf", "doc.pdf"));
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "a.png", "YmJi"));       // "bbb"
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "a.png", "Y2M="));       // "cc"
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "we:ird?.png", "ZA==")); // "d"
    p.entries[0].byteSize = 3;

    // One info for each entry, in the same order and including the PDF. SaveImagesToDisk finds its
    // target by index and fills in storage_path there.
    std::vector<AttachmentInfo> infos = p.BuildAttachmentInfos();
    ASSERT_TRUE(p.SaveImagesToDisk(folder, "attachments", 4, infos));
    // The stored path starts with the relative prefix given as the second argument, not with the
    // real folder, which is only used for writing.
    EXPECT_EQ(infos[0].storage_path, "attachments/4_a.png");
    // The PDF is not an image, so nothing is saved for it, but it keeps its place and the later
    // indexes do not shift.
    EXPECT_EQ(infos[1].storage_path, "");
    EXPECT_EQ(infos[2].storage_path, "attachments/4_a_2.png");
    EXPECT_EQ(infos[3].storage_path, "attachments/4_a_3.png");
    // The colon and the question mark each become an underscore, as they are not allowed in file
    // names on Windows.
    EXPECT_EQ(infos[4].storage_path, "attachments/4_we_ird_.png");
    EXPECT_EQ(cw_test::Slurp(folder + "/4_a.png"), "aaa");
    EXPECT_EQ(cw_test::Slurp(folder + "/4_a_2.png"), "bbb");
    EXPECT_EQ(cw_test::Slurp(folder + "/4_a_3.png"), "cc");
    EXPECT_TRUE(log.Has("I Image persisted: " + folder + "/4_a.png (3 bytes)"));

    // A second save under the same index finds the files taken and writes beside them.
    PendingAttachments again;
    again.entries.push_back(Entry(PendingAttachmentKind::Image, "a.png", "eHl6")); // "xyz"
    std::vector<AttachmentInfo> second = again.BuildAttachmentInfos();
    // The new object knows nothing of the first save, so the taken names can only be found on
    // disk: 4_a, 4_a_2 and 4_a_3 exist, and 4_a_4 is the next free one.
    ASSERT_TRUE(again.SaveImagesToDisk(folder, "attachments", 4, second));
    EXPECT_EQ(second[0].storage_path, "attachments/4_a_4.png");
    EXPECT_EQ(cw_test::Slurp(folder + "/4_a.png"), "aaa");
    EXPECT_EQ(cw_test::Slurp(folder + "/4_a_4.png"), "xyz");
}

// Three failures with different reach: a wrong info list stops the save before it starts, one bad
// image costs only that image, and a folder that cannot be made stops the whole save.
TEST(AttachmentRequestText, SaveImagesFailures) {
    cw_test::LogCapture log;
    PendingAttachments p;
    p.logger = log.Logger();
    const std::string folder = cw_test::CurrentHome() + "/attachments";
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "bad.png", "QUJD!!!!"));
    p.entries.push_back(Entry(PendingAttachmentKind::Image, "good.png", "QUJD"));

    // One info for two entries. The sizes are checked before anything touches the disk, so not
    // even the folder is created.
    std::vector<AttachmentInfo> shorter(1);
    EXPECT_FALSE(p.SaveImagesToDisk(folder, "attachments", 0, shorter));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(log.Lines().back(),
              "E SaveImagesToDisk: AttachmentInfo vector is not index-parallel with pending attachments");

    std::vector<AttachmentInfo> infos = p.BuildAttachmentInfos();
    // False means that at least one image failed, not that none was saved: the loop goes on after
    // bad.png and still writes good.png. A caller has to look at each storage_path to see which
    // images are on disk.
    EXPECT_FALSE(p.SaveImagesToDisk(folder, "attachments", 0, infos));
    // The first four characters of bad.png's data would decode on their own, yet no partial file
    // is left behind.
    EXPECT_FALSE(fs::exists(folder + "/0_bad.png"));
    EXPECT_EQ(infos[0].storage_path, "");
    EXPECT_TRUE(log.Has("E Failed to persist image: "));
    EXPECT_EQ(infos[1].storage_path, "attachments/0_good.png");
    EXPECT_EQ(cw_test::Slurp(folder + "/0_good.png"), "ABC");

    // A file where the folder should be.
    const std::string blocked = WriteFile("blocked", "x");
    std::vector<AttachmentInfo> more = p.BuildAttachmentInfos();
    // The parent of the wanted folder is an ordinary file, so the directory cannot be created.
    EXPECT_FALSE(p.SaveImagesToDisk(blocked + "/attachments", "attachments", 1, more));
    EXPECT_EQ(log.Lines().back(), "E Cannot create attachment directory: " + blocked + "/attachments");
}

// The send road end to end: the stored user turn, the body the conversation builds for it,
// and the images injected into that body.
TEST(AttachmentRequestText, InjectIntoTheConversationsRequestBody) {
    PendingAttachments p;
    ASSERT_TRUE(p.AddClipboardImage("iVBORw0KGgo=", "clipboard_image.png"));
    ASSERT_TRUE(p.AddTextFile(WriteFile("notes.txt", "some notes")));
    ChatHistory h;
    h.AddUserMessage("earlier", "", {});
    h.AddAssistantMessage("reply", "m");

    std::vector<AttachmentInfo> infos = p.BuildAttachmentInfos();
    // The number of messages before the new turn is added is also the index that turn will get,
    // here 2. Saving has to come before AddUserMessage, so that the infos stored with the turn
    // already carry their paths.
    ASSERT_TRUE(p.SaveImagesToDisk(cw_test::CurrentHome() + "/conv/attachments", "attachments",
                                   h.m_messages.size(), infos));
    EXPECT_EQ(infos[0].storage_path, "attachments/2_clipboard_image.png");
    const std::string text = AllBlocks(p, "what is this?", false, false);
    h.AddUserMessage(text, "", infos);

    const std::string body = h.BuildChatRequestJson("m", "SYS", 0, "", {});
    // The injection below depends on this: had the builder written image parts itself, the content
    // would be a list already and InjectImagesIntoRequest would leave it alone.
    ASSERT_FALSE(h.m_lastRequestHadImages); // an unsaved conversation: the builder wrote no image parts
    const Poco::JSON::Object::Ptr sent = ParseJsonObject(p.InjectImagesIntoRequest(body));
    ASSERT_TRUE(sent);
    const Poco::JSON::Array::Ptr messages = sent->getArray("messages");
    const Poco::JSON::Object::Ptr last = messages->getObject(static_cast<unsigned>(messages->size() - 1));
    ASSERT_TRUE(last->isArray("content"));
    const Poco::JSON::Array::Ptr parts = last->getArray("content");
    // One image and one text part. The notes file adds no part of its own, as it is already inside
    // the text.
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ(parts->getObject(0)->getObject("image_url")->getValue<std::string>("url"),
              "data:image/png;base64,iVBORw0KGgo=");
    EXPECT_EQ(JsonGetString(parts->getObject(1), "text"), text);
    // Index 0 is the system message, so the first user turn stands at 1 and is still a plain
    // string.
    EXPECT_EQ(JsonGetString(messages->getObject(1), "content"), "earlier");
}
