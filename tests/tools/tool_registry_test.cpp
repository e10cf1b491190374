#include "tools/native_tools.h"
#include "tools/tool_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> Names(const ToolRegistry& registry) {
    std::vector<std::string> names;
    for (const ToolSpec* spec : registry.ListToolSpecs()) names.push_back(spec->name);
    return names;
}

TEST(ToolRegistry, FindToolNormalisesTheName) {
    const ToolRegistry& registry = GetToolRegistry();
    const ToolSpec* read = registry.FindTool("read");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(registry.FindTool("READ"), read);
    EXPECT_EQ(FindTool(registry, " Read\r\n"), read);
    EXPECT_EQ(registry.FindTool("\tgrep "), registry.FindTool("grep"));
    for (const char* miss : {"", " \t\r\n", "read head", "reada", "rea", "r\xC3\xA9" "ad", "\vread"}) {
        EXPECT_EQ(registry.FindTool(miss), nullptr) << miss;
    }
    EXPECT_EQ(&GetToolRegistry(), &registry);
}

TEST(ToolRegistry, RegistrationOrderIconsAndNameList) {
    const std::vector<std::string> expected = {"read", "pwd", "grep", "powershell", "wait", "python_create_script",
                                               "delete", "mkdir", "web_fetch_url", "copy", "ls"};
    EXPECT_EQ(Names(GetToolRegistry()), expected);
    const ToolSpec* read = GetToolRegistry().FindTool("read");
    EXPECT_EQ(read->title, "Read");
    EXPECT_EQ(read->icon, "\xF0\x9F\x93\x84");
    EXPECT_TRUE(read->batchSafe);
    EXPECT_FALSE(GetToolRegistry().FindTool("powershell")->batchSafe);
    EXPECT_EQ(GetToolNameList(), "read, pwd, grep, powershell, wait, python_create_script, delete, mkdir, "
                                 "web_fetch_url, copy, ls");
    EXPECT_EQ(&GetToolNameList(), &GetToolNameList());
}

TEST(ToolRegistry, IconTitleTableCoversEveryTool) {
    const auto& table = ToolIconTitleTable();
    EXPECT_EQ(table.size(), 42u);
    for (const ToolIconTitle& row : table) {
        EXPECT_STRNE(row.icon, "");
        EXPECT_STRNE(row.title, "");
    }
}

TEST(ToolRegistry, AddToIndexReplacesInPlaceAndDropsBlankNames) {
    ToolRegistry registry;
    ToolSpec first;
    first.name = "read";
    first.description = "first";
    registry.AddToIndex(first);
    ToolSpec other;
    other.name = "ls";
    registry.AddToIndex(other);
    ToolSpec again;
    again.name = " READ\r\n";
    again.description = "second";
    registry.AddToIndex(again);
    ToolSpec blank;
    blank.name = " \t";
    registry.AddToIndex(blank);
    ToolSpec empty;
    registry.AddToIndex(empty);

    const std::vector<std::string> names = Names(registry);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], " READ\r\n"); // the whole spec replaces the first, in its place
    EXPECT_EQ(names[1], "ls");
    EXPECT_EQ(registry.FindTool("read")->description, "second");
}

TEST(ToolSafety, PresetsAndSentences) {
    ToolSafety mutating = MakeMutatingSafety("note");
    EXPECT_EQ(mutating.approval, 1);
    EXPECT_TRUE(mutating.genericWorker);
    EXPECT_FALSE(mutating.async || mutating.readOnly);
    EXPECT_EQ(mutating.note, "note");
    EXPECT_EQ(BuildSafetySentence(mutating), " Safety: mutates files/folders; trusted-write-root scoped.");
    mutating.approval = 2;
    EXPECT_EQ(BuildSafetySentence(mutating),
              " Safety: mutates files/folders; trusted-write-root scoped; requires approval.");
    EXPECT_EQ(BuildSafetySentence(MakeReadOnlySafety(true, true)),
              " Safety: read-only; may inspect absolute local paths outside cwd; policy-enforced.");
    EXPECT_EQ(BuildSafetySentence(MakeReadOnlySafety(false, false)), " Safety: read-only.");
    EXPECT_EQ(BuildSafetySentence(ToolSafety()), "");
}

TEST(NativeTools, CompactSortedListInRegistrationOrder) {
    const std::string& json = GetNativeToolsJson();
    EXPECT_EQ(&json, &GetNativeToolsJson());
    const std::string read =
        "{\"function\":{\"description\":\"Read a file. Safety: read-only; may inspect absolute local paths outside "
        "cwd.\",\"name\":\"read\",\"parameters\":{\"properties\":{\"path\":{\"type\":\"string\"}},\"required\":["
        "\"path\"],\"type\":\"object\"}},\"type\":\"function\"}";
    EXPECT_EQ(json.rfind("[" + read + ",", 0), 0u) << json.substr(0, 400);
    // Unparsable or non-object schemas, and an empty one, become a bare object.
    for (const char* tool : {"grep", "python_create_script", "wait"}) {
        const std::string element = std::string("\"name\":\"") + tool + "\",\"parameters\":{\"type\":\"object\"}}";
        EXPECT_NE(json.find(element), std::string::npos) << tool;
    }
    // Keys sorted inside schemas; "required" keeps its order.
    EXPECT_NE(json.find("\"properties\":{\"confirm\":{\"type\":\"boolean\"},\"path\":{\"type\":\"string\"}},"
                        "\"required\":[\"path\",\"confirm\"]"),
              std::string::npos);
    EXPECT_NE(json.find("Delete a file. Safety: mutates files/folders; trusted-write-root scoped; requires approval."),
              std::string::npos);
    EXPECT_EQ(json.back(), ']');
}

TEST(NativeTools, NonAsciiStaysUtf8AndQuotesAreEscaped) {
    ToolRegistry registry;
    ToolSpec spec;
    spec.name = "note";
    spec.description = "Caf\xC3\xA9 \"notes\"\n";
    registry.AddToIndex(spec);
    EXPECT_EQ(BuildNativeToolsJson(registry),
              "[{\"function\":{\"description\":\"Caf\xC3\xA9 \\\"notes\\\"\\n\",\"name\":\"note\","
              "\"parameters\":{\"type\":\"object\"}},\"type\":\"function\"}]");
}

TEST(NativeTools, SafetySummary) {
    EXPECT_EQ(BuildToolSafetySummary(GetToolRegistry()),
              "Tool safety summary generated from ToolSpec metadata:\n"
              "  Read-only tools: read, pwd, grep, powershell, wait, ls. These may inspect local paths outside the cwd "
              "when their tool/policy allows it.\n"
              "  Controlled write/artifact tools: python_create_script, delete, mkdir, copy. These use "
              "tool-specific path controls; native workspace writes stay scoped to trusted write roots (cwd, "
              "attached project, Skills, and explicit chat folder grants), and artifact helpers write only into the "
              "chat folder unless a project workflow explicitly writes project outputs.\n"
              "  Policy-enforced tools: powershell. Clearly read-only PowerShell inspection commands run "
              "immediately; broader valid PowerShell commands pause for approval; malformed commands are "
              "rejected.\n"
              "  Approval-card tools: python_create_script, delete. These pause for /approve or /deny before "
              "execution.\n"
              "  Rule of thumb: use native read/file/artifact tools when they fit; use PowerShell for read-only "
              "inspection automatically and for broader developer/system automation only when the user approves "
              "the command.\n");
    ToolRegistry none;
    ToolSpec plain;
    plain.name = "x";
    plain.safety.readOnly = true;
    none.AddToIndex(plain);
    const std::string summary = BuildToolSafetySummary(none);
    EXPECT_EQ(summary.find("Policy-enforced"), std::string::npos);
    EXPECT_NE(summary.find("  Read-only tools: x. "), std::string::npos);
}

} // namespace
