// Which coding declarations Python honours, and which of them the checks refuse: the lines
// Python looks at, the spellings it reads as UTF-8, and a head too short to judge.
#include "tools/files/python_source_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(PythonSourceCoding, FindsTheDeclarationPythonHonoursAndRefusesWhatCouldReadOtherCode) {
    const struct {
        const char* what;
        std::string source;
        std::string name; // as declared; "" for none
        int line;
        bool refused;
    } cases[] = {
        {"plain", "# coding: utf-7\n", "utf-7", 1, true},
        {"no line end", "# coding:utf-7", "utf-7", 1, true},
        {"tab and form feed", "\f #\tcoding=\tcp1250\nx = 1\n", "cp1250", 1, true},
        {"vim style", "# vim: set fileencoding=koi8-r :\n", "koi8-r", 1, true},
        {"a later coding= after a bare word", "# codingutf-7 coding=utf-7\n", "utf-7", 1, true},
        {"line 2 below a shebang, CR LF", "#!/usr/bin/python\r\n# coding: utf-7\r\n", "utf-7", 2, true},
        {"line 2 below a lone CR", "\r# coding: utf-7\n", "utf-7", 2, true},
        {"line 2 below an empty declaration", "# coding: \n# coding: utf_16\n", "utf_16", 2, true},
        {"line 2 below code", "x = 1\n# coding: utf-7\n", "", 0, false},
        {"line 3", "\n\n# coding: utf-7\n", "", 0, false},
        {"inside a string", "x = '# coding: utf-7'\n", "", 0, false},
        {"the first declaration counts", "# coding: utf-8\n# coding: utf-7\n", "utf-8", 1, false},
        {"utf-8-sig", "# coding: utf-8-sig\n", "utf-8-sig", 1, false},
        {"UTF_8", "# coding: UTF_8\n", "UTF_8", 1, false},
        {"utf8", "# -*- coding: utf8 -*-\n", "utf8", 1, false},
        {"us-ascii", "# coding=US-ASCII\n", "US-ASCII", 1, false},
        {"latin_1", "# coding: latin_1\n", "latin_1", 1, false},
        {"iso-latin-1, read by the tokenizer", "# coding: iso-latin-1\n", "iso-latin-1", 1, false},
        {"ISO_8859-8", "# coding: ISO_8859-8\n", "ISO_8859-8", 1, false},
        {"greek, an alias", "# coding: greek\n", "greek", 1, false},
        {"windows-1252", "# coding=windows-1252\n", "windows-1252", 1, false},
        {"iso-8859-12 does not exist", "# coding: iso-8859-12\n", "iso-8859-12", 1, true},
        {"a byte-order mark, utf-8", "\xEF\xBB\xBF# coding: utf-8\n", "utf-8", 1, false},
        {"a byte-order mark, utf8", "\xEF\xBB\xBF# coding: utf8\n", "utf8", 1, true}, // Python refuses it too
        {"a byte-order mark, latin-1", "\xEF\xBB\xBF# coding: latin-1\n", "latin-1", 1, true},
        {"none", "print('caf\xC3\xA9')\n", "", 0, false},
    };
    for (const auto& c : cases) {
        int line = -1;
        bool bom = false;
        EXPECT_EQ(FindPythonCodingDeclaration(c.source, line, bom), c.name) << c.what;
        EXPECT_EQ(line, c.line) << c.what;
        const std::string refusal = PythonCodingRefusal(c.source);
        EXPECT_EQ(!refusal.empty(), c.refused) << c.what << ": " << refusal;
        if (c.refused) {
            EXPECT_NE(refusal.find("\"" + c.name + "\" (line " + std::to_string(c.line) + ")"),
                      std::string::npos)
                << refusal;
        }
    }
}

// The text a card shows of a script with a single-byte coding is the one Python decodes:
// every other byte through the coding's table, ASCII and line ends unchanged; any other
// source as it stands.
TEST(PythonSourceCoding, DecodesAsPythonDoesForTheTakenSingleByteCodings) {
    const struct {
        const char* what;
        std::string source;
        std::string text;
    } cases[] = {
        {"latin-1", "# coding: latin-1\r\nx = '\xE9\xFF'\n", "# coding: latin-1\r\nx = '\xC3\xA9\xC3\xBF'\n"},
        {"the marks of iso-8859-8", "# coding: iso-8859-8\n# \xFD\xFE\xE0\n",
         "# coding: iso-8859-8\n# \xE2\x80\x8E\xE2\x80\x8F\xD7\x90\n"},
        {"cp1252, an undefined byte", "# coding: cp1252\nx = '\x80\x81'\n",
         "# coding: cp1252\nx = '\xE2\x82\xAC\xEF\xBF\xBD'\n"},
        {"on line 2", "#!/usr/bin/python\n# coding: latin-1\n\xE9",
         "#!/usr/bin/python\n# coding: latin-1\n\xC3\xA9"},
        {"utf-8 stays", "# coding: utf-8\nx = '\xC3\xA9'\n", "# coding: utf-8\nx = '\xC3\xA9'\n"},
        {"no declaration stays", "x = '\xE9'\n", "x = '\xE9'\n"},
        {"a refused one stays", "# coding: utf-7\nx = '+AOk-'\n", "# coding: utf-7\nx = '+AOk-'\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DecodePythonSourceText(c.source), c.text) << c.what;
}

// A head of a longer file is judged only when the lines Python looks at end inside it.
TEST(PythonSourceCoding, AHeadThatEndsInsideTheDeclarationLinesIsRefused) {
    const std::string blanks(4096, ' ');
    EXPECT_FALSE(PythonCodingRefusal("#" + blanks, true).empty()) << "line 1 runs on";
    EXPECT_FALSE(PythonCodingRefusal("#!/usr/bin/python\n#" + blanks, true).empty()) << "line 2 runs on";
    EXPECT_TRUE(PythonCodingRefusal("x = 1\n#" + blanks, true).empty()) << "code on line 1";
    EXPECT_TRUE(PythonCodingRefusal("# a\n# b\n" + blanks, true).empty());
    EXPECT_TRUE(PythonCodingRefusal("#" + blanks, false).empty()) << "the whole file";
}

} // namespace
