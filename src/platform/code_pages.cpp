/*
 * Converts text in a numbered code page to UTF-8 through iconv. The number is looked up in a fixed
 * table, and a conversion descriptor then lives for the length of one call. Bytes that iconv
 * rejects are replaced one at a time, so damaged input still converts; false is left for an
 * unknown code page, an unavailable converter or another iconv error.
 */
#include "platform/code_pages.h"

#include <cerrno>
#include <iconv.h>

namespace cw_platform {

namespace {

struct CodePageName {
    uint32_t codePage;
    const char* iconvName;
};

constexpr CodePageName kCodePages[] = {
    {65001, "UTF-8"},       {20127, "ASCII"},       {1250, "CP1250"},        {1251, "CP1251"},
    {1252, "CP1252"},       {1253, "CP1253"},       {1254, "CP1254"},        {1255, "CP1255"},
    {1256, "CP1256"},       {1257, "CP1257"},       {1258, "CP1258"},        {28591, "ISO-8859-1"},
    {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},   {28595, "ISO-8859-5"},
    {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},   {28599, "ISO-8859-9"},
    {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {932, "CP932"},          {51932, "EUC-JP"},
    {54936, "GB18030"},     {950, "CP950"},         {949, "CP949"},          {20866, "KOI8-R"},
    {21866, "KOI8-U"},
};

// U+FFFD, the replacement character, in UTF-8.
constexpr const char kReplacement[] = "\xEF\xBF\xBD";

// Owns one iconv descriptor. Copying is disabled because two owners would close it twice.
class Converter {
public:
    explicit Converter(const char* from) : m_cd(::iconv_open("UTF-8", from)) {}
    ~Converter() {
        if (Ok())
            ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    // iconv_open reports failure as -1 cast to the descriptor type, not as null.
    bool Ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t Get() const { return m_cd; }

private:
    iconv_t m_cd;
};

} // namespace

const char* IconvNameOfCodePage(uint32_t codePage) {
    if (codePage == 0)
        codePage = kAnsiCodePage;
    for (const CodePageName& entry : kCodePages) {
        if (entry.codePage == codePage)
            return entry.iconvName;
    }
    return nullptr;
}

bool CodePageToUtf8(uint32_t codePage, const std::string& bytes, std::string& out) {
    out.clear();
    const char* name = IconvNameOfCodePage(codePage);
    if (!name)
        return false;
    Converter converter(name);
    if (!converter.Ok())
        return false;
    // Code page 0 is resolved again here because IconvNameOfCodePage changes only its own copy.
    const bool cp1252 = (codePage == 0 ? kAnsiCodePage : codePage) == 1252;

    out.reserve(bytes.size() + bytes.size() / 2);
    char buffer[16384];
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    while (true) {
        char* dest = buffer;
        size_t destLeft = sizeof buffer;
        // iconv advances in and inLeft itself, so each round resumes where the last one stopped.
        // Empty input goes straight to the null form, which writes out pending output, and ends
        // with an empty result.
        const size_t rc = inLeft ? ::iconv(converter.Get(), &in, &inLeft, &dest, &destLeft)
                                 : ::iconv(converter.Get(), nullptr, nullptr, &dest, &destLeft);
        // Saved at once, because the append below may change errno.
        const int err = errno;
        // Appended before the result is examined: iconv may have converted valid text before it
        // stopped at an error.
        out.append(buffer, static_cast<size_t>(dest - buffer));
        if (rc != static_cast<size_t>(-1)) {
            if (inLeft == 0)
                break;
            continue;
        }
        // The buffer is full, not the input bad; the next round goes on with an empty buffer.
        if (err == E2BIG)
            continue;
        if (err == EILSEQ || err == EINVAL) {
            // One undefined or truncated byte: replaced, and the conversion goes on after it.
            const unsigned char c = static_cast<unsigned char>(*in);
            // These five bytes have no character in code page 1252 and become the control
            // characters of the same number: 0x81 turns into U+0081, the bytes C2 81.
            if (cp1252 && (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D)) {
                out += static_cast<char>(0xC2);
                out += static_cast<char>(c);
            } else {
                out += kReplacement;
            }
            // Only one byte is skipped, so the bytes after a bad lead byte get their own chance to
            // convert.
            ++in;
            --inLeft;
            ::iconv(converter.Get(), nullptr, nullptr, nullptr, nullptr); // reset the shift state
            if (inLeft == 0)
                break;
            continue;
        }
        // Partial text is dropped, so a false result comes with an empty out.
        out.clear();
        return false;
    }
    return true;
}

} // namespace cw_platform
