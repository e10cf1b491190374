/*
 * Checks a tool's argument text before the tool runs and words the refusal when it does not fit.
 * Each validator returns true and leaves error untouched, or sets error through Refuse and returns
 * false. Simple tools share the helpers for blank text, a single path, or a first line followed by
 * a body; tools with a richer syntax call their own parser and use only its verdict. The checks
 * concern the text alone, and what a parser extracts is dropped on return.
 */
#include "tools/tool_validators.h"

#include "app/text_utils.h"
#include "tools/files/copy_args.h"
#include "tools/files/hash_args.h"
#include "tools/files/image_path_args.h"
#include "tools/grep_args.h"
#include "tools/process/python_args.h"
#include "tools/read_executors.h"

#include <utility>
#include <vector>

namespace {

// 256 * 1024 bytes; the refusal in ValidateXlsxCreateWorkbookArgs spells the limit out as 256 KB,
// so change both together.
constexpr size_t kMaxWorkbookSpecBytes = 262144;
// The refusal in ValidateViewImageArgs repeats this number as text; keep them equal.
constexpr size_t kMaxImageEntries = 32;

// Returns false in every case, so a validator can set its message and leave in one statement.
bool Refuse(std::string& error, std::string message) {
    error = std::move(message);
    return false;
}

// A lone CR counts as a line break too, not just LF.
bool IsSingleLine(const std::string& args) {
    return args.find_first_of("\r\n") == std::string::npos;
}

// A non-blank single path: the fixed document helpers.
bool SinglePath(const std::string& args, std::string& error, const char* blank, const char* multiLine) {
    // Blank text is tested first so that args made only of line breaks get the "requires a path"
    // message rather than the multi-line one.
    if (!RequireNonEmptyArgs(args, error, blank))
        return false;
    // Looks at args as given, not trimmed: "a.csv\n" is refused although nothing follows the line
    // break.
    if (!IsSingleLine(args))
        return Refuse(error, multiLine);
    return true;
}

// "<first line>\n<rest>": the first line names a file, what follows is the content.
bool FirstLineThenBody(const std::string& args, std::string& error, const char* blank, const char* oneLine,
                       const char* noFirstLine, const char* noBody) {
    // The checks go from general to specific, so each message names the first thing that is
    // missing: everything, the line break, the first line, then the body.
    if (!RequireNonEmptyArgs(args, error, blank))
        return false;
    const size_t lf = args.find('\n');
    if (lf == std::string::npos)
        return Refuse(error, oneLine);
    // Catches args that start with a line break: "\n{}" has a body but names no file.
    if (TrimWhitespace(args.substr(0, lf)).empty())
        return Refuse(error, noFirstLine);
    // A null noBody means the body may be blank. When the LF is the last character, lf + 1 equals
    // the size, which substr accepts and answers with "".
    if (noBody && TrimWhitespace(args.substr(lf + 1)).empty())
        return Refuse(error, noBody);
    return true;
}

} // namespace

// Only tests for blank text; args itself is not trimmed for the caller. The message must not be
// null, because it is converted to a std::string.
bool RequireNonEmptyArgs(const std::string& args, std::string& error, const char* message) {
    if (!TrimWhitespace(args).empty())
        return true;
    return Refuse(error, message);
}

bool ValidateReadArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "read requires a non-empty file path in args");
}

// Only the path decides. The line count that the parser returns is not judged here.
bool ValidateReadHeadArgs(const std::string& args, std::string& error) {
    std::string path;
    unsigned count = 0;
    ParseReadHeadArgs(args, nullptr, path, count);
    if (TrimWhitespace(path).empty())
        return Refuse(error, "read_head requires a file path, optionally preceded by a line count");
    return true;
}

bool ValidateReadRangeArgs(const std::string& args, std::string& error) {
    std::string path;
    std::vector<std::pair<unsigned, unsigned>> ranges;
    std::string parseError;
    // A failed parse and a blank path share one refusal. The parser's own explanation, when it
    // gives one, goes in front of the usage text.
    if (!ParseReadRangeArgs(args, path, ranges, parseError) || TrimWhitespace(path).empty())
        return Refuse(error, (parseError.empty() ? std::string() : parseError + " ") +
                                 "read_range requires \"START:END[,START:END...] <file path>\" (1-based "
                                 "inclusive ranges first, then the path; e.g. read_range "
                                 "4990:5010,7990:8010 Vars\\read_0001.txt)");
    // Equal ends are a valid one-line range, such as 5:5. Positions in the message count from 1:
    // "1:3,10:5 a.txt" is refused for range 2. Ranges are not compared with each other.
    for (size_t i = 0; i < ranges.size(); ++i)
        if (ranges[i].second < ranges[i].first)
            return Refuse(error, "read_range END must be >= START in range " + std::to_string(i + 1));
    return true;
}

// Blank args are valid here, unlike for the other path tools. The text is trimmed before the line
// check, so a trailing line break does no harm.
bool ValidateLsArgs(const std::string& args, std::string& error) {
    std::string text = TrimWhitespace(args);
    if (text.empty())
        return true;
    if (!IsSingleLine(text))
        return Refuse(error, "ls accepts one directory path only; multiline commands are not valid. Use the "
                             "powershell tool for shell commands. No directory lookup was performed.");
    // The quotes have to go before the character loop, which refuses '"': "My Files" in double
    // quotes passes as My Files. The size test keeps a single quote character from counting as
    // both ends of a pair.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front())
        text = text.substr(1, text.size() - 2);
    // Read as unsigned char so that bytes of 0x80 and above, as in UTF-8 names, do not turn
    // negative and fall under the 0x20 test. Tabs and other control characters inside the text are
    // refused.
    for (unsigned char c : text)
        if (c < 0x20 || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
            return Refuse(error,
                          "ls accepts one directory path only; wildcards, pipelines, redirection, and "
                          "shell commands are not valid. Use the powershell tool for shell commands. No "
                          "directory lookup was performed.");
    return true;
}

bool ValidateHashArgs(const std::string& args, std::string& error) {
    if (ParseHashArgs(args).path.empty())
        return Refuse(error,
                      "hash requires a file path (line 1); optional line 2 is an expected SHA-256 or a "
                      "second file path to compare");
    return true;
}

// Accepts any text, blank or not.
bool ValidatePwdArgs(const std::string&, std::string&) {
    return true;
}

// The parser reports problems in its error field, and that text becomes the refusal unchanged.
bool ValidateGrepArgs(const std::string& args, std::string& error) {
    GrepArgs parsed = ParseGrepArgs(args);
    if (!parsed.error.empty())
        return Refuse(error, std::move(parsed.error));
    return true;
}

bool ValidatePowerShellArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "powershell requires a command in args");
}

// Only the first word is a number; the rest is a free reason. "30 build running" passes with 30,
// while "20s", "-5" and "1.5" fail on a non-digit and "14" and "601" fail on the range.
bool ValidateWaitArgs(const std::string& args, std::string& error) {
    const std::string text = TrimWhitespace(args);
    if (text.empty())
        return Refuse(error, "wait requires args: '<seconds> [reason]' with seconds 15-600");
    // With no blank in the text, find_first_of gives npos and substr takes all of it.
    const std::string token = text.substr(0, text.find_first_of(" \t\r\n"));
    bool digits = !token.empty();
    unsigned long value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        // Stops adding digits once the value is above 100000, so it never exceeds 1000009 and a
        // long digit string cannot overflow and wrap back into 15-600. The loop still runs on to
        // find a later non-digit. Leading zeros are harmless: "0030" is 30.
        if (value <= 100000)
            value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!digits || value < 15 || value > 600)
        return Refuse(error, "wait seconds must be an integer 15-600; got '" + QuotedInput(token) + "'");
    return true;
}

// The reverse of the usual test: blank is the one accepted form.
bool ValidatePythonHealthArgs(const std::string& args, std::string& error) {
    if (TrimWhitespace(args).empty())
        return true;
    return Refuse(error, "python_health does not accept args; it runs the fixed built-in helper only");
}

// The file type is named only in the message. SinglePath does not look at the extension, and the
// same holds for the other single-path document validators below.
bool ValidateCsvInspectArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "csv_inspect requires a .csv or .tsv file path in args",
                      "csv_inspect accepts one file path only; no multi-line args");
}

bool ValidateCsvReportArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "csv_report requires a .csv or .tsv file path in args",
                      "csv_report accepts one file path only; no multi-line args");
}

bool ValidateCsvToXlsxArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "csv_to_xlsx requires a .csv or .tsv file path in args",
                      "csv_to_xlsx accepts one file path only; no multi-line args");
}

bool ValidateXlsxInspectArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "xlsx_inspect requires an .xlsx file path in args",
                      "xlsx_inspect accepts one file path only; no multi-line args");
}

bool ValidateXlsxReportArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "xlsx_report requires an .xlsx file path in args",
                      "xlsx_report accepts one file path only; no multi-line args");
}

// The blank check has to come first, because front() on an empty string is undefined.
bool ValidateXlsxCreateWorkbookArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(args, error, "xlsx_create_workbook requires a JSON workbook spec in args"))
        return false;
    const std::string text = TrimWhitespace(args);
    // Looks only at the first character after trimming. This turns away arrays and plain text
    // early; the JSON itself is not parsed here.
    if (text.front() != '{')
        return Refuse(error, "xlsx_create_workbook args must be a JSON object workbook spec");
    // Measured on the trimmed text, so surrounding blanks do not count: 262144 bytes pass, 262145
    // do not.
    if (text.size() > kMaxWorkbookSpecBytes)
        return Refuse(error,
                      "xlsx_create_workbook JSON spec is larger than the 256 KB limit for a workbook spec");
    return true;
}

bool ValidatePdfExtractTextArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "pdf_extract_text requires a .pdf file path in args",
                      "pdf_extract_text accepts one file path only; no multi-line args");
}

bool ValidatePdfInspectFormArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "pdf_inspect_form requires a .pdf file path in args",
                      "pdf_inspect_form accepts one file path only; no multi-line args");
}

// Requires a non-blank first line and a non-blank rest. The rest is not checked for being JSON.
bool ValidatePdfFillFormArgs(const std::string& args, std::string& error) {
    return FirstLineThenBody(
        args, error,
        "pdf_fill_form requires a .pdf file path on the first line of args and a JSON {field: value} object "
        "on "
        "the remaining lines",
        "pdf_fill_form args must be: path/to/form.pdf on the first line, then a JSON {field: value, ...} "
        "object on the remaining lines",
        "pdf_fill_form requires a .pdf file path on the first line",
        "pdf_fill_form requires a JSON {field: value, ...} object after the path line");
}

bool ValidateDocxExtractTextArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "docx_extract_text requires a .docx file path in args",
                      "docx_extract_text accepts one file path only; no multi-line args");
}

bool ValidateDocxInspectArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "docx_inspect requires a .docx file path in args",
                      "docx_inspect accepts one file path only; no multi-line args");
}

bool ValidateZipInspectArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "zip_inspect requires a .zip file path in args",
                      "zip_inspect accepts one file path only; no multi-line args");
}

bool ValidateZipExtractArgs(const std::string& args, std::string& error) {
    return SinglePath(args, error, "zip_extract requires a .zip file path in args",
                      "zip_extract accepts one file path only; no multi-line args");
}

// Counts the entries the splitter returns, where a folder is one entry however many images it
// holds: 32 pass, 33 are refused. The limit of 8 attached images appears in the message but is not
// tested here.
bool ValidateViewImageArgs(const std::string& args, std::string& error) {
    const size_t entries = SplitImagePathArgs(args).size();
    if (entries == 0)
        return Refuse(error,
                      "view_image requires at least one image file or folder path (native: {\"paths\": "
                      "[\"Extracted/photos/a.jpg\"]})");
    if (entries > kMaxImageEntries)
        return Refuse(error, "view_image accepts at most 32 path entries per call (and attaches at most 8 "
                             "images); split the request");
    return true;
}

// Passes null for noBody, so an empty script is allowed: "a.py\n" is accepted, while "a.py"
// without a line break is refused.
bool ValidatePythonCreateScriptArgs(const std::string& args, std::string& error) {
    return FirstLineThenBody(
        args, error,
        "python_create_script requires a filename on the first line of args and script content on subsequent "
        "lines",
        "python_create_script args must be: filename.py on the first line, then Python code on subsequent "
        "lines",
        "python_create_script requires a filename on the first line", nullptr);
}

// Three steps, each with its own message: the args are not blank, they split into a script
// reference and argv tokens, and the reference passes the shared check.
bool ValidatePythonRunScriptArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(
            args, error,
            "python_run_script requires a script on args line 1: a bare .py filename (e.g. report.py), or a "
            "lane "
            "selector Scripts\\name.py (conversation scripts), Workflows\\name.py (active project), or "
            "Skills\\name.py (Coralwing Skills). Later args lines are passed as one argv token each."))
        return false;
    std::string reference;
    std::vector<std::string> tokens;
    // The tokens are needed only to satisfy the parser's signature; their content is not judged.
    ParsePythonRunScriptArgs(args, reference, tokens);
    std::string checked;
    std::string refusal;
    // The checked form of the reference is dropped here; only the verdict and the refusal text are
    // used.
    if (!CheckPythonRunScriptReference(reference, checked, refusal))
        return Refuse(error, std::move(refusal));
    return true;
}

// The line check runs before the name check so that several names on separate lines get the "one
// package name only" message instead of a complaint about the name.
bool ValidatePythonInstallPackageArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(args, error, "python_install_package requires one Python package name"))
        return false;
    if (!IsSingleLine(args))
        return Refuse(error, "python_install_package accepts one package name only; no multi-line args");
    std::string name;
    std::string refusal;
    // The normalised name is not handed back, as a validator can return only a verdict and an
    // error.
    if (!NormalizeInstallPackageName(args, name, refusal))
        return Refuse(error, std::move(refusal));
    return true;
}

bool ValidateOpenArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "open requires a path or filename in args");
}

// A path alone is enough, since the content is optional.
bool ValidateWriteArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "write requires a path on the first line of args, with optional file content on subsequent lines");
}

bool ValidateOverwriteFileArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "overwrite_file requires a path on the first line of args, with file content on subsequent lines");
}

bool ValidateWritePowerShellScriptArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error,
                               "write_powershell_script requires a .ps1 path on the first line of args, with "
                               "script content on subsequent lines");
}

bool ValidateMkdirArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "mkdir requires a directory path in args");
}

// Takes its verdict from the parser's error field, as ValidateGrepArgs does.
bool ValidateCopyArgs(const std::string& args, std::string& error) {
    CopyArgs parsed = ParseCopyArgs(args);
    if (!parsed.error.empty())
        return Refuse(error, std::move(parsed.error));
    return true;
}

// The OLD sentinel is looked for first, so args that lack both are refused for OLD. Finding a
// sentinel means only that its text occurs somewhere in args.
bool ValidateEditArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(
            args, error,
            "edit requires a path on the first line of args, then <<<OLD>>> and <<<NEW>>> blocks"))
        return false;
    if (args.find("<<<OLD>>>") == std::string::npos)
        return Refuse(error, "edit args must include a <<<OLD>>> sentinel on its own line");
    if (args.find("<<<NEW>>>") == std::string::npos)
        return Refuse(error, "edit args must include a <<<NEW>>> sentinel on its own line");
    return true;
}

bool ValidateDeleteArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "delete requires a path in args");
}

bool ValidateNotesAppendArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "notes_append requires the entry text in args");
}

// Only blank args are refused; the schedule is not parsed at this stage, so a malformed one passes
// this check.
bool ValidateReminderCreateArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(
        args, error,
        "reminder_create requires '<schedule>\\n<message>' or '<schedule> | <message>'. "
        "Schedule examples: 'in 2 hours' or 'at 2026-08-07 09:30'");
}

// Accepts only blank args, as ValidatePythonHealthArgs does.
bool ValidateReminderListArgs(const std::string& args, std::string& error) {
    if (TrimWhitespace(args).empty())
        return true;
    return Refuse(error, "reminder_list does not accept args");
}

bool ValidateReminderCancelArgs(const std::string& args, std::string& error) {
    return RequireNonEmptyArgs(args, error, "reminder_cancel requires a reminder ID such as rem_123456789_1");
}

bool ValidateWebFetchUrlArgs(const std::string& args, std::string& error) {
    if (!RequireNonEmptyArgs(args, error, "web_fetch_url requires one http:// or https:// URL"))
        return false;
    if (!IsSingleLine(args))
        return Refuse(error, "web_fetch_url accepts one URL only; no multi-line args");
    const std::string url = ToLowerAscii(TrimWhitespace(args));
    if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0)
        return Refuse(error, "web_fetch_url only supports http:// and https:// URLs");
    return true;
}
