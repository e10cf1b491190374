#include "tools/process/helper_scripts.h"

#include "app/app_folders.h"
#include "app/sha256.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "resources/embedded_resources.h"
#include "tools/process/workspace_paths.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string_view>

#include <sys/stat.h>

namespace {

const char* const kHelperNames[] = {
    "python_health",     "csv_inspect",  "csv_report",       "csv_to_xlsx",      "xlsx_create_workbook",
    "xlsx_inspect",      "xlsx_report",  "pdf_extract_text", "pdf_inspect_form", "pdf_fill_form",
    "docx_extract_text", "docx_inspect", "zip_inspect",      "zip_extract"};

// The module the scripts share (cw_helper.py beside them), and the statements by which a script
// imports it.
const char kSharedModule[] = "cw_helper";
const char* const kSharedModuleImports[] = {"from cw_helper import", "import cw_helper"};

const size_t kWriteChunk = 1048576;

std::atomic<uint32_t>& TempCounter() {
    static std::atomic<uint32_t> counter{0};
    return counter;
}

// Installs are serialised process-wide: two windows installing one script write it once.
std::mutex& InstallMutex() {
    static std::mutex mutex;
    return mutex;
}

// SHA-256 of each built-in script, by its bytes' address, computed once.
std::string DigestOf(const unsigned char* data, size_t size) {
    static std::map<std::pair<const unsigned char*, size_t>, std::string> digests;
    auto& digest = digests[{data, size}];
    if (digest.empty()) {
        Sha256 sha;
        sha.Update(data, size);
        digest = sha.FinishHex();
    }
    return digest;
}

// The file at path is a regular file (not a link) holding exactly these bytes.
bool FileMatches(const std::string& path, size_t size, const std::string& digest) {
    uint64_t fileSize = 0;
    if (!cw_platform::FileSize(path, fileSize) || fileSize != size)
        return false;
    int error = 0;
    const int fd = cw_platform::OpenFileForReading(path, error);
    if (fd < 0)
        return false;
    Sha256 sha;
    std::string buffer(65536, '\0');
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        size_t got = 0;
        if (!cw_platform::ReadSome(fd, buffer.data(), buffer.size(), got, error)) {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        total += got;
        sha.Update(buffer.data(), got);
    }
    cw_platform::CloseFile(fd, error);
    return ok && total == size && sha.FinishHex() == digest;
}

// A line of the script begins with one of the shared module's import statements.
bool ImportsSharedModule(const unsigned char* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string_view statement : kSharedModuleImports)
        for (size_t at = text.find(statement); at != std::string_view::npos;
             at = text.find(statement, at + 1))
            if (at == 0 || text[at - 1] == '\n')
                return true;
    return false;
}

} // namespace

bool IsBuiltinHelperName(const std::string& name) {
    for (const char* helper : kHelperNames)
        if (name == helper)
            return true;
    return false;
}

bool LoadEmbeddedPythonScript(const std::string& name, const unsigned char*& data, size_t& size,
                              std::string& error) {
    data = nullptr;
    size = 0;
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    const unsigned char* found = nullptr;
    size_t foundSize = 0;
    if (!FindEmbeddedResource(upper, found, foundSize)) {
        error = "Built-in Python script '" + name + "' is missing from Coralwing (resource " + upper +
                " not found). Rebuild Coralwing with its resources.";
        return false;
    }
    if (!found || foundSize == 0) {
        error = "Built-in Python script '" + name + "' could not be loaded from Coralwing (resource " +
                upper + " is empty or unreadable).";
        return false;
    }
    data = found;
    size = foundSize;
    return true;
}

std::string GetPythonHelpersFolder() {
    return JoinPath(JoinPath(GetUserRoot(), "System"), "PythonHelpers");
}

bool InstallHelperScript(const std::string& name, const unsigned char* data, size_t size,
                         std::string& scriptPath, std::string& error) {
    const std::string path = JoinPath(GetPythonHelpersFolder(), name + ".py");
    scriptPath = path;
    std::lock_guard<std::mutex> lock(InstallMutex());
    if (FileMatches(path, size, DigestOf(data, size)))
        return true;
    CreateAppFolder(GetPythonHelpersFolder());
    return InstallFileAtomically(path, data, size, error);
}

bool EnsureHelperScript(const std::string& toolName, std::string& scriptPath, std::string& error) {
    const unsigned char* data = nullptr;
    size_t size = 0;
    if (!LoadEmbeddedPythonScript(toolName, data, size, error))
        return false;
    if (ImportsSharedModule(data, size)) {
        // Checked like the script itself: an edited module would run inside every helper.
        const unsigned char* module = nullptr;
        size_t moduleSize = 0;
        std::string modulePath;
        if (!LoadEmbeddedPythonScript(kSharedModule, module, moduleSize, error) ||
            !InstallHelperScript(kSharedModule, module, moduleSize, modulePath, error))
            return false;
    }
    return InstallHelperScript(toolName, data, size, scriptPath, error);
}

bool InstallFileAtomically(const std::string& target, const unsigned char* data, size_t size,
                           std::string& error) {
    std::string temp;
    int fd = -1;
    if (!CreateUniqueTempFile(target, ".tmp", "atomic write", temp, fd, error))
        return false;
    int code = 0;
    bool ok = true;
    for (size_t done = 0; done < size;) {
        const size_t chunk = size - done < kWriteChunk ? size - done : kWriteChunk;
        if (!cw_platform::WriteAll(fd, data + done, chunk, code)) {
            error = "Failed while writing temporary file for: " + target + ", error=" + std::to_string(code);
            ok = false;
            break;
        }
        done += chunk;
    }
    if (ok && !cw_platform::SyncFile(fd, code)) {
        error = "Failed to flush temporary file for: " + target + ", error=" + std::to_string(code);
        ok = false;
    }
    int closeError = 0;
    if (!cw_platform::CloseFile(fd, closeError) && ok) {
        error =
            "Failed while writing temporary file for: " + target + ", error=" + std::to_string(closeError);
        ok = false;
    }
    if (!ok) {
        cw_platform::RemoveFile(temp);
        return false;
    }
    if (!cw_platform::ReplaceFile(temp, target, true, code)) {
        cw_platform::RemoveFile(temp);
        error = "Could not install file atomically: " + target + ", error=" + std::to_string(code);
        return false;
    }
    return true;
}

bool CreateUniqueTempFile(const std::string& target, const std::string& suffix, const std::string& label,
                          std::string& tempPath, int& fd, std::string& error) {
    tempPath.clear();
    fd = -1;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate = MakeUniqueTempPath(target, suffix);
        if (candidate.empty()) {
            error = "Could not allocate temporary path for " + label + ": " + target;
            return false;
        }
        int code = 0;
        const int created = cw_platform::CreateExclusiveFile(candidate, 0666, code);
        if (created >= 0) {
            tempPath = candidate;
            fd = created;
            return true;
        }
        if (code != EEXIST) {
            error = "Could not create temporary file for " + label + ": " + target +
                    ", error=" + std::to_string(code);
            return false;
        }
    }
    error = "Could not create a unique temporary file for " + label + " after multiple attempts: " + target;
    return false;
}

std::string MakeUniqueTempPath(const std::string& target, const std::string& suffix) {
    const std::string folder = ParentFolderPath(target);
    const std::string leaf = LastPathComponent(target);
    if (folder.empty() || leaf.empty())
        return {};
    for (int i = 0; i < 100; ++i) {
        const uint32_t n = TempCounter().fetch_add(1) + 1;
        const std::string candidate = JoinPath(
            folder, leaf + ".tmp." + std::to_string(cw_platform::ProcessId()) + "." +
                        std::to_string(cw_platform::MonotonicMillis()) + "." + std::to_string(n) + suffix);
        struct stat st {};
        if (::lstat(candidate.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            return candidate;
    }
    return {};
}
