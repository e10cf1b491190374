// The argument validators and the parsers they call: what they accept, and the exact
// sentence each refusal gives the model.
#include "tools/files/hash_args.h"
#include "tools/files/image_path_args.h"
#include "tools/process/python_args.h"
#include "tools/tool_validators.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using Validator = std::function<bool(const std::string&, std::string&)>;

struct Case {
    const char* what;
    Validator validate;
    std::string args;
    std::string refusal; // "" = accepted
};

void Check(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        std::string error = "untouched";
        const bool ok = c.validate(c.args, error);
        if (c.refusal.empty()) {
            EXPECT_TRUE(ok) << c.what << ": " << error;
            EXPECT_EQ(error, "untouched") << c.what;
        } else {
            EXPECT_FALSE(ok) << c.what;
            EXPECT_EQ(error, c.refusal) << c.what;
        }
    }
}

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string kLsMultiline =
    "ls accepts one directory path only; multiline commands are not valid. Use the "
    "powershell tool for shell commands. No directory lookup was performed.";
const std::string kLsShell =
    "ls accepts one directory path only; wildcards, pipelines, redirection, and shell "
    "commands are not valid. Use the powershell tool for shell commands. No directory "
    "lookup was performed.";
const std::string kReadRangeUsage = "read_range requires \"START:END[,START:END...] <file path>\" (1-based "
                                    "inclusive ranges first, then the path; "
                                    "e.g. read_range 4990:5010,7990:8010 Vars\\read_0001.txt)";

TEST(ToolValidators, PathsAndListings) {
    Check({
        {"read blank", ValidateReadArgs, " \r\n\t", "read requires a non-empty file path in args"},
        {"read lines", ValidateReadArgs, "a.txt\nb.txt", ""},
        {"csv one path", ValidateCsvInspectArgs, "  data.csv  ", ""},
        {"csv trailing lf", ValidateCsvInspectArgs, "data.csv\n",
         "csv_inspect accepts one file path only; no multi-line args"},
        {"csv blank", ValidateCsvInspectArgs, "", "csv_inspect requires a .csv or .tsv file path in args"},
        {"zip extract cr", ValidateZipExtractArgs, "a.zip\rb",
         "zip_extract accepts one file path only; no multi-line args"},
        {"ls empty", ValidateLsArgs, "", ""},
        {"ls quotes only", ValidateLsArgs, "\"\"", ""},
        {"ls quoted", ValidateLsArgs, "'My Folder'", ""},
        {"ls wildcard", ValidateLsArgs, "src/*.cpp", kLsShell},
        {"ls pipe", ValidateLsArgs, "src | more", kLsShell},
        {"ls redirect", ValidateLsArgs, "src > out", kLsShell},
        {"ls inner quote", ValidateLsArgs, "a\"b", kLsShell},
        {"ls inner tab", ValidateLsArgs, "my\tfolder", kLsShell},
        {"ls inner lf", ValidateLsArgs, "src\ndocs", kLsMultiline},
        {"read_head count and path", ValidateReadHeadArgs, "20\nsrc/a.cpp", ""},
        {"read_head count only", ValidateReadHeadArgs, "  ",
         "read_head requires a file path, optionally preceded by a line count"},
        {"read_range ok", ValidateReadRangeArgs, "1:5,10:20 a.txt", ""},
        {"read_range second reversed", ValidateReadRangeArgs, "1:5,20:10 a.txt",
         "read_range END must be >= START in range 2"},
        {"read_range no path", ValidateReadRangeArgs, "1:5",
         "read_range needs a line range AND a path, but got only \"1:5\". " + kReadRangeUsage},
        {"read_range blank", ValidateReadRangeArgs, "",
         "read_range received no arguments. " + kReadRangeUsage},
        {"hash path", ValidateHashArgs, "setup.exe", ""},
        {"hash blank", ValidateHashArgs, "\n",
         "hash requires a file path (line 1); optional line 2 is an expected SHA-256 or a second file path "
         "to compare"},
        {"copy one line", ValidateCopyArgs, "a.txt",
         "copy needs the source path on line 1 and the destination path on line 2 (optional line 3: "
         "overwrite). Native calls use {source, destination, overwrite}."},
        {"copy ok", ValidateCopyArgs, "a.txt\nb.txt\noverwrite", ""},
        {"grep", ValidateGrepArgs, "", "grep requires a non-empty pattern"},
        {"grep ok", ValidateGrepArgs, "-C 2 needle src", ""},
        {"pwd anything", ValidatePwdArgs, "whatever it is", ""},
    });
}

TEST(ToolValidators, ImagesWaitAndWorkbooks) {
    const std::string waitRange = "wait seconds must be an integer 15-600; got '";
    Check({
        {"wait 15", ValidateWaitArgs, "15", ""},
        {"wait 600 reason", ValidateWaitArgs, "600 waiting for the build", ""},
        {"wait 0600", ValidateWaitArgs, "0600", ""},
        {"wait blank", ValidateWaitArgs, " ", "wait requires args: '<seconds> [reason]' with seconds 15-600"},
        {"wait 14", ValidateWaitArgs, "14", waitRange + "14'"},
        {"wait 601", ValidateWaitArgs, "601 later", waitRange + "601'"},
        {"wait 1.5", ValidateWaitArgs, "1.5", waitRange + "1.5'"},
        {"wait 120s", ValidateWaitArgs, "120s", waitRange + "120s'"},
        {"wait -20", ValidateWaitArgs, "-20", waitRange + "-20'"},
        {"wait huge", ValidateWaitArgs, "99999999999999999999", waitRange + "99999999999999999999'"},
        {"view_image 32", ValidateViewImageArgs, Repeat("a.png\n", 32), ""},
        {"view_image 33", ValidateViewImageArgs, Repeat("a.png;", 33),
         "view_image accepts at most 32 path entries per call (and attaches at most 8 images); split the "
         "request"},
        {"view_image none", ValidateViewImageArgs, " ; '' ;",
         "view_image requires at least one image file or folder path (native: {\"paths\": "
         "[\"Extracted/photos/a.jpg\"]})"},
        {"workbook array", ValidateXlsxCreateWorkbookArgs, "[1]",
         "xlsx_create_workbook args must be a JSON object workbook spec"},
        {"workbook blank", ValidateXlsxCreateWorkbookArgs, "",
         "xlsx_create_workbook requires a JSON workbook spec in args"},
        {"workbook at the limit", ValidateXlsxCreateWorkbookArgs, " {" + std::string(262142, ' ') + "} ", ""},
        {"workbook over the limit", ValidateXlsxCreateWorkbookArgs, "{" + std::string(262143, 'x') + "}",
         "xlsx_create_workbook JSON spec is larger than the 256 KB limit for a workbook spec"},
        {"python_health blanks", ValidatePythonHealthArgs, "  \n", ""},
        {"python_health args", ValidatePythonHealthArgs, "x",
         "python_health does not accept args; it runs the fixed built-in helper only"},
        {"reminder_list blanks", ValidateReminderListArgs, " \t", ""},
        {"reminder_list args", ValidateReminderListArgs, "all", "reminder_list does not accept args"},
        {"reminder_create blank", ValidateReminderCreateArgs, "",
         "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. Schedule examples: "
         "'in 2 hours' or 'at 2026-08-07 09:30'"},
    });
}

TEST(ToolValidators, ContentAndScripts) {
    Check({
        {"pdf_fill one line", ValidatePdfFillFormArgs, "form.pdf {\"a\":1}",
         "pdf_fill_form args must be: path/to/form.pdf on the first line, then a JSON {field: value, ...} "
         "object on the remaining lines"},
        {"pdf_fill empty first line", ValidatePdfFillFormArgs, " \n{\"a\":1}",
         "pdf_fill_form requires a .pdf file path on the first line"},
        {"pdf_fill no map", ValidatePdfFillFormArgs, "form.pdf\n  ",
         "pdf_fill_form requires a JSON {field: value, ...} object after the path line"},
        {"pdf_fill ok", ValidatePdfFillFormArgs, "form.pdf\n{\"a\":1}", ""},
        {"create one line", ValidatePythonCreateScriptArgs, "a.py print(1)",
         "python_create_script args must be: filename.py on the first line, then Python code on subsequent "
         "lines"},
        {"create empty first line", ValidatePythonCreateScriptArgs, "\nprint(1)",
         "python_create_script requires a filename on the first line"},
        {"create empty body", ValidatePythonCreateScriptArgs, "a.py\n", ""},
        {"edit inline sentinels", ValidateEditArgs, "a.txt <<<OLD>>> x <<<NEW>>> y", ""},
        {"edit no old", ValidateEditArgs, "a.txt\n<<<NEW>>>\ny",
         "edit args must include a <<<OLD>>> sentinel on its own line"},
        {"edit no new", ValidateEditArgs, "a.txt\n<<<OLD>>>\nx",
         "edit args must include a <<<NEW>>> sentinel on its own line"},
        {"write blank", ValidateWriteArgs, "\n",
         "write requires a path on the first line of args, with optional file content on subsequent lines"},
        {"delete blank", ValidateDeleteArgs, "", "delete requires a path in args"},
        {"web https upper", ValidateWebFetchUrlArgs, "HTTPS://Example.org/a", ""},
        {"web ftp", ValidateWebFetchUrlArgs, "ftp://example.org/a",
         "web_fetch_url only supports http:// and https:// URLs"},
        {"web bare host", ValidateWebFetchUrlArgs, "example.org",
         "web_fetch_url only supports http:// and https:// URLs"},
        {"web two lines", ValidateWebFetchUrlArgs, "https://a.example\nhttps://b.example",
         "web_fetch_url accepts one URL only; no multi-line args"},
        {"install two lines", ValidatePythonInstallPackageArgs, "pandas\nnumpy",
         "python_install_package accepts one package name only; no multi-line args"},
        {"install version", ValidatePythonInstallPackageArgs, "pandas==2.0",
         "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, pip "
         "flags, or requirements files."},
        {"install ok", ValidatePythonInstallPackageArgs, " 'PIL' ", ""},
        {"run bare", ValidatePythonRunScriptArgs, "report\n--fast", ""},
        {"run txt", ValidatePythonRunScriptArgs, "notes.txt",
         "python_run_script only runs .py files from the conversation Scripts folder, the active project "
         "Workflows folder, or the Coralwing Skills folder."},
        {"py blank", ValidatePyArgs, " \n ", "py requires Python source code as its argument."},
        {"py at the limit", ValidatePyArgs, std::string(524288, '1'), ""},
        {"py over the limit", ValidatePyArgs, std::string(524289, '1'),
         "py code is too large (524289 bytes; limit 524288). Write it to a script with python_create_script "
         "and run it with python_run_script instead."},
    });
}

TEST(ToolArgumentParsers, HashAndImagePaths) {
    const std::string digest(64, 'a');
    const struct {
        std::string args, path, second;
    } hashes[] = {
        {"", "", ""},
        {" \"my file.bin\" ", "my file.bin", ""},
        {"my file.bin", "my file.bin", ""},
        {"a.bin " + digest, "a.bin", digest},
        {"a.bin deadbeef", "a.bin deadbeef", ""},
        {"'a.bin'\n other.bin \nignored", "a.bin", "other.bin"},
    };
    for (const auto& h : hashes) {
        const HashArgs parsed = ParseHashArgs(h.args);
        EXPECT_EQ(parsed.path, h.path) << h.args;
        EXPECT_EQ(parsed.second, h.second) << h.args;
    }
    EXPECT_EQ(SplitImagePathArgs(" a.png ; \"b c.jpg\" ;;"), (std::vector<std::string>{"a.png", "b c.jpg"}));
    EXPECT_EQ(SplitImagePathArgs("a;b.png\n 'c.png' \n\n"), (std::vector<std::string>{"a;b.png", "c.png"}));
}

TEST(ToolArgumentParsers, PythonScriptsAndPackages) {
    std::string reference;
    std::vector<std::string> tokens;
    ParsePythonRunScriptArgs("list_pdfs.py\r\n--folder\n\n  D:\\Reports  \n", reference, tokens);
    EXPECT_EQ(reference, "list_pdfs.py");
    EXPECT_EQ(tokens, (std::vector<std::string>{"--folder", "D:\\Reports"}));
    ParsePythonRunScriptArgs("  my.pyc.py --a 1 ", reference, tokens);
    EXPECT_EQ(reference, "my.pyc.py");
    EXPECT_EQ(tokens, (std::vector<std::string>{"--a 1"}));
    ParsePythonRunScriptArgs("report", reference, tokens);
    EXPECT_EQ(reference, "report");
    EXPECT_TRUE(tokens.empty());

    const std::string nested =
        "python_run_script Workflows\\... takes one filename (Workflows\\<script>.py) \xE2\x80\x94 project "
        "workflow "
        "scripts are not nested. For a script elsewhere on disk, pass its absolute path.";
    const struct {
        const char* reference;
        const char* checked; // nullptr: refused with error
        std::string error;
    } refs[] = {
        {"report", "report.py", ""},
        {"Scripts/run.PY", "Scripts\\run.PY", ""},
        {"workflows/build", "workflows\\build.py", ""},
        {"project/Workflows/x.py", "project\\Workflows\\x.py", ""},
        {" ", nullptr, "python_run_script requires a script filename or script path."},
        {"Workflows\\", nullptr, "python_run_script Workflows\\... path must include a script filename."},
        {"Workflows\\a\\b.py", nullptr, nested},
        {"Workflows\\b.sh", nullptr, "python_run_script Workflows\\... paths must point to a .py file."},
        {"/opt/tools/run", nullptr, "python_run_script path arguments must point to a .py file."},
        {"Scripts\\..py", nullptr, "Unsafe Python script filename in path: ..py"},
        {"con.py", nullptr, "Unsafe Python script filename: con.py"},
    };
    for (const auto& r : refs) {
        std::string checked, error;
        const bool ok = CheckPythonRunScriptReference(r.reference, checked, error);
        EXPECT_EQ(ok, r.checked != nullptr) << r.reference;
        if (r.checked)
            EXPECT_EQ(checked, r.checked) << r.reference;
        else
            EXPECT_EQ(error, r.error) << r.reference;
    }

    const struct {
        const char* text;
        const char* name; // nullptr: refused
        const char* error;
    } packages[] = {
        {" \"Beautiful_Soup4\" ", "beautiful-soup4", ""},
        {"PIL", "pillow", ""},
        {"Sklearn", "scikit-learn", ""},
        {"cv2", "opencv-python", ""},
        {"''", nullptr, "python_install_package requires one package name."},
        {"pandas[excel]", nullptr,
         "python_install_package accepts one simple package name only; no versions, paths, URLs, extras, pip "
         "flags, or requirements files."},
        {"--user", nullptr, "python_install_package does not accept pip flags or requirements files."},
        {"dev_requirements.txt", nullptr,
         "python_install_package does not accept pip flags or requirements files."},
        {"requirements.prod.txt", nullptr,
         "python_install_package does not accept pip flags or requirements files."},
        {".hidden", nullptr, "python_install_package package names must start with a letter or digit."},
        {"pkg.", nullptr, "python_install_package package names must end with a letter or digit."},
        {"requirements", "requirements", ""},
    };
    for (const auto& p : packages) {
        std::string name = "untouched", error;
        const bool ok = NormalizeInstallPackageName(p.text, name, error);
        EXPECT_EQ(ok, p.name != nullptr) << p.text;
        EXPECT_EQ(name, p.name ? p.name : "untouched") << p.text;
        EXPECT_EQ(error, p.error) << p.text;
        if (ok) { // idempotent
            std::string again;
            EXPECT_TRUE(NormalizeInstallPackageName(name, again, error));
            EXPECT_EQ(again, name);
        }
    }
}

} // namespace
