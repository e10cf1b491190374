#include "tools/invocation_checks.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

namespace {

const std::string kPhrase = "of this old, already-executed tool call elided to fit context";

// Joins pieces by appending (GCC 12 warns falsely on long chains of operator+ here).
std::string Join(std::initializer_list<std::string> parts) {
    std::string out;
    for (const std::string& part : parts) out.append(part);
    return out;
}

TEST(PreviewForDiagnostic, KeepsHeadAndTailOnCharacterBoundaries) {
    const std::string exact(1200, 'a');
    EXPECT_EQ(PreviewForDiagnostic(exact), exact);

    const std::string over = Join({std::string(600, 'h'), "X", std::string(600, 't')});
    EXPECT_EQ(PreviewForDiagnostic(over), Join({std::string(600, 'h'),
                                                "\n...[1 bytes omitted from this diagnostic preview]...\n",
                                                std::string(600, 't')}));

    // The 601st byte continues a two-byte character (bytes 600 and 601): the head stops before it.
    const std::string split = Join({std::string(599, 'h'), "\xC3\xA9", std::string(700, 't')});
    const std::string preview = PreviewForDiagnostic(split);
    EXPECT_EQ(preview.substr(0, 600), Join({std::string(599, 'h'), "\n"}));
    EXPECT_NE(preview.find("[102 bytes omitted"), std::string::npos);

    // A tail that would start inside a character starts after it.
    const std::string tail = PreviewForDiagnostic(Join({std::string(700, 'h'), "\xE2\x82\xAC", std::string(598, 't')}));
    EXPECT_EQ(tail.substr(tail.size() - 599), Join({"\n", std::string(598, 't')}));
}

TEST(FindElisionMarker, PathAfterFullText) {
    const std::string args = "... [TRUNCATED: 5000 more bytes " + kPhrase +
                             "; full text: C:\\\\Users\\\\x\\\\Vars\\\\elided_00ab.txt]";
    EXPECT_EQ(FindElisionMarker(args), "C:\\Users\\x\\Vars\\elided_00ab.txt");
    EXPECT_EQ(FindElisionMarker("... [TRUNCATED: 5 more bytes " + kPhrase + ". Not runnable as shown]"), "");
    EXPECT_EQ(FindElisionMarker(kPhrase + "; full text: ]"), "");
    EXPECT_EQ(FindElisionMarker(kPhrase + "; full text: " + std::string(260, 'p') + "]"), std::string(260, 'p'));
    EXPECT_EQ(FindElisionMarker(kPhrase + "; full text: " + std::string(261, 'p') + "]"), "");
    EXPECT_EQ(FindElisionMarker("full text: a]"), "");
}

TEST(BuildElisionRefusal, NamesTheSavedFile) {
    const std::string args = "x [TRUNCATED: 12 more bytes " + kPhrase + "; full text: /c/Vars/elided_1.txt]";
    EXPECT_EQ(BuildElisionRefusal(args, 0),
              "No tool was executed. These arguments contain text copied from an OLD tool call whose arguments were "
              "shortened in the conversation history (the marker \"... elided to fit context\"). That copy is "
              "truncated: running it would execute or write only part of the original. The full original text is "
              "saved at /c/Vars/elided_1.txt: read it, then reissue the call with the complete text (edited as "
              "needed). Never include the elision marker in a tool call.");
    EXPECT_EQ(BuildElisionRefusal(args, 1), BuildElisionRefusal(args, 0));
    EXPECT_EQ(BuildElisionRefusal(args, 2),
              "No tool was executed. These arguments contain a \"[TRUNCATED: ... elided to fit context]\" marker, "
              "but Coralwing never shortened this call: there is no file at /c/Vars/elided_1.txt. You wrote the "
              "marker yourself, imitating how older calls look in the shortened history. Write the complete text "
              "(the whole file body or the whole command) in a new call, with no marker and nothing left out.");
    const std::string noPath = "[3 more bytes " + kPhrase + "]";
    EXPECT_NE(BuildElisionRefusal(noPath, 2).find("Rewrite the complete arguments instead of copying the shortened "
                                                  "form. "),
              std::string::npos);
}

TEST(ValidateToolInvocation, RegistryMarkerAndValidator) {
    std::string error = "untouched";
    EXPECT_TRUE(ValidateToolInvocation("pwd", "", error));
    EXPECT_EQ(error, "untouched");
    EXPECT_TRUE(ValidateToolInvocation(" PWD\n", "x", error));

    EXPECT_FALSE(ValidateToolInvocation("Nope ", "", error));
    EXPECT_EQ(error, "unknown tool: Nope ");

    EXPECT_FALSE(ValidateToolInvocation("read", "", error));
    EXPECT_EQ(error, "read needs a file path.");
    EXPECT_TRUE(ValidateToolInvocation("read", "a.txt", error));

    const std::string marked = "a.txt [TRUNCATED: 9 more bytes " + kPhrase + "]";
    EXPECT_FALSE(ValidateToolInvocation("read", marked, error));
    EXPECT_EQ(error, BuildElisionRefusal(marked, 0));
    // The phrase alone, without the count before it, is ordinary text.
    EXPECT_TRUE(ValidateToolInvocation("read", "about " + kPhrase, error));
}

} // namespace
