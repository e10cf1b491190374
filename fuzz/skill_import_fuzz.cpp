// Feeds arbitrary bytes to the archive entry name check and, written to a file, to the Skill
// archive import. Neither may crash; a refused archive leaves nothing in the temporary folder,
// an accepted one leaves only its staging folder, holding no link and nothing named unsafely.
#include "projects/project_manager.h"
#include "projects/skill_transfer.h"

#include <wx/init.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string g_base;    // removed at exit
std::string g_tmp;     // the private temporary folder the staging folders go to
std::string g_archive; // where each input is written

bool Empty(const std::string& folder) {
    std::error_code ec;
    return fs::is_empty(folder, ec) && !ec;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    wxInitialize();
    std::string base = fs::temp_directory_path().string() + "/cw-fuzz-skill-XXXXXX";
    if (!mkdtemp(base.data()))
        std::abort();
    g_base = base;
    std::atexit([] {
        std::error_code ec;
        fs::remove_all(g_base, ec);
    });
    g_tmp = base + "/tmp";
    g_archive = base + "/input.zip";
    fs::create_directory(g_tmp);
    setenv("TMPDIR", g_tmp.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string relative;
    if (NormalizeZipEntryName(bytes, relative)) {
        if (relative.empty() || relative.find_first_of(":\\") != std::string::npos)
            std::abort();
        size_t start = 0;
        for (;;) { // every segment is a plain name
            const size_t slash = relative.find('/', start);
            const std::string segment =
                relative.substr(start, slash == std::string::npos ? slash : slash - start);
            if (segment.empty() || segment == "." || segment == "..")
                std::abort();
            if (slash == std::string::npos)
                break;
            start = slash + 1;
        }
    }
    {
        std::ofstream out(g_archive, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    std::string staging, folder, error;
    if (!ProjectManager::ImportSkillZip(g_archive, staging, folder, error)) {
        if (error.empty() || !staging.empty() || !Empty(g_tmp))
            std::abort();
        return 0;
    }
    if (staging.empty() || folder.compare(0, staging.size(), staging) != 0)
        std::abort();
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(g_tmp, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_symlink() || it->path().string().compare(0, staging.size(), staging) != 0)
            std::abort();
    }
    RemoveSkillImportStagingFolder(staging);
    if (!Empty(g_tmp))
        std::abort();
    return 0;
}
