#include "app/json_helpers.h"

#include "app/text_utils.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/ParseHandler.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>

#include <sstream>
#include <string>

namespace {

std::string PocoCompact(const Poco::Dynamic::Var& value) {
    std::ostringstream out;
    Poco::JSON::Stringifier::stringify(value, out, 0);
    return out.str();
}

// Request bodies are compared byte for byte by peers and tests: the fast writer must
// match the library's own rendering exactly.
TEST(CompactJson, MatchesTheLibraryByteForByte) {
    std::string allBytes;
    for (int c = 0; c < 256; ++c) allBytes += static_cast<char>(c);
    Poco::JSON::Object::Ptr o = new Poco::JSON::Object();
    o->set("bytes", allBytes);
    o->set("utf8", std::string("caf\xC3\xA9 \xF0\x9F\x98\x80 \xFF bad"));
    o->set("empty", std::string());
    o->set("int", -5);
    o->set("i64", static_cast<Poco::Int64>(-9000000000LL));
    o->set("u64", static_cast<Poco::UInt64>(18446744073709551615ULL));
    o->set("u32", static_cast<Poco::UInt32>(4294967295u));
    o->set("double", 0.05);
    o->set("whole", 1.0);
    o->set("big", 1e21);
    o->set("yes", true);
    o->set("null", Poco::Dynamic::Var());
    o->set("key \"quoted\"\n", 1);
    Poco::JSON::Array::Ptr a = new Poco::JSON::Array();
    a->add(std::string("x"));
    a->add(Poco::JSON::Object::Ptr(new Poco::JSON::Object()));
    a->add(Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
    o->set("array", a);
    EXPECT_EQ(cw_json::CompactJson(o), PocoCompact(o));

    Poco::JSON::Parser ordered(new Poco::JSON::ParseHandler(true));
    Poco::Dynamic::Var keepOrder = ordered.parse(R"({"z":1,"a":{"y":[1,2.5,"s"],"b":null},"m":"\u00e9"})");
    EXPECT_EQ(cw_json::CompactJson(keepOrder), PocoCompact(keepOrder));
    EXPECT_EQ(cw_json::CompactJson(keepOrder), "{\"z\":1,\"a\":{\"y\":[1,2.5,\"s\"],\"b\":null},\"m\":\"\xC3\xA9\"}");
    EXPECT_EQ(cw_json::CompactJson(Poco::JSON::Array::Ptr()), "");

    // Random strings over the bytes that matter (and their neighbours), every alignment.
    const unsigned char alphabet[] = {0, 1, 0x1F, 0x20, 0x21, '"', 0x23, 0x5B, '\\', 0x5D, 'a', 0x7F, 0x80, 0xC3, 0xFF};
    uint32_t state = 7;
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int length = round % 40;
        for (int i = 0; i < length; ++i) {
            state = state * 1103515245u + 12345u;
            text += static_cast<char>(alphabet[(state >> 16) % sizeof alphabet]);
        }
        ASSERT_EQ(cw_json::CompactJson(text), PocoCompact(text)) << round;
    }
}

TEST(JsonHelpers, ParseFindAndCompact) {
    auto object = ParseJsonObject(R"({"s":"text","n":5,"z":null})");
    ASSERT_TRUE(object);
    EXPECT_EQ(JsonGetString(object, "s"), "text");
    EXPECT_EQ(JsonGetString(object, "n"), "");
    EXPECT_EQ(JsonGetString(object, "z"), "");
    EXPECT_EQ(JsonGetString(object, "missing"), "");
    EXPECT_EQ(JsonGetString(nullptr, "s"), "");
    EXPECT_FALSE(ParseJsonObject("[1,2]"));
    EXPECT_FALSE(ParseJsonObject("{broken"));
    EXPECT_FALSE(ParseJsonObject(""));

    const std::string compact = cw_json::CompactJson(ParseJsonObject("{\n \"a\" : [1, 2],\n \"b\": \"x\\ny\"\n}"));
    EXPECT_EQ(compact.find('\n'), std::string::npos);
    EXPECT_EQ(compact.find(' '), std::string::npos);
    EXPECT_NE(compact.find("\"x\\ny\""), std::string::npos);
}

} // namespace
