// Turning response bodies into UTF-8: byte order marks, header and meta charsets, the code
// pages, the fallbacks, and character references.
#include "tools/web/web_text_decoding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The body is a std::string because several cases contain zero bytes and are built with an
// explicit length.
struct DecodeCase {
    const char* name;
    std::string body;
    std::string contentType;
    std::string expected;
};

TEST(WebTextDecoding, DecodesByMarkHeaderMetaAndFallback) {
    // The tag is plain ASCII and reads the same in the code pages used with it, so it reappears
    // unchanged in the expected text.
    const std::string metaCp1251 = "<meta charset=\"windows-1251\">";
    // The cases fix the order of precedence: a UTF-16 mark, then the header's charset, then a meta
    // tag, then UTF-8 if the bytes are valid, and last the ANSI page. For the last step, byte 80
    // under an unknown name becomes the euro sign, as in windows-1252. Some literals are split
    // because a hex escape would otherwise take in a following letter or digit that is also a hex
    // digit.
    const DecodeCase cases[] = {
        {"utf-8 unchanged", "h\xC3\xA9llo", "text/html; charset=utf-8", "h\xC3\xA9llo"},
        {"utf-8 named keeps its mark", "\xEF\xBB\xBF" "A", "text/plain; charset=UTF-8", "\xEF\xBB\xBF" "A"},
        {"utf-8 named, bad bytes replaced", "a\xFF" "b", "text/plain; charset=utf-8", "a\xEF\xBF\xBD" "b"},
        {"latin-1 0x80 is U+0080", "\x80\xE9", "text/plain; charset=ISO-8859-1", "\xC2\x80\xC3\xA9"},
        {"latin-1 quoted with spaces", "caf\xE9", "text/html; charset = 'ISO-8859-1'", "caf\xC3\xA9"},
        {"cp1252 0x80 is the euro sign", "\x80\x93x\x94", "text/plain; charset=windows-1252",
         "\xE2\x82\xAC\xE2\x80\x9Cx\xE2\x80\x9D"},
        {"cp1252 unassigned byte is a C1 control", "a\x81", "text/plain; charset=cp1252", "a\xC2\x81"},
        {"shift_jis", "\x93\xFA\x96\x7B", "text/plain; charset=Shift_JIS", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"gb18030 by gb2312", "\xD6\xD0\xCE\xC4", "text/plain; charset=gb2312", "\xE4\xB8\xAD\xE6\x96\x87"},
        {"koi8-r", "\xF0\xD2\xC9\xD7\xC5\xD4", "text/plain; charset=koi8-r",
         "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
        {"euc-kr from a content attribute",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\xC7\xD1", "text/html",
         "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">\xED\x95\x9C"},
        {"utf-16le mark beats the header", std::string("\xFF\xFE" "A\0\xAC\x20", 6), "text/plain; charset=koi8-r",
         "A\xE2\x82\xAC"},
        {"utf-16be mark", std::string("\xFE\xFF\0A\x20\xAC", 6), "", "A\xE2\x82\xAC"},
        {"utf-16 named, no mark: little-endian", std::string("A\0\xAC\x20", 4), "text/plain; charset=utf-16",
         "A\xE2\x82\xAC"},
        {"utf-16be named", std::string("\0A\0B", 4), "text/plain; charset=utf-16be", "AB"},
        {"a lone mark falls through to the ANSI page", "\xFF\xFE", "", "\xC3\xBF\xC3\xBE"},
        {"meta names windows-1251", metaCp1251 + "\xC4\xE0", "text/html", metaCp1251 + "\xD0\x94\xD0\xB0"},
        {"header wins over meta", metaCp1251 + "\xC4", "text/html; charset=iso-8859-1", metaCp1251 + "\xC3\x84"},
        {"unknown name, valid utf-8: mark removed", "\xEF\xBB\xBF" "h\xC3\xA9", "text/plain; charset=x-klingon",
         "h\xC3\xA9"},
        {"unknown name, invalid utf-8: the ANSI page", "\x80" "5", "text/plain; charset=x-klingon", "\xE2\x82\xAC" "5"},
        {"no charset, valid utf-8", "plain \xE2\x9C\x93", "", "plain \xE2\x9C\x93"},
        {"empty body", "", "text/html; charset=utf-8", ""},
    };
    for (const DecodeCase& c : cases)
        EXPECT_EQ(DecodeBodyText(c.body, c.contentType), c.expected) << c.name;
}

TEST(WebTextDecoding, CharsetParameterAndMetaTag) {
    // The name is returned in lower case without its quotes. A missing closing quote takes the
    // rest of the value, and a charset without an equals sign gives an empty result.
    const std::pair<const char*, const char*> params[] = {
        {"text/html; charset = 'ISO-8859-1'", "iso-8859-1"},
        {"text/html;charset=\"UTF-8\"", "utf-8"},
        {"text/plain; charset=koi8-r; format=flowed", "koi8-r"},
        {"text/plain; charset=\"unterminated", "unterminated"},
        {"text/html; charset utf-8", ""},
        {"text/html", ""},
        {"a=b", ""},
    };
    for (const auto& [value, expected] : params)
        EXPECT_EQ(ExtractCharsetParam(value), expected) << value;

    // 8192 blanks push the tag beyond the part of the body that is searched, so the last case
    // finds nothing.
    std::string farMeta(8192, ' ');
    farMeta += "<meta charset=utf-8>";
    // The attribute name must match as a whole: data-charset does not count, nor does the word
    // charset as the value of another attribute. A tag without a usable charset does not end the
    // search, as the gbk case shows.
    const std::pair<std::string, const char*> metas[] = {
        {"<head><META CHARSET=\"Windows-1251\"></head>", "windows-1251"},
        {"<meta data-charset=\"koi8-r\">", ""},
        {"<meta data-charset=\"koi8-r\" charset=big5>", "big5"},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=euc-kr\">", "euc-kr"},
        {"<meta name=charset><meta charset=gbk/>", "gbk"},
        {"<meta charset=\"\">", ""},
        {farMeta, ""},
    };
    for (const auto& [body, expected] : metas)
        EXPECT_EQ(FindMetaCharset(body), expected) << body.substr(0, 60);

    // 28591 is the Windows code page for ISO-8859-1. UTF-16 gives 0 because it has no page here;
    // IsUtf16Charset recognises it and reports the byte order.
    EXPECT_EQ(CodePageFromCharsetName(" ISO-8859-1 "), 28591u);
    EXPECT_EQ(CodePageFromCharsetName("utf-16"), 0u);
    // Starting from false shows that plain "UTF-16" really sets the flag, little-endian being the
    // default when no order is named.
    bool littleEndian = false;
    EXPECT_TRUE(IsUtf16Charset("UTF-16", littleEndian));
    EXPECT_TRUE(littleEndian);
    EXPECT_TRUE(IsUtf16Charset("utf-16be", littleEndian));
    EXPECT_FALSE(littleEndian);
    EXPECT_FALSE(IsUtf16Charset("utf-8", littleEndian));
    EXPECT_FALSE(littleEndian) << "untouched";
    // The three bytes hold one complete unit, 41 00, which is "A", and half of another. In the
    // next line decoding starts at offset 2, the end of the text, so nothing is left to decode.
    EXPECT_EQ(DecodeUtf16(std::string("A\0B", 3), 0, true), "A") << "a trailing odd byte is dropped";
    EXPECT_EQ(DecodeUtf16("AB", 2, true), "");
}

TEST(WebTextDecoding, CharacterReferences) {
    // A reference that cannot be decoded stays in the text as written. That covers unknown names,
    // missing semicolons and forbidden numbers: zero, carriage return, the surrogate D800, and
    // 1114112, which is one above the highest code point, 10FFFF. A blank or a plus sign before
    // the digits is accepted, a minus sign is not.
    const std::pair<const char*, const char*> cases[] = {
        {"&AMP; &lt;&gt;&quot;&apos;", "& <>\"'"},
        {"a&nbsp;b", "a b"},
        {"&#65;&#x41;&#X41;", "AAA"},
        {"&#9;&#10;&#233;&#x1F600;", "\t\n\xC3\xA9\xF0\x9F\x98\x80"},
        {"&#0;&#13;&#xD800;&#1114112;", "&#0;&#13;&#xD800;&#1114112;"},
        {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
        {"&copy; &#; &#x; &#12a;", "&copy; &#; &#x; &#12a;"},
        {"&# 65;&#+66;", "AB"},
        {"&#-65;", "&#-65;"},
        {"AT&T and &amp", "AT&T and &amp"},
        {"&abcdefghijk;", "&abcdefghijk;"},
        {"&abcdefghijkl; &amp;", "&abcdefghijkl; &"},
        {"&&amp;", "&&amp;"}, // the name runs from the first "&" to the ";"
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(DecodeHtmlEntities(text), expected) << text;
}

} // namespace
