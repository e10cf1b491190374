#include "tools/process/python_args.h"

#include "app/text_utils.h"
#include "tools/arg_lines.h"

#include <algorithm>
#include <utility>

namespace {

bool HasSeparatorOrColon(const std::string& text) {
    return text.find_first_of("\\/:") != std::string::npos;
}

// The extension from the last ".", lower-cased; "" without a dot.
std::string LowerExtension(const std::string& text) {
    const size_t dot = text.rfind('.');
    return dot == std::string::npos ? std::string() : ToLowerAscii(text.substr(dot));
}

// Package names are compared lower-cased: a-z and 0-9 only.
bool IsLowerAsciiAlnum(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

} // namespace

void ParsePythonRunScriptArgs(const std::string& args, std::string& reference,
                              std::vector<std::string>& tokens) {
    reference.clear();
    tokens.clear();
    const size_t brk = args.find_first_of("\r\n");
    if (brk != std::string::npos) {
        reference = TrimWhitespace(args.substr(0, brk));
        const size_t rest = args.find_first_not_of("\r\n", brk);
        if (rest != std::string::npos)
            tokens = SplitNonBlankLines(args.substr(rest));
        return;
    }
    const std::string line = TrimWhitespace(args);
    if (line.empty())
        return;
    const std::string lower = ToLowerAscii(line);
    for (size_t hit = lower.find(".py"); hit != std::string::npos; hit = lower.find(".py", hit + 1)) {
        const size_t after = hit + 3;
        if (after == line.size() || line[after] == ' ' || line[after] == '\t') {
            reference = TrimWhitespace(line.substr(0, after));
            std::string rest = TrimWhitespace(line.substr(after));
            if (!rest.empty())
                tokens.push_back(std::move(rest));
            return;
        }
    }
    reference = line;
}

bool CheckPythonRunScriptReference(const std::string& reference, std::string& checked, std::string& error) {
    std::string ref = TrimWhitespace(reference);
    if (ref.empty()) {
        error = "python_run_script requires a script filename or script path.";
        return false;
    }
    std::replace(ref.begin(), ref.end(), '/', '\\');
    const std::string lower = ToLowerAscii(ref);
    size_t prefix = 0;
    if (lower.rfind("workflows\\", 0) == 0)
        prefix = 10;
    else if (lower.rfind("project\\workflows\\", 0) == 0)
        prefix = 18;
    if (prefix) {
        std::string rest = TrimWhitespace(ref.substr(prefix));
        if (rest.empty()) {
            error = "python_run_script Workflows\\... path must include a script filename.";
            return false;
        }
        if (HasSeparatorOrColon(rest)) {
            error =
                "python_run_script Workflows\\... takes one filename (Workflows\\<script>.py) \xE2\x80\x94 "
                "project workflow scripts are not nested. For a script elsewhere on disk, pass its "
                "absolute path.";
            return false;
        }
        if (rest.find('.') != std::string::npos) {
            if (LowerExtension(rest) != ".py") {
                error = "python_run_script Workflows\\... paths must point to a .py file.";
                return false;
            }
        } else {
            rest += ".py";
        }
        ref = ref.substr(0, prefix) + rest;
    }
    if (ref.find('.') != std::string::npos) {
        if (LowerExtension(ref) != ".py") {
            error = "python_run_script only runs .py files from the conversation Scripts folder, the active "
                    "project Workflows folder, or the Coralwing Skills folder.";
            return false;
        }
    } else if (HasSeparatorOrColon(ref)) {
        error = "python_run_script path arguments must point to a .py file.";
        return false;
    } else {
        ref += ".py";
    }
    const size_t sep = ref.find_last_of("\\/");
    const std::string fileName = sep == std::string::npos ? ref : ref.substr(sep + 1);
    if (fileName.empty() || MakeSafeFileName(fileName, "") != fileName) {
        error = HasSeparatorOrColon(ref) ? "Unsafe Python script filename in path: " + QuotedInput(fileName)
                                         : "Unsafe Python script filename: " + QuotedInput(ref);
        return false;
    }
    checked = ref;
    return true;
}

bool IsBuiltinHelperScript(const std::string& fileName) {
    static const char* const kReserved[] = {
        "python_health.py",        "csv_inspect.py",   "csv_report.py",        "csv_to_xlsx.py",
        "xlsx_create_workbook.py", "xlsx_inspect.py",  "xlsx_report.py",       "pdf_extract_text.py",
        "pdf_inspect_form.py",     "pdf_fill_form.py", "docx_extract_text.py", "docx_inspect.py"};
    const std::string lower = ToLowerAscii(fileName);
    for (const char* name : kReserved)
        if (lower == name)
            return true;
    return false;
}

bool IsRequirementsFileName(const std::string& name) {
    if (name == "requirements.txt")
        return true;
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".txt") != 0)
        return false;
    return name.rfind("requirements-", 0) == 0 || name.rfind("requirements.", 0) == 0 ||
           name.find("-requirements") != std::string::npos || name.find(".requirements") != std::string::npos;
}

bool NormalizeInstallPackageName(const std::string& text, std::string& name, std::string& error) {
    static const char kTrim[] = " \t\r\n\"'";
    const size_t first = text.find_first_not_of(kTrim);
    std::string n = first == std::string::npos ? std::string()
                                               : text.substr(first, text.find_last_not_of(kTrim) - first + 1);
    n = ToLowerAscii(n);
    std::replace(n.begin(), n.end(), '_', '-');
    static const std::pair<const char*, const char*> kAliases[] = {
        {"docx", "python-docx"},   {"fitz", "pymupdf"}, {"pil", "pillow"},        {"pptx", "python-pptx"},
        {"bs4", "beautifulsoup4"}, {"yaml", "pyyaml"},  {"cv2", "opencv-python"}, {"sklearn", "scikit-learn"},
    };
    for (const auto& [from, to] : kAliases) {
        if (n == from) {
            n = to;
            break;
        }
    }
    if (n.empty()) {
        error = "python_install_package requires one package name.";
        return false;
    }
    for (char c : n) {
        if (!IsLowerAsciiAlnum(c) && c != '-' && c != '.') {
            error = "python_install_package accepts one simple package name only; no versions, paths, URLs, "
                    "extras, pip flags, or requirements files.";
            return false;
        }
    }
    if (n.front() == '-' || IsRequirementsFileName(n)) {
        error = "python_install_package does not accept pip flags or requirements files.";
        return false;
    }
    if (!IsLowerAsciiAlnum(n.front())) {
        error = "python_install_package package names must start with a letter or digit.";
        return false;
    }
    if (!IsLowerAsciiAlnum(n.back())) {
        error = "python_install_package package names must end with a letter or digit.";
        return false;
    }
    name = n;
    error.clear();
    return true;
}

std::string PyCodeToSend(const std::string& args) {
    const size_t first = args.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const size_t lineBreak = args.find_last_of("\r\n", first);
    const size_t begin = lineBreak == std::string::npos ? 0 : lineBreak + 1;
    const size_t last = args.find_last_not_of(" \t\r\n");
    return args.substr(begin, last + 1 - begin);
}

bool ValidatePyArgs(const std::string& args, std::string& error) {
    const std::string code = PyCodeToSend(args);
    if (code.empty()) {
        error = "py requires Python source code as its argument.";
        return false;
    }
    if (code.size() > kMaxPyCodeBytes) {
        error =
            "py code is too large (" + std::to_string(code.size()) + " bytes; limit " +
            std::to_string(kMaxPyCodeBytes) +
            "). Write it to a script with python_create_script and run it with python_run_script instead.";
        return false;
    }
    return true;
}

std::string PyCommandEcho(const std::string& code) {
    const size_t lf = code.find('\n');
    std::string first = lf == std::string::npos ? code : code.substr(0, lf);
    if (first.size() > 120) {
        size_t n = 120;
        while (n > 0 && (static_cast<unsigned char>(first[n]) & 0xC0) == 0x80)
            --n;
        first.resize(n);
    }
    std::string echo = "/py " + first;
    if (lf != std::string::npos)
        echo += " ...";
    return echo;
}
