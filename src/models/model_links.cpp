/*
 * Turns a pasted link into a download address and file name, and decides where in the models
 * folder that file goes. ParseModelLink rejects step by step, each refusal carrying a text for the
 * user, and rewrites model hub page links into direct file links. ChooseModelDestination then
 * picks a folder that holds no main model yet, treating companion files (names with "mmproj" or
 * "draft") as no obstacle. The disk helpers take error codes from the file system calls and treat
 * a failure as an ordinary answer. Nothing here creates a folder or reserves a name, so a chosen
 * destination reflects the disk at that moment.
 */
#include "models/model_links.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "connections/service_hosts.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

constexpr const char* kModelPageMessage =
    "That's a model page, not a file. On Hugging Face open \"Files and versions\", click the .gguf file you "
    "want, and copy that link.";

// Besides white space, this covers the quotes and angle brackets that often surround a link copied
// from text.
bool IsTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>';
}

bool UsableFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    // The unsigned type matters: as signed char, UTF-8 bytes above 127 would be negative and count
    // as control characters.
    for (unsigned char c : name) {
        if (c < 32)
            return false;
        switch (c) {
        case '"':
        case '*':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '\\':
        case '|':
            return false;
        default:
            break;
        }
    }
    // Windows drops a trailing dot or space, so the file on disk would get another name than the
    // one asked for.
    return name.back() != '.' && name.back() != ' ';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A folder the new model may go into: missing, unreadable, or holding no main model yet.
bool FolderTakesNewModel(const fs::path& candidate) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(candidate, ec);
    // The link itself is examined, not its target, so a dangling link counts as present and is
    // then turned down as not being a directory.
    if (ec || !fs::exists(st))
        return true;
    if (!fs::is_directory(fs::status(candidate, ec)))
        return false; // a plain file is in the way
    fs::directory_iterator it(candidate, ec);
    if (ec)
        return true;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        // A folder with just an "mmproj" file stays open to the main model; one main .gguf closes
        // it.
        if (EndsWithAsciiNoCase(name, ".gguf") && !IsCompanionModelFile(name))
            return false;
    }
    return true;
}

bool IsRegularFile(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

} // namespace

// The comparison is exact, so host must come in lower case and without a port, as ParseModelLink
// passes it.
bool IsModelHubHost(const std::string& host) {
    const ServiceHosts hosts = GetServiceHosts();
    return host == hosts.model_hub_host || host == hosts.model_hub_www_host ||
           host == hosts.model_hub_short_host;
}

ParsedModelLink ParseModelLink(const std::string& pastedText) {
    ParsedModelLink result;
    // Used before url and fileName are filled in, so a refused result carries neither.
    auto refuse = [&](std::string message) {
        result.error = std::move(message);
        return result;
    };

    size_t begin = 0, end = pastedText.size();
    while (begin < end && IsTrimmed(pastedText[begin]))
        ++begin;
    while (end > begin && IsTrimmed(pastedText[end - 1]))
        --end;
    std::string text = pastedText.substr(begin, end - begin);
    if (text.empty())
        return refuse("Paste a link to a .gguf file first.");
    // A fragment is for the browser and is not sent to a server; cutting it first keeps it out of
    // the file name and the query.
    if (const size_t hash = text.find('#'); hash != std::string::npos)
        text.erase(hash);

    // The lower-case copy serves the scheme tests alone; text keeps its case because paths can be
    // case-sensitive.
    const std::string lower = ToLowerAscii(text);
    if (lower.rfind("http://", 0) == 0)
        return refuse("Use an https:// link. Plain http downloads are not allowed.");
    if (lower.rfind("https://", 0) != 0)
        return refuse("That doesn't look like a web link. It should start with https://");

    const std::string rest = text.substr(8);
    const size_t cut = rest.find_first_of("/?");
    const std::string authority = rest.substr(0, cut);
    std::string path, query;
    if (cut != std::string::npos) {
        if (rest[cut] == '/') {
            const size_t q = rest.find('?', cut);
            path = rest.substr(cut, q == std::string::npos ? std::string::npos : q - cut);
            if (q != std::string::npos)
                query = rest.substr(q);
        } else {
            // With no slash before the "?", path stays empty and the link is refused further down.
            query = rest.substr(cut);
        }
    }

    // The port is dropped for the host comparison but stays in authority for the final address.
    const std::string host = ToLowerAscii(authority.substr(0, authority.find(':')));
    // Text before an "@" is user information, not the website, so host would hold the wrong name.
    if (host.empty() || authority.find('@') != std::string::npos)
        return refuse("That link has no valid website name in it.");

    if (IsModelHubHost(host)) {
        // "/" owner "/" repo "/" kind "/" revision "/" file
        size_t slash[5] = {0, 0, 0, 0, 0};
        // Records the first five slashes. In "/org/repo/blob/main/sub/m.gguf" they are at 0, 4, 9,
        // 14 and 19, which gives parts "org", "repo", "blob" and "main" and the file "sub/m.gguf".
        // Fewer than five means the link is no file link.
        bool shaped = !path.empty() && path[0] == '/';
        for (int i = 1; shaped && i < 5; ++i) {
            slash[i] = path.find('/', slash[i - 1] + 1);
            shaped = slash[i] != std::string::npos;
        }
        // Valid for i from 0 to 3 and only when shaped is true, as it needs the slash on both
        // sides.
        auto part = [&](int i) { return path.substr(slash[i] + 1, slash[i + 1] - slash[i] - 1); };
        std::string kind, file;
        if (shaped) {
            kind = part(2);
            file = path.substr(slash[4] + 1);
        }
        if (!shaped || (kind != "blob" && kind != "resolve") || file.empty())
            return refuse(kModelPageMessage);
        // On the hub "blob" is the page about a file, while "resolve" delivers its bytes; both
        // forms end up as "resolve".
        path = "/" + part(0) + "/" + part(1) + "/resolve/" + part(3) + "/" + file;
    }

    const size_t lastSlash = path.rfind('/');
    // Only the name is decoded; the address keeps its escapes. "my%20model.gguf" is saved as "my
    // model.gguf".
    const std::string fileName =
        lastSlash == std::string::npos ? std::string() : PercentDecode(path.substr(lastSlash + 1));
    const std::string lowerName = ToLowerAscii(fileName);
    if (!EndsWithAsciiNoCase(lowerName, ".gguf"))
        return refuse("That link isn't a .gguf file. Coralwing can only download GGUF model files.");
    if (IsSplitGgufName(lowerName))
        return refuse(
            "This model is split into several files (" + fileName +
            "). Split models aren't supported here yet. Pick a single-file .gguf, or download every part "
            "in your browser and put them in the models folder.");
    // Must test the decoded name: "a%2Fb.gguf" turns into "a/b.gguf", whose slash would otherwise
    // lead into another folder once the name is joined to a path.
    if (!UsableFileName(fileName))
        return refuse("The file name in that link can't be used on Windows.");

    result.ok = true;
    result.url = "https://" + authority + path + query;
    result.fileName = fileName;
    return result;
}

// Expects lower-case input. The last 15 characters of the stem must look like "-00001-of-00003": a
// dash, five digits, "-of-" at offset 6, five digits from offset 10.
bool IsSplitGgufName(const std::string& lowerName) {
    const std::string suffix = ".gguf";
    if (lowerName.size() < suffix.size() ||
        lowerName.compare(lowerName.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const std::string stem = lowerName.substr(0, lowerName.size() - suffix.size());
    if (stem.size() < 15)
        return false;
    const std::string tail = stem.substr(stem.size() - 15);
    if (tail[0] != '-' || tail.compare(6, 4, "-of-") != 0)
        return false;
    for (int i : {1, 2, 3, 4, 5, 10, 11, 12, 13, 14})
        if (!IsDigit(tail[size_t(i)]))
            return false;
    return true;
}

bool IsCompanionModelFile(const std::string& fileName) {
    const std::string lower = ToLowerAscii(fileName);
    return lower.find("mmproj") != std::string::npos || lower.find("draft") != std::string::npos;
}

// "m.gguf" gives "m", and with number 2 "m (2)". Dots and spaces are trimmed after the extension
// goes, since Windows would drop them from a folder name; a name with nothing left becomes
// "model".
std::string ModelFolderName(const std::string& fileName, int number) {
    std::string name = fileName;
    if (EndsWithAsciiNoCase(name, ".gguf"))
        name.resize(name.size() - 5);
    while (!name.empty() && (name.back() == '.' || name.back() == ' '))
        name.pop_back();
    if (name.empty())
        name = "model";
    if (number > 1)
        name += " (" + std::to_string(number) + ")";
    return name;
}

std::string FormatModelSize(uint64_t bytes) {
    static const char* const kUnits[] = {"B", "KB", "MB", "GB", "TB"};
    double value = double(bytes);
    size_t unit = 0;
    // The bound on unit stops at TB, so larger values just grow: 1536 gives "1.5 KB", 1023 gives
    // "1023 B".
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

// The folder itself wins over its subfolders, which are searched one level deep. If several hold
// the file, the first one listed is returned, in no guaranteed order. An unreadable folder gives
// the same empty answer as no match.
std::string FindExistingModelFile(const std::string& folder, const std::string& fileName,
                                  bool searchSubfolders) {
    if (folder.empty() || fileName.empty())
        return {};
    const std::string direct = JoinPath(folder, fileName);
    if (IsRegularFile(direct))
        return direct;
    if (!searchSubfolders)
        return {};
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        std::error_code typeError;
        // An entry whose type can't be read is skipped and the search goes on.
        if (!it->is_directory(typeError))
            continue;
        const std::string inside = JoinPath(it->path().string(), fileName);
        if (IsRegularFile(inside))
            return inside;
    }
    return {};
}

// With a folder override, or for a companion file, the file goes straight into modelsFolder.
// Otherwise, if "m" already holds a main model, "m.gguf" goes to "m (2)/m.gguf", and so on up to
// 99; after that modelsFolder itself is used.
std::string ChooseModelDestination(const std::string& modelsFolder, const std::string& fileName) {
    if (!ReadModelsFolderOverride().empty() || IsCompanionModelFile(fileName))
        return JoinPath(modelsFolder, fileName);
    for (int number = 1; number <= 99; ++number) {
        const std::string candidate = JoinPath(modelsFolder, ModelFolderName(fileName, number));
        if (FolderTakesNewModel(candidate))
            return JoinPath(candidate, fileName);
    }
    return JoinPath(modelsFolder, fileName);
}

void RemoveFolderIfEmpty(const std::string& folder) {
    if (folder.empty())
        return;
    std::error_code ec;
    // The status is taken without following links, so a link to a folder is left alone.
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return;
    fs::directory_iterator it(folder, ec);
    if (ec || it != fs::directory_iterator())
        return;
    // Removes a single empty directory, not a tree: if a file appears after the check above, the
    // call fails and the file stays.
    fs::remove(folder, ec);
}
