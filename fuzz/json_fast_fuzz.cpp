// The fast JSON reader and Poco's parser agree on every input: where the fast road answers,
// Poco builds the same tree (types included); where Poco refuses, the fast road declines.
// Read with every shallow array cut into pieces read on several threads, the answer is the same.
#include "fuzz_check.h"
#include "app/json_fast_parse.h"
#include "support/json_tree.h"

#include <Poco/JSON/Parser.h>

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Poco::Dynamic::Var fast;
    const bool fastRoad = cw_json::TryParseFast(text, fast);
    Poco::Dynamic::Var poco;
    bool pocoParsed = true;
    try {
        poco = Poco::JSON::Parser().parse(text);
    } catch (...) {
        pocoParsed = false;
    }
    if (fastRoad) {
        CHECK(pocoParsed);
        CHECK(cw_test::JsonTreeDifference(fast, poco).empty());
    }
    Poco::Dynamic::Var split;
    CHECK(cw_json::TryParseFast(text, split, 1) == fastRoad);
    if (fastRoad) CHECK(cw_test::JsonTreeDifference(split, fast).empty());
    bool wholeParsed = true;
    Poco::Dynamic::Var whole;
    try {
        whole = cw_json::ParseFast(text);
    } catch (...) {
        wholeParsed = false;
    }
    CHECK(wholeParsed == pocoParsed);
    if (wholeParsed) CHECK(cw_test::JsonTreeDifference(whole, poco).empty());
    return 0;
}
