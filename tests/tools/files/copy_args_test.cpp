/*
 * Runs ParseCopyArgs over a table of raw argument strings and compares the parsed paths, the
 * overwrite flag and the exact error text. The rows cover quotes, blank lines, CRLF breaks,
 * spellings of the optional third line, and too few or too many lines.
 */
#include "tools/files/copy_args.h"

#include <gtest/gtest.h>

namespace {

const char kTooFew[] =
    "copy needs the source path on line 1 and the destination path on line 2 (optional line 3: "
    "overwrite). Native calls use {source, destination, overwrite}.";

TEST(ParseCopyArgs, Lines) {
    const struct {
        const char* args;
        const char* source;
        const char* destination;
        bool overwrite;
        std::string error;
    } cases[] = {
        {"a.txt\nb.txt", "a.txt", "b.txt", false, ""},
        {"  \"a b.txt\" \n\n 'c.txt'\n", "a b.txt", "c.txt", false, ""},
        {"a\nb\nOverwrite", "a", "b", true, ""},
        {"a\nb\noverwrite=TRUE", "a", "b", true, ""},
        {"a\r\nb\r\ntrue", "a", "b", true, ""},
        {"a\nb\nfalse", "a", "b", false, ""},
        {"a\nb\noverwrite=false", "a", "b", false, ""},
        {"a\nb\nForce", "a", "b", false, "copy line 3 may only be \"overwrite\"; got: Force"},
        {"a.txt", "", "", false, kTooFew},
        {"", "", "", false, kTooFew},
        {"a\nb\nc\nd", "", "", false,
         "copy takes exactly one source and one destination (plus an optional \"overwrite\" line). Copy "
         "files one "
         "call at a time."},
        {"\"\"\nb", "", "b", false, "copy needs both a source and a destination path."},
    };
    for (const auto& c : cases) {
        const CopyArgs parsed = ParseCopyArgs(c.args);
        EXPECT_EQ(parsed.error, c.error) << c.args;
        // An error row without a source checks the error alone, so the row with an empty quoted
        // source does not compare its destination. The Force row does name a source and goes on:
        // both paths must still be filled in and overwrite stay false.
        if (!c.error.empty() && std::string(c.source).empty())
            continue;
        EXPECT_EQ(parsed.source, c.source) << c.args;
        EXPECT_EQ(parsed.destination, c.destination) << c.args;
        EXPECT_EQ(parsed.overwrite, c.overwrite) << c.args;
    }
}

} // namespace
