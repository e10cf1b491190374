/*
 * Searches the captured text of a finished Python run for known failure patterns and rewrites the
 * result card to say what to do next. For a missing module the path runs from a marker search over
 * a trimmed token to a package name, and then to one of three messages, with the remote case
 * tested first. The 403 hint is separate and only appends to the error, which the missing-module
 * rewrite leaves alone, so both can act on one result. Naming created documents is a third job
 * that looks just at file names, paths and languages.
 */
#include "agent/tool_failure_hints.h"

#include "tools/process/python_args.h"
#include "tools/process/python_run_result.h"

#include <cctype>

namespace {

enum class DocumentCategory { Word, Spreadsheet, Pdf, Markdown, Text, Image, Other };

// Only A to Z change, so the bytes of non-ASCII UTF-8 characters stay intact and the locale plays
// no part.
std::string AsciiLower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The first matching test wins. "notes.txt" with language "markdown" is Markdown, because that
// test looks at the language before the text case is reached; likewise an image extension counts
// only when the language is not markdown, md or text.
DocumentCategory CategoryOf(const PresentedFile& file) {
    const std::string ext = FileExtensionOfPresentedFile(file);
    const std::string kind = AsciiLower(file.language);
    if (ext == "docx")
        return DocumentCategory::Word;
    if (ext == "xlsx" || ext == "csv")
        return DocumentCategory::Spreadsheet;
    if (ext == "pdf")
        return DocumentCategory::Pdf;
    if (ext == "md" || ext == "markdown" || kind == "markdown" || kind == "md")
        return DocumentCategory::Markdown;
    if (ext == "txt" || kind == "text")
        return DocumentCategory::Text;
    for (const char* image : {"png", "jpg", "jpeg", "webp", "gif", "bmp", "svg"})
        if (ext == image)
            return DocumentCategory::Image;
    return DocumentCategory::Other;
}

constexpr const char* kPageIcon = "\xF0\x9F\x93\x84";      // U+1F4C4
constexpr const char* kChartIcon = "\xF0\x9F\x93\x8A";     // U+1F4CA
constexpr const char* kMemoIcon = "\xF0\x9F\x93\x9D";      // U+1F4DD
constexpr const char* kPictureIcon = "\xF0\x9F\x96\xBC";   // U+1F5BC
constexpr const char* kPaperclipIcon = "\xF0\x9F\x93\x8E"; // U+1F4CE
constexpr const char* kPackageIcon = "\xF0\x9F\x93\xA6";   // U+1F4E6

// Dots and hyphens belong to a token so that "google.cloud" and "scikit-learn" stay in one piece.
// The full stop ending a sentence is therefore taken too and has to be trimmed afterwards.
bool IsTokenChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '-';
}

// A cancelled or timed-out run is left out even with a non-zero exit code, so neither hint is
// applied to a run that was stopped.
bool FailedToCompletion(const PythonRunResult& run) {
    return run.exitCode != 0 && !run.cancelled && !run.timedOut;
}

} // namespace

std::string FileExtensionOfPresentedFile(const PresentedFile& file) {
    std::string name = file.name.empty() ? file.path : file.name;
    for (char& c : name)
        if (c == '\\')
            c = '/';
    // The folder part has to go before the search for the dot: in "v1.2/readme" the last dot
    // belongs to the folder and would give "2/readme".
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    // The last dot decides, so "a.tar.gz" gives "gz"; a name ending in a dot, such as "report.",
    // has no extension.
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 == name.size())
        return std::string();
    return AsciiLower(name.substr(dot + 1));
}

std::pair<std::string, std::string> DescribeCreatedDocuments(const std::vector<PresentedFile>& files) {
    if (files.empty())
        return {};
    // Files are compared by category and not by extension: an xlsx with a csv becomes "Create
    // Spreadsheets", a docx with a pdf "Create Files".
    const DocumentCategory first = CategoryOf(files.front());
    bool same = true;
    for (const PresentedFile& file : files)
        same = same && CategoryOf(file) == first;
    if (files.size() == 1) {
        switch (first) {
        case DocumentCategory::Word:
            return {kPageIcon, "Create Word Document"};
        case DocumentCategory::Spreadsheet:
            return {kChartIcon, "Create Spreadsheet"};
        case DocumentCategory::Pdf:
            return {kPageIcon, "Create PDF"};
        case DocumentCategory::Markdown:
            return {kMemoIcon, "Create Markdown Document"};
        case DocumentCategory::Text:
            return {kPageIcon, "Create Text Document"};
        case DocumentCategory::Image:
            return {kPictureIcon, "Create Image"};
        case DocumentCategory::Other:
            return {kPaperclipIcon, "Create File"};
        }
    }
    if (same) {
        switch (first) {
        case DocumentCategory::Word:
            return {kPageIcon, "Create Word Documents"};
        case DocumentCategory::Spreadsheet:
            return {kChartIcon, "Create Spreadsheets"};
        case DocumentCategory::Pdf:
            return {kPageIcon, "Create PDFs"};
        case DocumentCategory::Markdown:
            return {kMemoIcon, "Create Markdown Documents"};
        case DocumentCategory::Text:
            return {kPageIcon, "Create Text Documents"};
        case DocumentCategory::Image:
            return {kPictureIcon, "Create Images"};
        // Several files of no known kind share a category but have no plural title of their own,
        // so they go on to the general one below.
        case DocumentCategory::Other:
            break;
        }
    }
    return {kPackageIcon, "Create Files"};
}

std::string TrimTokenPunctuation(std::string s) {
    // Underscore and hyphen are absent from the set because they can be part of a name:
    // "(my_pkg)." becomes "my_pkg".
    static const std::string kTrim = " \t\r\n\"'`.,:;()[]{}";
    const size_t first = s.find_first_not_of(kTrim);
    if (first == std::string::npos)
        return std::string();
    const size_t last = s.find_last_not_of(kTrim);
    return s.substr(first, last - first + 1);
}

bool FindTokenAfterMarker(const std::string& text, const std::string& marker, std::string& token) {
    if (marker.empty() || text.size() < marker.size())
        return false;
    // Only the first occurrence of the marker is tried, and case matters. The token is written
    // only on success, so callers can chain several searches on one variable.
    const size_t at = text.find(marker);
    if (at == std::string::npos)
        return false;
    size_t i = at + marker.size();
    // In "No module named 'yaml'" the marker ends before the blank. This loop steps over the blank
    // and the opening quote; the next one collects yaml and stops at the closing quote.
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n' ||
                               text[i] == '\'' || text[i] == '"' || text[i] == '`'))
        ++i;
    size_t end = i;
    while (end < text.size() && IsTokenChar(text[end]))
        ++end;
    if (end == i)
        return false;
    token = text.substr(i, end - i);
    return true;
}

bool ExtractMissingPythonModule(const std::string& output, const std::string& error, std::string& module,
                                std::string& package, bool& installable) {
    module.clear();
    package.clear();
    installable = false;
    // The error text goes first, so a marker there is found before the same marker in the output.
    const std::string combined = error + "\n" + output;
    const std::string lower = AsciiLower(combined);
    std::string name;
    // Searched in the original case because Python module names are case-sensitive, as with PIL;
    // the fallbacks below use the lower-cased copy.
    bool fromImport = FindTokenAfterMarker(combined, "No module named", name) ||
                      FindTokenAfterMarker(combined, "no module named", name);
    // The longer marker must come first. With the shorter one alone, "pip install --user
    // --disable-pip-version-check pypdf" would yield the option itself as the token, since hyphens
    // are token characters.
    if (!fromImport && !FindTokenAfterMarker(lower, "pip install --user --disable-pip-version-check", name) &&
        !FindTokenAfterMarker(lower, "pip install --user", name)) {
        // The phrases are matched against the lower-cased text, so new entries must be lower case
        // too. The first hit in table order wins.
        static const std::pair<const char*, const char*> kPhrases[] = {
            {"openpyxl python package is required", "openpyxl"},
            {"install pymupdf", "pymupdf"},
            {"missing pdf form dependency", "pypdf"},
            {"missing pdf text extraction dependency", "pypdf"},
            {"install pypdf", "pypdf"},
        };
        for (const auto& [phrase, fixed] : kPhrases)
            if (lower.find(phrase) != std::string::npos) {
                name = fixed;
                break;
            }
    }
    name = TrimTokenPunctuation(name);
    if (name.empty())
        return false;
    const size_t dot = name.find('.');
    // A submodule is cut to its top-level name: "yaml.loader" becomes "yaml". The google and azure
    // namespaces are shared by many packages, so "google.cloud" stays whole; the head alone would
    // not say which one is missing. Names from a pip command keep their dots.
    if (fromImport && dot != std::string::npos) {
        const std::string head = name.substr(0, dot);
        const std::string lowerHead = AsciiLower(head);
        if (lowerHead != "google" && lowerHead != "azure")
            name = TrimTokenPunctuation(head);
        if (name.empty())
            return false;
    }
    module = name;
    std::string normalised;
    std::string refusal;
    // A refused name still gets a package spelling for the message: lower case with hyphens, so
    // "My_Lib!" style names are shown without being offered for installation.
    installable = NormalizeInstallPackageName(name, normalised, refusal);
    if (installable) {
        package = normalised;
    } else {
        package = AsciiLower(name);
        for (char& c : package)
            if (c == '_')
                c = '-';
    }
    return true;
}

bool IsRemotePythonTraceback(const std::string& text) {
    const std::string lower = AsciiLower(text);
    if (lower.find("\"remote_exit_code\"") != std::string::npos ||
        lower.find("remote command finished on ") != std::string::npos)
        return true;
    // Local frames name POSIX paths here, so only a frame on a drive path is foreign.
    static const std::string kFrame = "File \"";
    // Each frame is examined until one matches, since a relayed trace may come after local frames.
    // In File "C:\job\x.py" the letter, colon and separator match; File "/home/x.py" fails at the
    // first character. The p + 2 bound keeps the three reads inside a text that was cut short.
    for (size_t at = text.find(kFrame); at != std::string::npos; at = text.find(kFrame, at + 1)) {
        const size_t p = at + kFrame.size();
        if (p + 2 < text.size() && std::isalpha(static_cast<unsigned char>(text[p])) && text[p + 1] == ':' &&
            (text[p + 2] == '\\' || text[p + 2] == '/'))
            return true;
    }
    return false;
}

void ApplyPythonFailureHints(ToolResult& result, const PythonRunResult& run) {
    if (!FailedToCompletion(run))
        return;
    std::string module;
    std::string package;
    bool installable = false;
    if (!ExtractMissingPythonModule(run.stdoutText, run.stderrText, module, package, installable))
        return;
    result.icon = kPackageIcon;
    // When the package name was refused it is only an inference, so the module name from the
    // failure is shown.
    const std::string shown = installable ? package : module;
    // Kept before the branches overwrite the output, and appended at the end so that what the
    // script printed is not lost.
    const std::string oldOutput = result.output;
    // Must be tested before installable: a package that could be installed here does not help when
    // the import failed on another machine.
    if (IsRemotePythonTraceback(run.stdoutText + "\n" + run.stderrText)) {
        result.title = "Missing Remote Python Package";
        result.output =
            "The failed run reports `" + shown +
            "` missing \xE2\x80\x94 but the traceback comes from a REMOTE machine whose output was "
            "relayed through this script, not from this computer's Python.\n\n"
            "Do NOT use `python_install_package` \xE2\x80\x94 it installs locally and cannot fix the "
            "remote host. Install the package on the remote machine through the same channel that "
            "ran this command (for example `python -m pip install " +
            shown + "` via the remote helper), then retry the failed step once.";
    } else if (installable) {
        result.title = "Missing Python Package";
        result.output = "Python needs the package `" + package +
                        "` before this step can continue.\n\n"
                        "Suggested next step for Coralwing: use `python_install_package " +
                        package +
                        "`, then retry the failed step once.\n\n"
                        "No package was installed yet. The user will see an approval card with the exact "
                        "package name before pip runs.";
    } else {
        result.title = "Unsupported Python Package";
        result.output =
            "Python tried to import `" + module + "`, but the inferred package name `" + package +
            "` is not a simple PyPI name Coralwing can install through python_install_package.\n\n"
            "The script may need to be rewritten using the standard library, or the user can "
            "install the dependency manually.";
    }
    if (!oldOutput.empty())
        result.output += "\n\nOriginal stdout:\n" + oldOutput;
    // The messages mark names with backticks, so the output has to be labelled as Markdown
    // whatever it was before.
    result.outputLanguage = "markdown";
}

void ApplyHttp403Hint(ToolResult& result, const PythonRunResult& run) {
    // urllib words this failure as "HTTP Error 403: Forbidden"; asking for both strings leaves out
    // errors that do not mention urllib.
    if (!FailedToCompletion(run) || run.stderrText.find("HTTP Error 403") == std::string::npos ||
        run.stderrText.find("urllib") == std::string::npos)
        return;
    // Together with the hint's own leading newline this leaves one blank line: an error "x" and an
    // error "x\n" both continue as "x\n\nHint".
    if (!result.error.empty() && result.error.back() != '\n')
        result.error += '\n';
    result.error +=
        "\nHint: HTTP 403 from urllib usually means the site's bot protection (Cloudflare and similar) "
        "refuses "
        "Python's default User-Agent; retrying the same request will fail the same way. To read or hash a "
        "public URL, use web_fetch_url: it saves the exact response bytes and states their size and SHA-256. "
        "If a script must fetch, send an explicit User-Agent header, e.g. urllib.request.Request(url, "
        "headers={'User-Agent': 'Mozilla/5.0'}).";
}
