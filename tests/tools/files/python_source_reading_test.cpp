// Sources Python reads otherwise than a card draws them (indentation, names with characters that
// draw nothing or of mixed scripts) and the ones it reads as drawn; and the modules a source
// imports by name.
#include "tools/files/python_source_reading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(PythonSourceReading, RefusesWhatPythonReadsOtherwiseThanShown) {
    const struct {
        const char* what;
        std::string source;
        const char* names; // what the refusal names; nullptr when the source is taken
    } cases[] = {
        {"form feed in a block's indentation", "if False:\n    pass\n    \fprint('X')\n", "U+000C"},
        {"form feed in an uncalled def", "def f():\n    x = 1\n    \fprint('X')\n", "U+000C"},
        {"vertical tab", "if True:\n\vprint(1)\n", "U+000B"},
        {"no-break space", "if True:\n\xC2\xA0  print(1)\n", "U+00A0"},
        {"ideographic space", "if True:\n\xE3\x80\x80print(1)\n", "U+3000"},
        {"zero-width space at the start", "\xE2\x80\x8Bprint(1)\n", "U+200B"},
        {"variation selector in a name", "cmd\xEF\xB8\x80 = 1\ncmd = 2\n", "U+FE00"},
        {"Hangul filler as a name", "\xE3\x85\xA4 = 1\n", "U+3164"},
        {"Hangul choseong filler", "x\xE1\x85\x9F = 1\n", "U+115F"},
        {"halfwidth Hangul filler", "x\xEF\xBE\xA0 = 1\n", "U+FFA0"},
        {"combining grapheme joiner", "a\xCD\x8F = 1\n", "U+034F"},
        {"variation selector supplement", "a\xF3\xA0\x84\x80 = 1\n", "U+E0100"},
        {"soft hyphen", "a\xC2\xAD = 1\n", "U+00AD"},
        {"in an f-string's expression", "x = f'{cmd\xEF\xB8\x80}'\n", "U+FE00"},
        {"Cyrillic a in a Latin name", "p\xD0\xB0th = 1\n", "Cyrillic"},
        {"Greek omicron in a Latin name", "f\xCE\xBF\xCE\xBF = 1\n", "Greek"},
        {"on a continuation line", "x = (1,\n\f2)\n", "U+000C"},
        {"after a latin-1 declaration", "# coding: latin-1\nif 1:\n\xA0print(1)\n", "U+00A0"},
        // Read as drawn.
        {"tabs", "if True:\n\tprint(1)\n", nullptr},
        {"a form feed line between blocks", "x = 1\n\f\ny = 2\n", nullptr},
        {"a form feed before a comment", "x = 1\n\f# page two\n", nullptr},
        {"a form feed between tokens", "x =\f1\n", nullptr},
        {"accents, CJK, emoji and a ZWJ sequence in strings and comments",
         "# caf\xC3\xA9 \xE6\xBC\xA2\xE5\xAD\x97\nx = '\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9 "
         "\xE2\x80\x8B \xEF\xB8\x8F'\n",
         nullptr},
        {"hidden characters in a triple-quoted string", "x = '''\n\f\xE2\x80\x8B\n'''\n", nullptr},
        {"a name in one non-Latin script", "\xD0\xBF\xD1\x83\xD1\x82\xD1\x8C = 1\n\xCE\xB1\xCE\xB2 = 2\n",
         nullptr},
        {"Latin with digits and an underscore", "caf\xC3\xA9_2 = 1\n", nullptr},
        {"an f-string's format spec", "x = f'{1:>10}{{\xE2\x80\x8B}}'\n", nullptr},
        {"a raw string ending in an escaped quote", "x = r'\\'' ; y = 1\n", nullptr},
        {"a byte-order mark", "\xEF\xBB\xBFprint(1)\n", nullptr},
        {"a latin-1 declaration", "# coding: latin-1\nx = '\xE9'\n", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string refusal = PythonMisreadSourceRefusal(c.source);
        if (!c.names) {
            EXPECT_EQ(refusal, "");
            continue;
        }
        EXPECT_NE(refusal.find(c.names), std::string::npos) << refusal;
        const char* chip = nullptr;
        EXPECT_EQ(PythonShownSourceRefusal(c.source, chip), refusal);
        EXPECT_STREQ(chip, kMisreadSourceChip);
    }
    // The coding declaration is judged first, under its own chip.
    const char* chip = nullptr;
    EXPECT_NE(PythonShownSourceRefusal("\xEF\xBB\xBF# coding: latin-1\n\fx = 1\n", chip), "");
    EXPECT_STREQ(chip, "coding declaration");
    // Text compiled as it is reads a latin-1 declaration as a comment.
    EXPECT_EQ(PythonMisreadSourceRefusal("# coding: latin-1\nx = '\xC3\xA9'\n", false), "");
}

TEST(PythonSourceReading, ListsTheTopLevelModulesImportedByName) {
    const struct {
        std::string source;
        std::vector<std::string> names;
    } cases[] = {
        {"import subprocess, copy, json\n", {"subprocess", "copy", "json"}},
        {"import xml.etree.ElementTree as ET\nfrom os.path import join\n", {"xml", "os"}},
        {"from . import sibling\nfrom .pkg import x\n", {}},
        {"try: import simplejson as json\nexcept ImportError: import json\n", {"simplejson", "json"}},
        {"import a; import b\nif x: import c\n", {"a", "b", "c"}},
        {"def f():\n    import helper\n    return helper\n", {"helper"}},
        {"from helper import (one,\n    two)\nimport helper\n", {"helper"}},
        {"x = 'import hidden'\n# import comment\nimportlib.import_module('m')\n__import__('n')\n", {}},
        {"s = '''\nimport quoted\n'''\nimport real\n", {"real"}},
        {"import a.b, c as d\n", {"a", "c"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PythonImportedModuleNames(c.source), c.names) << c.source;
}

} // namespace
