// The edit tool's argument grammar and splice for any file and any blocks. Input: the
// file's bytes, a NUL, then the argument text (no NUL: all argument text, an empty file).
// The splice must equal a plain reference that maps the match back to the file's bytes by
// walking them and picks the break style with simple loops.
#include "fuzz_check.h"
#include "tools/files/edit_tool.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The byte offset in content of normalised character index (CRLF counting as one).
size_t ByteOfIndex(const std::string& content, size_t index) {
    size_t n = 0;
    size_t i = 0;
    while (i < content.size() && n < index) {
        i += (content[i] == '\r' && i + 1 < content.size() && content[i + 1] == '\n') ? 2 : 1;
        ++n;
    }
    return i;
}

bool CrlfAt(const std::string& content, size_t lf) {
    return lf > 0 && content[lf - 1] == '\r';
}

bool ReferenceCrlf(const std::string& content, size_t start, size_t end) {
    std::vector<size_t> inside;
    for (size_t i = start; i < end; ++i)
        if (content[i] == '\n')
            inside.push_back(i);
    if (!inside.empty()) {
        size_t crlf = 0;
        for (size_t lf : inside)
            crlf += CrlfAt(content, lf);
        return 2 * crlf >= inside.size();
    }
    for (size_t i = end; i < content.size(); ++i)
        if (content[i] == '\n')
            return CrlfAt(content, i);
    for (size_t i = start; i-- > 0;)
        if (content[i] == '\n')
            return CrlfAt(content, i);
    size_t lf = 0;
    size_t crlf = 0;
    for (size_t i = 0; i < content.size() && i < 65536; ++i)
        if (content[i] == '\n') {
            ++lf;
            crlf += CrlfAt(content, i);
        }
    return lf > 0 && 2 * crlf >= lf;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    const std::string content = nul == std::string::npos ? std::string() : input.substr(0, nul);
    const std::string args = nul == std::string::npos ? input : input.substr(nul + 1);

    const EditArgs parsed = ParseEditArgs(args);
    CHECK(parsed.ok == parsed.error.empty());
    if (!parsed.ok)
        return 0;
    CHECK(!parsed.path.empty() && !parsed.oldText.empty());
    CHECK(parsed.oldText.find('\r') == std::string::npos && parsed.newText.find('\r') == std::string::npos);

    std::vector<uint64_t> map;
    const std::string text = NormalizeCrlfWithOffsetMap(content, map);
    CHECK(map.size() == text.size() + 1 && map.back() == content.size());
    const std::string oldLf = StripCarriageReturnsBeforeLineFeeds(parsed.oldText);
    const std::string newLf = StripCarriageReturnsBeforeLineFeeds(parsed.newText);
    const size_t count = CountOccurrences(text, oldLf);
    CHECK(count <= 16 && MatchLineNumbers(text, oldLf).size() == count);
    if (count != 1)
        return 0;
    const size_t index = text.find(oldLf);
    const size_t start = size_t(map[index]);
    const size_t end = size_t(map[index + oldLf.size()]);
    CHECK(start == ByteOfIndex(content, index) && end == ByteOfIndex(content, index + oldLf.size()));
    CHECK(ShouldUseCrlf(content, start, end) == ReferenceCrlf(content, start, end));

    std::string insert;
    const bool crlf = ReferenceCrlf(content, start, end);
    for (char c : newLf) {
        if (c == '\n' && crlf)
            insert += '\r';
        insert += c;
    }
    const std::string reference = content.substr(0, start) + insert + content.substr(end);
    CHECK(SpliceEdit(content, start, end, newLf) == reference);

    size_t removed = 0;
    size_t added = 0;
    const std::string diff = BuildEditDiff(text, index, oldLf.size(), newLf, removed, added);
    CHECK(removed >= 1 && (diff.empty() || diff.back() == '\n'));
    return 0;
}
