// Decoding, stripping and the Markdown conversion of fetched pages on arbitrary bytes: no
// crash, no hang, and valid UTF-8 in gives valid UTF-8 out. The first byte picks the
// Content-Type the body arrives with.
#include "fuzz_check.h"
#include "tools/web/html_to_markdown.h"
#include "tools/web/web_fetch_guard.h"
#include "tools/web/web_text_decoding.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The first input byte modulo the 12 entries picks the type: byte 14 gives 14 % 12 = 2, the
// "charset=utf-8" page. Adding or removing an entry changes which type a stored input selects.
const char* const kTypes[] = {"",
                              "text/html",
                              "text/html; charset=utf-8",
                              "text/html; charset=iso-8859-1",
                              "text/html; charset=windows-1252",
                              "text/plain; charset=shift_jis",
                              "text/plain; charset=gb18030",
                              "text/plain; charset=euc-kr",
                              "text/plain; charset=koi8-r",
                              "text/plain; charset=utf-16",
                              "text/plain; charset=utf-16be",
                              "text/plain; charset='big5'"};

// Expects valid UTF-8, which the caller sees to on both calls.
void CheckPage(const std::string& html) {
    const std::string stripped = StripNonContentElements(html);
    CHECK(stripped.size() <= html.size());
    CHECK(IsValidUtf8(stripped));
    CHECK(IsValidUtf8(ExtractPageTitle(stripped)));
    const std::string markdown = HtmlToMarkdown(stripped, "https://example.com/dir/page.html?q=1");
    // Holds for an empty page too: the Markdown has at least its closing newline.
    CHECK(!markdown.empty() && markdown.back() == '\n');
    CHECK(IsValidUtf8(markdown));
    // The unstripped page goes in as well, so the converter also meets the elements
    // StripNonContentElements would have removed.
    CHECK(IsValidUtf8(HtmlToMarkdown(html, "http://[::1]:8080/")));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const std::string type = kTypes[data[0] % (sizeof kTypes / sizeof *kTypes)];
    const std::string body(reinterpret_cast<const char*>(data + 1), size - 1);

    const std::string text = DecodeBodyText(body, type);
    CHECK(IsValidUtf8(text));
    CHECK(text.empty() == body.empty());
    CHECK(IsValidUtf8(DecodeHtmlEntities(text)));
    // Both run on the raw bytes and their results are dropped: only a crash or a hang would show
    // here.
    ExtractCharsetParam(body);
    FindMetaCharset(body);
    CheckPage(text);
    // Bytes that already are UTF-8 are tried undecoded too, since the chosen charset may have
    // turned them into other text.
    if (IsValidUtf8(body))
        CheckPage(body);
    return 0;
}
