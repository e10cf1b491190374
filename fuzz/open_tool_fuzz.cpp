// The open tool's name handling on arbitrary arguments: the listing-line matcher agrees with
// the regular expressions it stands for (run here on short lines only: std::regex recurses
// once per character), and the fuzzy-name helpers and a whole open run (in a throwaway
// folder, with no launcher on PATH) never crash.
//   cw_fuzz_open_tool -max_total_time=600 -timeout=5 <fresh folder> fuzz/open_tool_corpus
#include "fuzz_check.h"
#include "tools/files/open_tool.h"
#include "tools/tool_paths.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <unistd.h>

namespace {

std::string g_folder;

std::string TrimEnds(const std::string& text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The listing-line rule as regular expressions (Mode optional, on Linux with User and
// Group; LastWriteTime, Length, Name; an optional folder before them).
std::string ByRegex(const std::string& text) {
    const std::string s = TrimEnds(TrimAndUnquotePath(text));
    if (s.empty())
        return s;
    static const std::string kColumns =
        R"((?:[A-Za-z\-]{5,}\s+(?:[^\s/]+\s+[^\s/]+\s+)?)?\d{1,2}/\d{1,2}/\d{2,4}\s+\d{1,2}:\d{2}(?::\d{2})?\s*(?:AM|PM|am|pm)?\s+\d+\s+(.+?)\s*$)";
    static const std::regex kWithFolder(R"(^\s*((?:[A-Za-z]:[\\/]|/).*?[\\/])\s*)" + kColumns);
    static const std::regex kPlain(R"(^\s*)" + kColumns);
    std::smatch m;
    if (std::regex_match(s, m, kWithFolder))
        return TrimEnds(m[1].str() + m[2].str());
    if (std::regex_match(s, m, kPlain))
        return TrimEnds(m[1].str());
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/cw-fuzz-open-XXXXXX";
    if (!::mkdtemp(folder.data()))
        std::abort();
    g_folder = folder;
    std::filesystem::create_directories(g_folder + "/Music");
    std::filesystem::create_directories(g_folder + "/bin");
    ::setenv("PATH", (g_folder + "/bin").c_str(), 1); // nothing to launch
    for (const char* home : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"})
        ::setenv(home, g_folder.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string name = ExtractListingLineName(text);
    if (size <= 256)
        CHECK(name == ByRegex(text));
    (void)ParentPathPart(text);
    (void)LeafPathPart(text);
    (void)IsDriveRootPath(text);
    (void)BuildNameWildcard(text);
    (void)RankFuzzyMatches(text, {"Help.mp3", "help (live).mp3", text});
    // A whole run below the throwaway folder; absolute names there stay read-only.
    if (text.find('/') == std::string::npos && text.find('\\') == std::string::npos) {
        ToolContext context;
        context.cwd = g_folder;
        (void)RunOpenTool(text, context,
                          {ListingSnapshot{g_folder + "/Music", {"Help.mp3", "Yesterday.mp3"}}});
    }
    return 0;
}
