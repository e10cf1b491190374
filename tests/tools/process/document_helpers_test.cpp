// The built-in document helper scripts, run as the Python runner runs them, with Debian's own
// python3 first on PATH (it carries openpyxl, python-docx and pypdf). Each fixture is written
// by the test itself.
#include "tools/process/helper_folders.h"
#include "tools/process/helper_scripts.h"
#include "tools/process/python_launch.h"
#include "tools/process/python_runner.h"
#include "tools/process/workspace_paths.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "support/file_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <set>

namespace fs = std::filesystem;

namespace {

// Gives each test a fixture folder under the user root and an environment in which /usr/bin is
// searched first. Run takes the same road as the application, RunDirect calls a helper script with
// a hand-made argument list, and Py runs throwaway Python that builds fixtures or reads results
// back.
class DocumentHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        // getenv may return null, which must not reach std::string. The value is copied because
        // setenv may invalidate the pointer it came from.
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", ("/usr/bin:" + m_oldPath).c_str(), 1);
        m_work = JoinPath(GetUserRoot(), "Fixtures");
        fs::create_directories(m_work);
    }
    // Runs even when an ASSERT has ended the test early, so a PYTHONPATH set by one test cannot
    // leak into the next and swap its Python packages.
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("PYTHONPATH");
    }

    std::string Fixture(const std::string& name) const { return JoinPath(m_work, name); }

    // Runs Python code in the fixture folder with Debian's interpreter; its standard output.
    std::string Py(const std::string& code) const {
        // Each call overwrites the same script file, so one call must hold everything its code
        // needs; that is why callers join several snippets into one string.
        const std::string script = Fixture("make_fixture.py");
        cw_test::Spit(script, code);
        // The change of folder lets the snippets save under bare names such as book.xlsx. -B keeps
        // Python from leaving bytecode files among the fixtures. The paths stand in single quotes,
        // so they must not contain one.
        const std::string command = "cd '" + m_work + "' && /usr/bin/python3 -B '" + script + "'";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            // fread may return fewer bytes than asked for, so exactly the count it returned is
            // appended. The loop ends at zero, when the script has closed its output.
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
                out.append(buffer, n);
            // pclose returns the wait status, which is zero only for a normal exit with code 0. A
            // snippet that raises therefore fails the test here and prints its own code, instead
            // of surfacing later as a missing fixture.
            EXPECT_EQ(::pclose(pipe), 0) << code;
        }
        return out;
    }

    // Runs a tool as a whole job with the argument text a user would give, and waits for it. The
    // cancel flag is never raised, so a hanging helper is bounded by the 60 second timeout alone.
    static PythonRunResult Run(const std::string& tool, const std::string& args) {
        PythonJob job;
        job.toolName = tool;
        job.args = args;
        job.timeoutMs = 60000;
        std::atomic<bool> never{false};
        PythonRunResult result;
        RunPythonJob(job, never, result);
        return result;
    }

    // The helper script itself with any argument list: the road to the argument-count errors.
    // A payload goes in an argument file, as the runner passes it.
    static PythonRunResult RunDirect(const std::string& tool, std::vector<std::string> args) {
        std::string script, error;
        // Run is not involved here, so the script has to be put in place first. EnsureHelperScript
        // fills in the path that the launch candidates below are built from.
        EXPECT_TRUE(EnsureHelperScript(tool, script, error)) << error;
        // Index of the argument that carries JSON: the first for xlsx_create_workbook, the second
        // for pdf_fill_form, and args.size(), meaning none, for the others. For {form.pdf, "[1]",
        // "out"} the index is 1, so "[1]" goes to a file and the argument becomes "@" plus that
        // file's path.
        const size_t payload = tool == "xlsx_create_workbook" ? 0 : tool == "pdf_fill_form" ? 1 : args.size();
        std::string argumentFile;
        // The size check comes first because a test may pass too few arguments to hold a payload.
        // An empty payload stays an empty argument, which is how the "no input received" row is
        // reached.
        if (payload < args.size() && !args[payload].empty()) {
            EXPECT_TRUE(WriteHelperArgumentFile("test_payload", args[payload], argumentFile, error)) << error;
            args[payload] = "@" + argumentFile;
        }
        PythonRunSettings settings;
        settings.timeoutMs = 60000;
        std::atomic<bool> never{false};
        settings.cancel = &never;
        settings.runFolder = GetUserRoot();
        PythonRunResult result;
        std::string log;
        // The candidates are tried in order, and the first for which RunPythonProcess returns true
        // ends the loop. A helper that exits with an error code is a result to be checked, not a
        // reason to try another interpreter.
        for (const PythonLaunchCandidate& candidate : BuildPythonScriptCandidates(script, args))
            if (RunPythonProcess(candidate, settings, result, log))
                break;
        // Removed only after the loop, because each further candidate would have to read the same
        // file.
        if (!argumentFile.empty())
            std::remove(argumentFile.c_str());
        return result;
    }

    std::string m_oldPath;
    std::string m_work;
};

// The top-level keys of a helper's JSON (printed with an indent of 2), in order.
std::vector<std::string> TopKeys(const std::string& json) {
    std::vector<std::string> keys;
    // The pattern wants exactly two spaces before the quote. `  "ok": true` yields ok, while the
    // four spaces of a nested `    "name": "x"` leave a space where the quote must be. JSON
    // escapes line breaks inside strings, so no text value can begin a line and pass for a key.
    // Being static, the regex is compiled once.
    static const std::regex key("^  \"([^\"]+)\":");
    std::smatch m;
    size_t start = 0;
    while (start < json.size()) {
        size_t end = json.find('\n', start);
        // The last line may lack a line break; treating the end of the text as its end keeps that
        // line and lets start move past the size, which stops the loop.
        if (end == std::string::npos)
            end = json.size();
        const std::string line = json.substr(start, end - start);
        if (std::regex_search(line, m, key))
            keys.push_back(m[1]);
        start = end + 1;
    }
    return keys;
}

std::vector<std::string> Split(const std::string& csv) {
    std::vector<std::string> out;
    size_t start = 0;
    // The comparison includes the size itself so that a trailing comma gives a last empty part:
    // "a," splits into "a" and "". An empty string gives one empty part, not an empty list.
    while (start <= csv.size()) {
        const size_t comma = csv.find(',', start);
        out.push_back(csv.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// openpyxl stores a formula without a calculated value. Of the three cells under "total", just the
// 9 has a known value, and the two formulas must be reported as uncalculated rather than read as
// zero or blank.
const char kMakeXlsx[] = R"(import openpyxl
wb = openpyxl.Workbook()
ws = wb.active
ws.title = "Data"
ws.append(["item", "qty", "total"])
ws.append(["a", 2, "=B2*2"])
ws.append(["b", 3, 9])
ws.append(["c", 4, "=B4*2"])
wb.save("book.xlsx")
)";

// Holds the awkward cases for the Markdown output: a heading deeper than Markdown's six levels, a
// pipe inside a table cell, a cell of two paragraphs, and a last cell left empty.
const char kMakeDocx[] = R"(import docx
d = docx.Document()
d.add_heading("Top", 1)
d.add_heading("Deep", 8)
d.add_paragraph("one", style="List Bullet")
d.add_paragraph("two", style="List Bullet")
t = d.add_table(rows=2, cols=2)
t.cell(0, 0).text = "a|b"
t.cell(0, 1).text = "h"
c = t.cell(1, 0)
c.text = "p1"
c.add_paragraph("p2")
d.save("doc.docx")
)";

// write_pdf(objs, name): a PDF file of the numbered objects, object 1 its catalogue.
const char kWritePdf[] = R"(def write_pdf(objs, name):
    out = b"%PDF-1.4\n"
    offsets = {}
    for n in sorted(objs):
        offsets[n] = len(out)
        out += ("%d 0 obj\n%s\nendobj\n" % (n, objs[n])).encode("latin-1")
    xref = len(out)
    out += ("xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)).encode()
    for n in sorted(objs):
        out += ("%010d 00000 n \n" % offsets[n]).encode()
    out += ("trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)).encode()
    open(name, "wb").write(out)
)";

// A one-page form: a text field, a checkbox, a radio group of two and a dropdown.
const std::string kMakePdf = std::string(kWritePdf) + R"(objs = {}
objs[1] = "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [5 0 R 6 0 R 7 0 R 10 0 R] >> >>"
objs[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"
objs[3] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R "
           "/Resources << /Font << /F1 11 0 R >> >> /Annots [5 0 R 6 0 R 8 0 R 9 0 R 10 0 R] >>")
text = "BT /F1 12 Tf 20 250 Td (Hello form) Tj ET"
objs[4] = "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text)
objs[5] = "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (Ann) /Rect [20 200 120 220] /P 3 0 R /Ff 2 >>"
objs[6] = ("<< /Type /Annot /Subtype /Widget /FT /Btn /T (agree) /V /Off /AS /Off "
           "/AP << /N << /Yes 12 0 R /Off 12 0 R >> >> /Rect [20 170 40 190] /P 3 0 R >>")
objs[7] = "<< /FT /Btn /Ff 32768 /T (color) /V /Off /Kids [8 0 R 9 0 R] >>"
objs[8] = ("<< /Type /Annot /Subtype /Widget /Parent 7 0 R /AS /Off "
           "/AP << /N << /red 12 0 R /Off 12 0 R >> >> /Rect [20 140 40 160] /P 3 0 R >>")
objs[9] = ("<< /Type /Annot /Subtype /Widget /Parent 7 0 R /AS /Off "
           "/AP << /N << /blue 12 0 R /Off 12 0 R >> >> /Rect [50 140 70 160] /P 3 0 R >>")
objs[10] = ("<< /Type /Annot /Subtype /Widget /FT /Ch /Ff 131072 /T (size) /Opt [(S) (M) [(L) (Large)]] "
            "/Rect [20 100 120 120] /P 3 0 R >>")
objs[11] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"
objs[12] = "<< /Length 0 >>\nstream\n\nendstream"
write_pdf(objs, "form.pdf")
)";

// A form whose every widget stores normal and down appearances that draw its current value: the
// text fields "name" (a widget on each of two pages), "person.city" (partial name "city"), "city"
// and "note", and a dropdown "size".
const char kMakeStaleForm[] = R"~(def shows(text):
    body = "/Tx BMC BT /Helv 12 Tf 2 5 Td (%s) Tj ET EMC" % text
    return ("<< /Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv 5 0 R >> >> "
            "/Length %d >>\nstream\n%s\nendstream" % (len(body), body))
objs = {1: "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [6 0 R 7 0 R 11 0 R 12 0 R 13 0 R] "
           "/DA (/Helv 12 Tf 0 g) /DR << /Font << /Helv 5 0 R >> >> >> >>",
        2: "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        3: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [8 0 R 10 0 R 11 0 R 12 0 R 13 0 R] >>",
        4: "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Annots [9 0 R] >>",
        5: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        6: "<< /FT /Tx /T (name) /V (Ann) /Kids [8 0 R 9 0 R] >>",
        7: "<< /T (person) /Kids [10 0 R] >>"}
widgets = [(8, "/Parent 6 0 R", "Ann", 3), (9, "/Parent 6 0 R", "Ann", 4),
           (10, "/FT /Tx /T (city) /V (Oslo) /Parent 7 0 R", "Oslo", 3),
           (11, "/FT /Ch /Ff 131072 /T (size) /Opt [(S) (M)] /V (S)", "S", 3),
           (12, "/FT /Tx /T (city) /V (Paris)", "Paris", 3), (13, "/FT /Tx /T (note) /V (keep)", "keep", 3)]
for i, (n, keys, value, page) in enumerate(widgets):
    objs[n] = ("<< /Type /Annot /Subtype /Widget %s /DA (/Helv 12 Tf 0 g) /Rect [20 %d 120 %d] /P %d 0 R "
               "/AP << /N %d 0 R /D %d 0 R >> >>" % (keys, 40 * i + 20, 40 * i + 40, page, 14 + 2 * i, 15 + 2 * i))
    objs[14 + 2 * i] = objs[15 + 2 * i] = shows(value)
write_pdf(objs, "stale.pdf")
)~";

// Each widget of the PDF at `path`, page by page: "name=value" and what its stored normal appearance
// draws, with its other appearances, or "gone".
const char kShowWidgets[] = R"~(import re, pypdf
for page in pypdf.PdfReader(path).pages:
    for annot in page["/Annots"]:
        w = annot.get_object()
        parent = w["/Parent"].get_object() if "/Parent" in w else None
        names = ([parent["/T"]] if parent is not None else []) + ([w["/T"]] if "/T" in w else [])
        ap = w.get("/AP")
        shown = "gone"
        if ap is not None:
            shown = "draws " + " ".join(re.findall(r"\((.*?)\) Tj", ap["/N"].get_data().decode("latin-1")))
            shown += "".join(" " + key for key in sorted(ap) if key != "/N")
        print("%s=%s %s" % (".".join(names), w["/V"] if "/V" in w else parent["/V"], shown))
)~";

// Loaded first by Python from PYTHONPATH: a pypdf whose form update draws a text field's normal
// appearance, as newer releases do, matching a field by its qualified name or its partial name.
const char kDrawingPypdf[] = R"~(import pypdf
from pypdf.generic import DecodedStreamObject, NameObject, TextStringObject
def update(self, page, fields, flags=0, auto_regenerate=True):
    for annot in page["/Annots"]:
        w = annot.get_object()
        field = w if "/T" in w else w["/Parent"].get_object()
        names = {field["/T"]}
        if "/T" in w and "/Parent" in w:
            names.add(w["/Parent"].get_object()["/T"] + "." + w["/T"])
        for name, value in fields.items():
            if name in names:
                field[NameObject("/V")] = TextStringObject(value)
                stream = DecodedStreamObject()
                stream.set_data(("BT /Helv 12 Tf 2 5 Td (%s) Tj ET" % value).encode())
                w["/AP"][NameObject("/N")] = self._add_object(stream)
pypdf.PdfWriter.update_page_form_field_values = update
)~";

// photos.zip carries absolute names, rooted and with a drive (zip_inspect flags them,
// zip_extract refuses the archive); album.zip is the same without them.
const char kMakeZip[] = R"(import zipfile
for name, absolute in (("photos.zip", True), ("album.zip", False)):
    with zipfile.ZipFile(name, "w") as z:
        z.writestr("album/a.PNG", "png")
        z.writestr("album\\notes.txt", "notes")
        if absolute:
            z.writestr("/etc/x", "abs")
            z.writestr("C:/x", "drive")
        z.writestr("run.sh", "#!/bin/sh")
)";

} // namespace

// Every helper on a small fixture: the keys of its answer in order and, for those that write,
// the file card of the file its answer names.
TEST_F(DocumentHelpers, EachHelperAnswersItsKeysInOrderAndCardsItsFile) {
    // Three preamble lines, one of them with empty cells only, come before the real header, so the
    // helper has to find the header by itself.
    cw_test::Spit(Fixture("titled.csv"), "Report,,\nMonth: May,,\n,,\nName,Amount,Date\nAnn,12.5,5/1/2026\n"
                                         "Bob,3,5/2/2026\n");
    cw_test::Spit(Fixture("plain.tsv"), "a\tb\n1\t2\n3\t4\n");
    // The snippets run as one script, so a single Python start makes all the binary fixtures. Each
    // snippet imports what it needs and saves under names of its own.
    Py(std::string(kMakeXlsx) + kMakeDocx + kMakePdf + kMakeZip);
    // The blank lines in front of the JSON are part of the check: the workbook tool must accept a
    // description that does not start at the first character.
    const std::string spec =
        "\n\n  {\"filename\":\"My Report\",\"sheets\":[{\"name\":\"S\",\"headers\":[\"x\"],"
        "\"rows\":[[1]]}]}\n";
    // pdf_fill_form takes two things in one text: the path on the first line and the JSON field
    // map after the line break.
    const std::string fill = Fixture("form.pdf") + "\n{\"name\": \"Bob\"}";
    // `keys` is the complete list of top-level keys, joined by commas. Adding, dropping or moving
    // a key in a helper's answer fails its row, so such a change has to be made here as well.
    const struct {
        const char* tool;
        std::string args;
        const char* keys;
        const char* card; // the written file's name, "" when the helper writes none
    } cases[] = {
        {"python_health", "", "ok,helper,python_version,python_executable,cwd,platform", ""},
        {"csv_inspect", Fixture("titled.csv"),
         "ok,helper,path,cwd,file_size_bytes,encoding,delimiter,dialect,rows_scanned,row_count_exact,"
         "column_count_sample,header_row_index,preamble_rows,columns,column_types_from_sample,data_row_count,"
         "sample_rows,sample_note,parse_hints,warnings",
         ""},
        {"csv_report", Fixture("plain.tsv"),
         "ok,helper,input_path,output_path,output_filename,cwd,documents_dir,file_size_bytes,encoding,"
         "delimiter,"
         "dialect,rows_scanned,row_count_exact,data_row_count,column_count,columns,numeric_columns,warnings",
         "plain_report.md"},
        {"csv_to_xlsx", Fixture("titled.csv"),
         "ok,helper,input_path,output_path,output_filename,cwd,spreadsheets_dir,file_size_bytes,encoding,"
         "delimiter,dialect,rows_written,row_count_exact,column_count_max,warnings",
         "titled.xlsx"},
        {"xlsx_inspect", Fixture("book.xlsx"),
         "ok,helper,path,cwd,file_size_bytes,sheet_count,sheets,warnings", ""},
        {"xlsx_report", Fixture("book.xlsx"),
         "ok,helper,input_path,output_path,output_filename,cwd,documents_dir,file_size_bytes,sheet_count,"
         "sheets,"
         "warnings",
         "book_report.md"},
        {"xlsx_create_workbook", spec,
         "ok,helper,output_path,output_filename,spreadsheets_dir,json_repaired,repair_note,"
         "summary_discrepancies,sheets,warnings",
         "My_Report.xlsx"},
        {"pdf_extract_text", Fixture("form.pdf"),
         "ok,helper,input_path,output_path,output_filename,cwd,pdfs_dir,file_size_bytes,page_count,"
         "pages_extracted,pages_with_text,extracted_char_count,extractor_module,form_field_count,"
         "form_fields_filled,form_fields,warnings",
         "form_extracted_text.md"},
        {"pdf_inspect_form", Fixture("form.pdf"),
         "ok,helper,input_path,cwd,file_size_bytes,page_count,form_type,field_count,total_fields_seen,fields,"
         "extractor_module,warnings",
         ""},
        {"pdf_fill_form", fill,
         "ok,helper,input_path,output_path,output_filename,cwd,filled_forms_dir,form_type,fields_filled,"
         "fields,"
         "output_size_bytes,extractor_module,warnings",
         "form_filled.pdf"},
        {"docx_extract_text", Fixture("doc.docx"),
         "ok,helper,input_path,output_path,output_filename,cwd,word_dir,file_size_bytes,paragraph_count,"
         "heading_count,table_count,extracted_char_count,extractor,fallback_used",
         "doc_extracted_text.md"},
        {"docx_inspect", Fixture("doc.docx"),
         "ok,helper,input_path,cwd,file_size_bytes,paragraph_count,heading_count,headings,headings_truncated,"
         "table_count,tables,tables_truncated,section_count,has_images,styles_in_use,extractor,fallback_used",
         ""},
        {"zip_inspect", Fixture("photos.zip"),
         "ok,helper,input_path,cwd,file_size_bytes,comment,entry_count,file_count,dir_count,"
         "total_uncompressed_bytes,total_compressed_bytes,overall_compression_ratio,max_entry_compression_"
         "ratio,"
         "top_level_entries,single_root_folder,max_path_depth,extension_histogram,encrypted_entry_count,"
         "has_encrypted_entries,path_traversal_suspects,symlink_entries,executable_entries,"
         "backslash_separator_entry_count,backslash_separator_entries,high_compression_ratio,safety_flags,"
         "entries,entries_truncated,entry_detail_cap,note,warnings",
         ""},
        {"zip_extract", Fixture("album.zip"),
         "ok,helper,input_path,destination,extracted_count,total_bytes_written,executable_entries,note,"
         "extracted,"
         "extracted_truncated,image_count,image_files,next_step_for_images",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        const PythonRunResult result = Run(c.tool, c.args);
        EXPECT_EQ(result.exitCode, 0) << result.stdoutText << result.stderrText;
        // Both sides are vectors, so the comparison covers order and count as well as names.
        EXPECT_EQ(TopKeys(result.stdoutText), Split(c.keys)) << result.stdoutText;
        if (*c.card) {
            // An ASSERT, because the next lines index the first artifact. It ends the whole test,
            // so the rows after a failing one are not run.
            ASSERT_EQ(result.artifacts.size(), 1u);
            EXPECT_EQ(result.artifacts[0].name, c.card);
            EXPECT_TRUE(IsExistingFile(result.artifacts[0].path));
        } else {
            EXPECT_TRUE(result.artifacts.empty());
        }
    }
}

// What each helper reads out of its fixture: the facts a model relies on.
TEST_F(DocumentHelpers, HelpersReportWhatTheFixturesHold) {
    cw_test::Spit(Fixture("titled.csv"), "Report,,\nMonth: May,,\n,,\nName,Amount,Date\nAnn,12.5,5/1/2026\n"
                                         "Bob,3,5/2/2026\n");
    cw_test::Spit(Fixture("plain.tsv"), "a\tb\n1\t2\n3\t4\n");
    Py(std::string(kMakeXlsx) + kMakeDocx + kMakePdf + kMakeZip);

    PythonRunResult r = Run("csv_inspect", Fixture("titled.csv"));
    EXPECT_TRUE(Has(r.stdoutText, "\"header_row_index\": 3")) << r.stdoutText;
    EXPECT_TRUE(Has(r.stdoutText, "\"data_row_count\": 2"));
    EXPECT_TRUE(Has(r.stdoutText, "pd.read_csv(path, skiprows=3)"));
    // The utf-8-sig codec reads UTF-8 with or without a byte order mark, so this name is expected
    // although the fixture has no mark.
    EXPECT_TRUE(Has(r.stdoutText, "\"encoding\": \"utf-8-sig\""));

    r = Run("csv_inspect", Fixture("plain.tsv"));
    // The needle is the JSON form of a tab, a backslash followed by t, not a tab character.
    EXPECT_TRUE(Has(r.stdoutText, "\"delimiter\": \"\\t\"")) << r.stdoutText;

    r = Run("xlsx_inspect", Fixture("book.xlsx"));
    // The formula text is shown in place of a value. A blank cell would let a reader take the
    // missing result for an empty one.
    EXPECT_TRUE(Has(r.stdoutText, "<uncalculated formula: =B2*2>")) << r.stdoutText;
    EXPECT_TRUE(Has(r.stdoutText, "\"uncalculated_formula_cells\": 2"));

    r = Run("xlsx_report", Fixture("book.xlsx"));
    EXPECT_TRUE(Has(r.stdoutText, "\"complete\": false")) << r.stdoutText;
    ASSERT_EQ(r.artifacts.size(), 1u);
    const std::string report = cw_test::Slurp(r.artifacts[0].path);
    // For the "total" column the 1 counts the known number, 9, and the 2 counts the formulas in
    // B2*2 and B4*2. A plain total of 9.0 would be wrong, hence the word INCOMPLETE.
    EXPECT_TRUE(Has(report, "| total | 1 | INCOMPLETE (9.0 known; 2 uncalculated formula cells) |"))
        << report;
    EXPECT_FALSE(Has(report, "\r\n"));

    r = Run("pdf_inspect_form", Fixture("form.pdf"));
    // "blue" is not written as an option anywhere in the form; it is the name of an appearance
    // state on the second radio widget, so finding it proves that the helper looks into the
    // widgets of the group.
    for (const char* part : {"\"name\": \"color\"", "\"type\": \"radio\"", "\"blue\"",
                             "\"type\": \"dropdown\"", "\"required\": true", "\"form_type\": \"AcroForm\""})
        EXPECT_TRUE(Has(r.stdoutText, part)) << part << "\n" << r.stdoutText;

    // The values deliberately differ from what the form stores. true has to become the checkbox's
    // own state Yes, "BLUE" has to match the state blue, and "l" has to match the choice L, whose
    // label is Large.
    r = Run("pdf_fill_form", Fixture("form.pdf") +
                                 "\n{\"name\": \"Bob\", \"agree\": true, \"color\": \"BLUE\", "
                                 "\"size\": \"l\"}");
    ASSERT_EQ(r.exitCode, 0) << r.stdoutText;
    ASSERT_EQ(r.artifacts.size(), 1u);
    // The filled file is read back through another helper, so the check covers what was saved and
    // not just what the filler claims. The count of 4 is name, agree, color and size.
    const PythonRunResult filled = Run("pdf_extract_text", r.artifacts[0].path);
    for (const char* part :
         {"\"value\": \"Bob\"", "\"value\": \"checked (Yes)\"", "\"value\": \"selected: blue\"",
          "\"value\": \"L\"", "\"form_fields_filled\": 4"})
        EXPECT_TRUE(Has(filled.stdoutText, part)) << part << "\n" << filled.stdoutText;

    r = Run("docx_extract_text", Fixture("doc.docx"));
    ASSERT_EQ(r.artifacts.size(), 1u);
    const std::string markdown = cw_test::Slurp(r.artifacts[0].path);
    // The level 8 heading is cut to six hashes, consecutive bullets stay on adjacent lines, the
    // pipe is escaped so that it does not split the cell, the two paragraphs of a cell are joined
    // with <br>, and the empty cell still takes up its column.
    EXPECT_TRUE(Has(markdown, "# Top\n\n###### Deep\n\n- one\n- two\n\n| a\\|b | h |\n| --- | --- |\n"
                              "| p1 <br> p2 |   |\n"))
        << markdown;
    r = Run("docx_inspect", Fixture("doc.docx"));
    // Inspection reports the level as the document has it, 8, without the limit of six that the
    // Markdown text needs.
    EXPECT_TRUE(Has(r.stdoutText, "\"level\": 8")) << r.stdoutText;

    r = Run("zip_inspect", Fixture("photos.zip"));
    // The comma after the closing quote matters: a key of the same name is followed by a colon, so
    // only an element of the flag list can match. The doubled backslash in the last text is one
    // backslash as JSON writes it.
    for (const char* part : {"\"path_traversal_suspects\",", "\"executable_entries\",",
                             "\"backslash_path_separators\"", "1 entry use \\\\ as the path separator"})
        EXPECT_TRUE(Has(r.stdoutText, part)) << part << "\n" << r.stdoutText;
    // An absolute entry name refuses the whole archive; nothing is written.
    r = Run("zip_extract", Fixture("photos.zip"));
    // The archive also holds harmless entries, so the code and the missing folder below show that
    // the refusal covers all of it and not just the two absolute names. Both offenders must be
    // listed with their reason.
    EXPECT_EQ(r.exitCode, 10) << r.stdoutText;
    for (const char* name : {"/etc/x", "C:/x"})
        EXPECT_TRUE(Has(r.stdoutText, "\"name\": \"" + std::string(name) +
                                          "\",\n      \"reason\": \"path escapes extraction root\""))
            << name << "\n"
            << r.stdoutText;
    EXPECT_FALSE(fs::exists(JoinPath(SharedSubfolder("", "Extracted"), "photos")));
    r = Run("zip_extract", Fixture("album.zip"));
    const std::string destination = JoinPath(SharedSubfolder("", "Extracted"), "album");
    // The entry is stored as album\notes.txt; finding it under album/ shows that the backslash was
    // taken as a folder separator. The archive's own album folder sits inside the one named after
    // the archive.
    EXPECT_TRUE(IsExistingFile(JoinPath(destination, "album/notes.txt"))) << r.stdoutText;
    // The one image is a.PNG, so the file extension is compared without regard to case.
    EXPECT_TRUE(Has(r.stdoutText, "\"image_count\": 1"));
    // Extracting the same archive again must not mix into the first result; it goes to a folder
    // with " (1)" added.
    Run("zip_extract", Fixture("album.zip"));
    EXPECT_TRUE(fs::is_directory(destination + " (1)"));
}

// A filled form never shows an old value: each changed text and choice field keeps the appearance
// pypdf draws for it, or none at all (viewers then draw the value), never the stale one.
TEST_F(DocumentHelpers, FilledFormDrawsTheNewValuesOrNoAppearance) {
    // The snippet that defines write_pdf has to come first, because the form snippet calls it on
    // its last line.
    Py(std::string(kWritePdf) + kMakeStaleForm);
    fs::create_directories(Fixture("drawing"));
    // Python imports sitecustomize at startup, so the replacement is in place before the helper
    // imports pypdf. It takes effect only while the "drawing" folder is on PYTHONPATH, which the
    // second case arranges.
    cw_test::Spit(Fixture("drawing/sitecustomize.py"), kDrawingPypdf);
    // "note" is given the value it already has. Such a field is not changed, so it must keep both
    // of its stored appearances, while the other four have to lose their old ones.
    const std::string fill = Fixture("stale.pdf") + "\n{\"name\": \"Bob\", \"person.city\": \"Rome\", "
                                                    "\"size\": \"M\", \"city\": \"Lima\", \"note\": \"keep\"}";
    // The expected lines follow the widget order of the pages: five on the first page, then the
    // second widget of "name" alone on the next page. A line such as "name=Bob draws Bob" without
    // /D also shows that the old down appearance is gone, since that would still draw the former
    // value.
    const struct {
        const char* pypdf;
        const char* pythonPath;
        const char* widgets;
    } cases[] = {
        {"Debian's, which draws none", "",
         "name=Bob gone\nperson.city=Rome gone\nsize=M gone\ncity=Lima gone\nnote=keep draws keep /D\n"
         "name=Bob gone\n"},
        // "city" is person.city's partial name too, so pypdf is not asked to draw it.
        {"one that draws", "drawing",
         "name=Bob draws Bob\nperson.city=Rome draws Rome\nsize=M draws M\ncity=Lima gone\n"
         "note=keep draws keep /D\nname=Bob draws Bob\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pypdf);
        // The variable is set or cleared for each case, so the outcome does not depend on which
        // case ran before.
        if (*c.pythonPath)
            ::setenv("PYTHONPATH", Fixture(c.pythonPath).c_str(), 1);
        else
            ::unsetenv("PYTHONPATH");
        const PythonRunResult r = Run("pdf_fill_form", fill);
        ASSERT_EQ(r.exitCode, 0) << r.stdoutText << r.stderrText;
        ASSERT_EQ(r.artifacts.size(), 1u);
        // The path comes from the result because both cases fill the same form and the second
        // output cannot reuse the first one's name. The environment of the case still applies to
        // this call, but the replacement touches only the update method and the snippet only
        // reads.
        EXPECT_EQ(Py("path = '" + r.artifacts[0].path + "'\n" + kShowWidgets), c.widgets);
    }
}

// Every helper that writes makes its file new, inside its output folder and never through a
// link: a link planted at the file's name is left alone (the next free name is taken), and an
// output folder that is a link is refused with nothing written where it leads.
TEST_F(DocumentHelpers, WritersNeverFollowALink) {
    cw_test::Spit(Fixture("plain.tsv"), "a\tb\n1\t2\n");
    Py(std::string(kMakeXlsx) + kMakeDocx + kMakePdf + kMakeZip);
    // A sibling of the user root, so anything that appears in it was written outside the tree the
    // helpers are meant to write to.
    const std::string outside = JoinPath(GetUserRoot(), "../outside");
    // `lane` is the output folder of the tool, `name` the file name it would choose first, and
    // `next` the name it must take when the first is occupied.
    const struct {
        const char* tool;
        std::string args;
        const char* lane;
        const char* name; // the output's own name; "" for zip_extract, which makes a folder
        const char* next;
    } cases[] = {
        {"csv_report", Fixture("plain.tsv"), "Documents", "plain_report.md", "plain_report_2.md"},
        {"csv_to_xlsx", Fixture("plain.tsv"), "Spreadsheets", "plain.xlsx", "plain_2.xlsx"},
        {"xlsx_report", Fixture("book.xlsx"), "Documents", "book_report.md", "book_report_2.md"},
        {"xlsx_create_workbook",
         "\n\n{\"filename\":\"w\",\"sheets\":[{\"name\":\"S\",\"headers\":[\"x\"],\"rows\":[[1]]}]}",
         "Spreadsheets", "w.xlsx", "w_2.xlsx"},
        {"pdf_extract_text", Fixture("form.pdf"), "PDFs", "form_extracted_text.md",
         "form_extracted_text_2.md"},
        {"pdf_fill_form", Fixture("form.pdf") + "\n{\"name\": \"Bob\"}", "Filled Forms", "form_filled.pdf",
         "form_filled_2.pdf"},
        {"docx_extract_text", Fixture("doc.docx"), "Word", "doc_extracted_text.md",
         "doc_extracted_text_2.md"},
        {"zip_extract", Fixture("album.zip"), "Extracted", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // Every case starts with an empty outside folder and no output folder, so leftovers of the
        // previous tool can neither hide a stray write nor change the expected file names.
        fs::remove_all(outside);
        fs::create_directories(outside);
        const std::string lane = SharedSubfolder("", c.lane);
        fs::remove_all(lane);
        if (*c.name) {
            fs::create_directories(lane);
            // A dangling link is the hard case: an existence check that follows links calls the
            // name free, and a plain open for writing would then create the file "planted" in the
            // outside folder.
            fs::create_symlink(JoinPath(outside, "planted"), JoinPath(lane, c.name)); // dangling
            const PythonRunResult written = Run(c.tool, c.args);
            EXPECT_EQ(written.exitCode, 0) << written.stdoutText << written.stderrText;
            EXPECT_TRUE(Has(written.stdoutText, std::string("\"output_filename\": \"") + c.next + "\""))
                << written.stdoutText;
            // The link itself must survive. Deleting it and writing a real file in its place would
            // also keep the outside folder empty, but would destroy something the helper did not
            // make.
            EXPECT_TRUE(fs::is_symlink(JoinPath(lane, c.name)));
            EXPECT_FALSE(fs::exists(JoinPath(outside, "planted")));
            // The real folder has to go before a link can be created under the same name.
            fs::remove_all(lane);
        }
        // From here on the folder itself is the link, so each file name inside it is free and only
        // a check of the folder can stop the write. This half runs for zip_extract too.
        fs::create_directory_symlink(outside, lane);
        const PythonRunResult refused = Run(c.tool, c.args);
        EXPECT_NE(refused.exitCode, 0) << refused.stdoutText;
        // The refusal may be printed on either stream, so both are searched together.
        EXPECT_TRUE(Has(refused.stdoutText + refused.stderrText,
                        "The output folder is a link or not a folder; nothing was written"))
            << refused.stdoutText << refused.stderrText;
        EXPECT_TRUE(fs::is_empty(outside)) << "written through the linked " << c.lane << " folder";
        // fs::remove deletes the link, not the folder it leads to.
        fs::remove(lane);
    }
}

// The module the helpers share is checked beside them before every run: a copy that was edited,
// deleted or replaced by a link is rewritten from the built-in one and never runs.
TEST_F(DocumentHelpers, AChangedSharedModuleIsRewrittenBeforeARun) {
    cw_test::Spit(Fixture("plain.tsv"), "a\tb\n1\t2\n");
    const std::string module = JoinPath(GetPythonHelpersFolder(), "cw_helper.py");
    // This run puts the shared module in place. Its text is then read from disk as the reference,
    // so the run has to succeed before anything is compared with it.
    ASSERT_EQ(Run("csv_inspect", Fixture("plain.tsv")).exitCode, 0);
    const std::string builtIn = cw_test::Slurp(module);
    ASSERT_FALSE(builtIn.empty());
    // One line of Python that creates the file "ran". Its presence later proves that the changed
    // module was executed, even if it was restored afterwards.
    const std::string planted = "open('" + Fixture("ran") + "', 'w').close()\n";
    const struct {
        const char* what;
        // Each change leaves the module in a state that a weaker check would accept. The first
        // pads the planted line with # signs, a Python comment, to exactly the built-in size, so
        // comparing sizes finds nothing; this needs a built-in module longer than the planted
        // line, or the subtraction would wrap around. The appended and linked copies still work as
        // modules, so a run using them would succeed and only the marker file would tell.
        std::function<void()> change;
    } tampers[] = {
        {"edited, same size",
         [&] { cw_test::Spit(module, planted + std::string(builtIn.size() - planted.size(), '#')); }},
        {"appended", [&] { cw_test::Spit(module, builtIn + planted); }},
        {"deleted", [&] { fs::remove(module); }},
        {"replaced by a link",
         [&] {
             cw_test::Spit(Fixture("evil.py"), builtIn + planted);
             fs::remove(module);
             fs::create_symlink(Fixture("evil.py"), module);
         }},
    };
    // Each change starts from the module that the previous run restored. The link comes last,
    // because its target is checked after the loop.
    for (const auto& t : tampers) {
        SCOPED_TRACE(t.what);
        t.change();
        const PythonRunResult r = Run("csv_inspect", Fixture("plain.tsv"));
        EXPECT_EQ(r.exitCode, 0) << r.stdoutText << r.stderrText;
        EXPECT_TRUE(Has(r.stdoutText, "\"delimiter\": \"\\t\"")) << r.stdoutText;
        // Equal text is not enough, since reading follows a link; the module must be a regular
        // entry in the helpers folder again.
        EXPECT_FALSE(fs::is_symlink(module));
        EXPECT_EQ(cw_test::Slurp(module), builtIn);
        EXPECT_FALSE(fs::exists(Fixture("ran"))) << "the changed module ran";
    }
    // Rewriting the module by opening its path would have gone through the link and overwritten
    // this file. The link has to be replaced instead.
    EXPECT_EQ(cw_test::Slurp(Fixture("evil.py")), builtIn + planted) << "the link's target is left alone";
}

// Without python-docx the DOCX helpers read the XML themselves and say so.
TEST_F(DocumentHelpers, DocxHelpersFallBackWithoutPythonDocx) {
    // The document must be made before PYTHONPATH is changed, because the snippet needs the real
    // python-docx.
    Py(kMakeDocx);
    fs::create_directories(Fixture("blocked/docx"));
    // Folders on PYTHONPATH are searched before the installed packages, so this package is found
    // first and its ImportError looks just like a missing python-docx.
    cw_test::Spit(Fixture("blocked/docx/__init__.py"), "raise ImportError('blocked for the test')\n");
    ::setenv("PYTHONPATH", Fixture("blocked").c_str(), 1);
    PythonRunResult r = Run("docx_extract_text", Fixture("doc.docx"));
    EXPECT_TRUE(Has(r.stdoutText, "\"extractor\": \"builtin_zip_xml_fallback\"")) << r.stdoutText;
    ASSERT_EQ(r.artifacts.size(), 1u);
    const std::string markdown = cw_test::Slurp(r.artifacts[0].path);
    EXPECT_TRUE(Has(markdown, "> Note: Used the built-in DOCX fallback extractor")) << markdown;
    // With python-docx the same two paragraphs come out as "- one" and "- two"; the fallback gives
    // them as plain paragraphs separated by a blank line.
    EXPECT_TRUE(Has(markdown, "\none\n\ntwo\n")) << "no list markers in the fallback";
    r = Run("docx_inspect", Fixture("doc.docx"));
    // The same heading is reported as level 8 when python-docx is available; the fallback gives 6.
    EXPECT_TRUE(Has(r.stdoutText, "\"level\": 6")) << r.stdoutText;
    EXPECT_TRUE(Has(r.stdoutText, "\"fallback_used\": true"));
}

// Neither a CSV nor a workbook description can plant a formula its sheet does not allow.
TEST_F(DocumentHelpers, NoFormulaWithoutPermission) {
    // Each cell tests one conversion rule: leading zeros, a thousands separator, a number of 16
    // digits, a trailing zero after the decimal point, a quoted line break, and two texts that
    // begin with an equals sign.
    cw_test::Spit(Fixture("values.csv"),
                  "id,amount,note,big,cost\n00123,\"1,234\",=SUM(A1:A2),1234567890123456,"
                  "-12.50\n7,x,\"a\r\nb\",+5,=1+1\n");
    PythonRunResult r = Run("csv_to_xlsx", Fixture("values.csv"));
    ASSERT_EQ(r.exitCode, 0) << r.stdoutText << r.stderrText;
    // The two cells are =SUM(A1:A2) and =1+1. The +5 begins with a sign as well, but it is not
    // among those counted.
    EXPECT_TRUE(
        Has(r.stdoutText, "2 cell(s) starting with \\\"=\\\" were kept as literal text, not formulas."));
    // at() throws when there is no artifact, so a missing output ends the test instead of reading
    // past the vector.
    const std::string csvBook = r.artifacts.at(0).path;

    // The sheet "Open" allows formulas, yet its title and its header also look like formulas,
    // which separates the permission for data cells from the rest. "Closed" tries both spellings,
    // the plain text and the formula object, without permission.
    const std::string spec =
        R"~({"filename": "f", "sheets": [{"name": "Open", "title": "=1+1", "headers": ["=H", "v"],
            "allow_formulas": true, "rows": [["=A2+B2", {"formula": "SUM(B2:B4)"}]]},
           {"name": "Closed", "headers": ["a"], "rows": [["=A2+B2"], [{"formula": "A1"}]]}]})~";
    r = Run("xlsx_create_workbook", spec);
    ASSERT_EQ(r.exitCode, 0) << r.stdoutText << r.stderrText;
    // The four are the title =1+1, the header =H and the two cells of "Closed".
    EXPECT_TRUE(Has(r.stdoutText, "4 formula-looking cell(s) were stored as plain text")) << r.stdoutText;
    const std::string specBook = r.artifacts.at(0).path;

    // Prints one line per filled cell: sheet, coordinate, openpyxl's type letter (f for formula, s
    // for text, n for number) and the value as repr shows it. The type letter is what matters,
    // because a text "=1+1" and a formula have the same value.
    const std::string cells =
        Py("import openpyxl\nfor path in ['" + csvBook + "', '" + specBook +
           "']:\n    for ws in openpyxl.load_workbook(path):\n        for row in "
           "ws.iter_rows():\n            for c in row:\n                if c.value is not "
           "None:\n                    print(ws.title, c.coordinate, c.data_type, "
           "repr(c.value))\n");
    // Only the two data cells of the sheet that allows formulas are formulas.
    std::vector<std::string> formulas;
    size_t start = 0;
    while (start < cells.size()) {
        const size_t end = cells.find('\n', start);
        const std::string line = cells.substr(start, end - start);
        // The spaces around the letter tie the match to the type column, so an f within a word
        // does not count.
        if (line.find(" f ") != std::string::npos)
            formulas.push_back(line);
        start = end == std::string::npos ? cells.size() : end + 1;
    }
    // The title and header rows push the data down to row 4. The formula object was given without
    // an equals sign, and the writer has to add it. Comparing the complete list also proves that
    // no other cell in either workbook is a formula.
    EXPECT_EQ(formulas, (std::vector<std::string>{"Open A4 f '=A2+B2'", "Open B4 f '=SUM(B2:B4)'"})) << cells;
    // 00123 stays text so that its zeros survive, and the 16 digits stay text because a
    // spreadsheet number keeps only about 15. "1,234" and -12.50 become numbers. The line break of
    // a quoted cell arrives as a single \n, which repr prints as a backslash and n.
    for (const char* expected : {"Data A2 s '00123'", "Data B2 n 1234", "Data D2 s '1234567890123456'",
                                 "Data E2 n -12.5", "Data C3 s 'a\\nb'", "Data E3 s '=1+1'"})
        EXPECT_TRUE(Has(cells, expected)) << expected << "\n" << cells;
}

// The failure rows: exit code and text of each.
TEST_F(DocumentHelpers, FailureRowsGiveTheirExitCodesAndTexts) {
    cw_test::Spit(Fixture("notes.txt"), "x");
    cw_test::Spit(Fixture("bare_cr.csv"), "a,b\rc,d\r");
    cw_test::Spit(Fixture("broken.docx"), "not a zip");
    cw_test::Spit(Fixture("broken.zip"), "not a zip");
    // The file begins like a PDF but has no objects, so it reaches the PDF library and fails
    // there.
    cw_test::Spit(Fixture("form.pdf"), "%PDF-1.4\nbroken");
    fs::resize_file(Fixture("notes.txt"), 0);
    cw_test::Spit(Fixture("big.csv"), "");
    // One byte above the limit of 10 * 1024 * 1024 = 10485760. Resizing extends the file without
    // writing ten megabytes of text.
    fs::resize_file(Fixture("big.csv"), 10485761);
    std::string edge;
    // 2621440 lines of four bytes each make 10485760 bytes, exactly the limit.
    for (int i = 0; i < 2621440; ++i)
        edge += "a,b\n";
    cw_test::Spit(Fixture("edge.csv"), edge); // exactly 10485760 bytes
    const std::string missing = Fixture("missing.csv");
    // notes.xlsm and notes.doc are never created, so their exit code 4, not 5, shows that the
    // extension is checked before the file is looked for. In the row with the unquoted x, "char
    // 21" counts from zero: `{"sheets": [{"name": ` takes up positions 0 to 20, and the x stands
    // at 21.
    const struct {
        const char* tool;
        std::vector<std::string> argv;
        int exit;
        const char* text;
    } rows[] = {
        {"csv_inspect", {}, 2, "csv_inspect expects exactly one file path argument"},
        {"csv_report",
         {"a.csv"},
         2,
         "csv_report expects exactly two internal arguments: input path and fixed output directory"},
        {"csv_inspect",
         {Fixture("notes.txt")},
         4,
         "Only .csv and .tsv files are supported in this first data helper"},
        {"csv_to_xlsx",
         {Fixture("notes.txt"), "out"},
         4,
         "Only .csv and .tsv files are supported by csv_to_xlsx"},
        {"csv_inspect", {missing}, 5, "File not found"},
        {"csv_inspect", {Fixture("big.csv")}, 7, "File is larger than the 10 MB limit for CSV and TSV input"},
        {"csv_inspect",
         {Fixture("bare_cr.csv")},
         6,
         "CSV parse failed: new-line character seen in unquoted field"},
        {"xlsx_inspect",
         {Fixture("notes.xlsm")},
         4,
         "Only .xlsx files are supported by xlsx_inspect (no .xls, .xlsm with macros, or .xlsb)"},
        {"xlsx_create_workbook",
         {"{\"sheets\": []}", "out"},
         6,
         "Could not create workbook: spec.sheets must be a non-empty array"},
        {"xlsx_create_workbook",
         {"{\"sheets\": [{\"rows\": [1]}]}", "out"},
         6,
         "Could not create workbook: each row must be an array or object"},
        {"xlsx_create_workbook",
         {"", "out"},
         4,
         "Invalid JSON workbook spec: Expecting value: line 1 column 1 (char 0)"
         " (no input received)."},
        {"xlsx_create_workbook",
         {"{\"sheets\": [{\"name\": x}]}", "out"},
         4,
         "Invalid JSON workbook spec at char 21: Expecting value. Near: {\"sheets\": [{\"name\": x}]}. Hint: "
         "likely a "
         "trailing comma, an unquoted literal, or a stray separator."},
        {"pdf_extract_text", {Fixture("form.pdf"), "out"}, 6, "Could not open PDF: "},
        {"pdf_fill_form",
         {Fixture("form.pdf"), "[1]", "out"},
         13,
         "Field map must be a JSON object {field_name: value, ...}"},
        {"pdf_fill_form",
         {Fixture("form.pdf"), "{}", "out"},
         14,
         "Field map is empty -- nothing to fill. Provide at least one {field_name: value} entry."},
        {"docx_inspect",
         {Fixture("notes.doc")},
         4,
         "Only .docx or .docm files are supported by docx_inspect"},
        {"docx_inspect", {Fixture("broken.docx")}, 6, "Could not open DOCX: "},
        {"zip_inspect",
         {Fixture("broken.zip")},
         6,
         "Not a valid ZIP archive (bad signature or unsupported variant)"},
        {"zip_extract",
         {Fixture("broken.zip")},
         2,
         "zip_extract expects exactly two internal arguments: <input.zip> <extracted_lane_dir>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " exit " + std::to_string(row.exit));
        // RunDirect is used because Run supplies the right number of arguments itself, which would
        // put the rows about argument counts out of reach.
        const PythonRunResult r = RunDirect(row.tool, row.argv);
        EXPECT_EQ(r.exitCode, row.exit) << r.stdoutText << r.stderrText;
        EXPECT_TRUE(Has(r.stdoutText, "\"ok\": false")) << r.stdoutText;
        EXPECT_TRUE(Has(r.stdoutText, std::string("\"helper\": \"") + row.tool + "\""));
        // The texts hold no backslash or quote but the JSON's own, which the expectation spells out.
        std::string shown;
        // Puts a backslash before each quote, as JSON does: a text containing {"name": x} is
        // searched for as {\"name\": x}.
        for (const char* p = row.text; *p; ++p)
            shown += *p == '"' ? std::string("\\\"") : std::string(1, *p);
        // The needle has no closing quote, so a row may give just the start of a message. "Could
        // not open PDF: " relies on this, since the library's own wording follows it.
        EXPECT_TRUE(Has(r.stdoutText, "\"error\": \"" + shown)) << r.stdoutText;
    }
    // The size cap is inclusive.
    const PythonRunResult edgeRun = RunDirect("csv_inspect", {Fixture("edge.csv")});
    EXPECT_EQ(edgeRun.exitCode, 0) << edgeRun.stdoutText;
    // The file is accepted for its size, but it has far more rows than are counted, so the answer
    // must say that counting stopped instead of giving 100000 as the exact total.
    EXPECT_TRUE(Has(edgeRun.stdoutText, "Stopped counting at 100000 rows."));
}

// A missing package names how to install it on this system and keeps the import errors.
TEST_F(DocumentHelpers, MissingPackageIsExitEightWithTheInstallHint) {
    // Every name gets a package that fails on import, found before the installed ones. Blocking
    // PyPDF2 too keeps the outcome the same on a machine that has it.
    for (const char* package : {"openpyxl", "pypdf", "PyPDF2"}) {
        fs::create_directories(Fixture(std::string("blocked/") + package));
        cw_test::Spit(Fixture(std::string("blocked/") + package + "/__init__.py"),
                      "raise ImportError('blocked')\n");
    }
    ::setenv("PYTHONPATH", Fixture("blocked").c_str(), 1);
    cw_test::Spit(Fixture("a.csv"), "a\n1\n");
    // Just a header, not a readable PDF. Exit code 8 instead of 6 therefore shows that the missing
    // package is reported before the file is opened.
    cw_test::Spit(Fixture("a.pdf"), "%PDF-1.4\n");
    const struct {
        const char* tool;
        std::string args;
        const char* text;
    } rows[] = {
        {"csv_to_xlsx", Fixture("a.csv"),
         "The openpyxl Python package is required for csv_to_xlsx. Install it with: python3 -m pip install "
         "--user "
         "openpyxl (on Debian: apt install python3-openpyxl)"},
        {"xlsx_create_workbook", "{\"sheets\": [{}]}",
         "The openpyxl Python package is required for xlsx_create_workbook. Install it with: python3 -m pip "
         "install "
         "--user openpyxl (on Debian: apt install python3-openpyxl)"},
        {"pdf_extract_text", Fixture("a.pdf"),
         "Missing PDF text extraction dependency. Install pypdf with: python3 -m pip install --user pypdf "
         "(on "
         "Debian: apt install python3-pypdf)"},
        {"pdf_inspect_form", Fixture("a.pdf"),
         "Missing PDF form dependency: the Python package pypdf is not installed."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tool);
        const PythonRunResult r = Run(row.tool, row.args);
        EXPECT_EQ(r.exitCode, 8) << r.stdoutText << r.stderrText;
        // Unlike in the failure rows, the closing quote is part of the needle, so the text must be
        // the complete message.
        EXPECT_TRUE(Has(r.stdoutText, std::string("\"error\": \"") + row.text + "\"")) << r.stdoutText;
        EXPECT_TRUE(Has(r.stdoutText, "\"details\": [")) << r.stdoutText;
        // The word "blocked" comes from the planted ImportError. Finding it at the end of an entry
        // shows that Python's own reason is passed on, which tells a broken package from an absent
        // one.
        EXPECT_TRUE(Has(r.stdoutText, ": blocked\"")) << r.stdoutText;
    }
}
