/*
 * Checks string helpers with literal inputs and needs no server: joining a reference to a base
 * URL, formatting sizes, removing a UTF-8 mark, and sorting responses into HTML, binary or text.
 * Classification takes the declared content type together with the body, and the cases settle
 * which of the two decides. Artifact extensions are then mapped to the kind names shown to people,
 * so the two tables cover both steps for each row.
 */
#include "tools/web/web_response_kind.h"
#include "tools/web/web_retrieval.h"

#include <gtest/gtest.h>

TEST(WebFetchReference, ResolvesAgainstTheBase) {
    FetchUrl base;
    std::string error;
    ASSERT_TRUE(ParseFetchUrl("http://Example.com:8080/a/b/c?q=1#f", base, error));
    // References are resolved against the directory /a/b/. In "../../../d" the first two steps
    // climb to the root and the third has nowhere to go, which gives /d. A lone query replaces the
    // base's query, a lone fragment keeps it, and neither the base's nor a lone fragment appears
    // in the result. Blanks around a reference are trimmed.
    const std::pair<const char*, const char*> cases[] = {
        {"d", "http://Example.com:8080/a/b/d"},
        {"../d", "http://Example.com:8080/a/d"},
        {"../../../d", "http://Example.com:8080/d"},
        {"./", "http://Example.com:8080/a/b/"},
        {"d/./e/../f?x#y", "http://Example.com:8080/a/b/d/f?x#y"},
        {"?x=1", "http://Example.com:8080/a/b/c?x=1"},
        {"#top", "http://Example.com:8080/a/b/c?q=1"},
        {"/root", "http://Example.com:8080/root"},
        {"//other.com/x", "http://other.com/x"},
        {" HTTPS://other.com/y ", "HTTPS://other.com/y"},
        {"  ", ""},
    };
    for (const auto& [reference, absolute] : cases)
        EXPECT_EQ(ResolveFetchUrl(base, reference), absolute) << reference;

    // The brackets must survive the join, or the colons of the IPv6 address could be read as the
    // start of a port.
    ASSERT_TRUE(ParseFetchUrl("https://[2001:4860::1]/x", base, error));
    EXPECT_EQ(ResolveFetchUrl(base, "y"), "https://[2001:4860::1]/y");
}

TEST(WebFetchReference, SizesAndBom) {
    EXPECT_EQ(FormatFetchSize(0), "0 B");
    EXPECT_EQ(FormatFetchSize(1023), "1023 B");
    EXPECT_EQ(FormatFetchSize(1536), "1.5 KB");
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB and its 1023.999 rounds up to 1024.0.
    EXPECT_EQ(FormatFetchSize(1048575), "1024.0 KB");
    EXPECT_EQ(FormatFetchSize(10485761), "10.0 MB");
    EXPECT_EQ(FormatFetchSize(UINT64_MAX), "17592186044416.0 MB");
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB\xBFx"), "x");
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB\xBF"), "");
    // An incomplete mark is ordinary data and stays.
    EXPECT_EQ(StripUtf8Bom("\xEF\xBB"), "\xEF\xBB");
}

TEST(WebFetchResponseKind, Classifies) {
    EXPECT_EQ(MediaTypeOf(" Text/HTML; charset=UTF-8"), "text/html");
    EXPECT_TRUE(IsHtmlResponse("Text/HTML; charset=UTF-8", ""));
    EXPECT_TRUE(IsHtmlResponse("", "\n<!DOCTYPE HTML><p>"));
    // The body is consulted when the type is empty or text/plain; application/json is taken at its
    // word even if the body looks like HTML.
    EXPECT_TRUE(IsHtmlResponse("text/plain", "<html>"));
    EXPECT_FALSE(IsHtmlResponse("text/plain", "just text"));
    EXPECT_FALSE(IsHtmlResponse("application/json", "<html>"));

    // The explicit length is needed because construction from a plain literal would stop at the
    // embedded zero.
    const std::string nul("a\0b", 3);
    // A UTF-16 mark excuses the zero bytes that such text normally contains. Two lines below, the
    // zero sits at offset 4097, too far in to count.
    EXPECT_FALSE(IsBinaryResponse("text/plain", std::string("\xFF\xFE", 2) + nul));
    EXPECT_TRUE(IsBinaryResponse("text/plain", nul));
    EXPECT_FALSE(IsBinaryResponse("text/plain", std::string(4096, 'a') + nul));
    EXPECT_TRUE(IsBinaryResponse("application/octet-stream", "text"));
    EXPECT_FALSE(IsBinaryResponse("application/ld+json", "{}"));
    EXPECT_FALSE(IsBinaryResponse("", ""));

    // A specific type decides by itself, so those rows need no body. For application/octet-stream
    // the leading bytes decide, and a signature must match in full: PK with 03 04 is a zip, while
    // a bare PK or 03 05 falls back to .bin.
    const std::tuple<const char*, std::string, const char*, const char*> binaries[] = {
        {"application/pdf", "", ".pdf", "PDF"},
        {"IMAGE/JPG", "", ".jpg", "image"},
        {"application/vnd.rar", "", ".rar", "archive"},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", "", ".xlsx", "spreadsheet"},
        {"application/msword", "", ".doc", "document"},
        {"application/vnd.ms-powerpoint", "", ".ppt", "presentation"},
        {"application/octet-stream", "%PDF-1.7", ".pdf", "PDF"},
        {"application/octet-stream", "\x89PNG\r\n\x1a\n", ".png", "image"},
        {"application/octet-stream", "\xFF\xD8\xFF", ".jpg", "image"},
        {"application/octet-stream", "GIF89a", ".gif", "image"},
        {"application/octet-stream", "RIFF1234WEBP", ".webp", "image"},
        {"application/octet-stream", std::string("PK\x03\x04", 4), ".zip", "archive"},
        {"application/octet-stream", std::string("PK\x03\x05", 4), ".bin", "binary"},
        {"application/octet-stream", "PK", ".bin", "binary"},
    };
    for (const auto& [type, body, extension, kind] : binaries) {
        EXPECT_EQ(BinaryArtifactExtension(type, body), extension) << type << " " << body;
        EXPECT_EQ(BinaryKindName(extension), kind) << extension;
    }

    // A declared text/plain stays .txt even when the body is "{}". With no type the body is
    // examined after leading whitespace, so " \r\n[1]" becomes .json.
    const std::tuple<const char*, const char*, const char*, const char*> texts[] = {
        {"application/problem+json", "", ".json", "JSON"},
        {"text/xml", "", ".xml", "XML"},
        {"text/csv", "", ".csv", "CSV"},
        {"text/tab-separated-values", "", ".tsv", "TSV"},
        {"text/x-markdown", "", ".md", "Markdown"},
        {"application/x-javascript", "", ".js", "JavaScript"},
        {"text/css", "", ".css", "CSS"},
        {"application/openapi+yaml", "", ".yaml", "YAML"},
        {"text/plain", "{}", ".txt", "plain text"},
        {"", " \r\n[1]", ".json", "JSON"},
        {"", "  ", ".txt", "plain text"},
    };
    for (const auto& [type, body, extension, kind] : texts) {
        EXPECT_EQ(TextArtifactExtension(type, body), extension) << type;
        EXPECT_EQ(TextKindName(extension), kind) << extension;
    }
}
