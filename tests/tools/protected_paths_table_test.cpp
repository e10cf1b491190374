// Every registered tool that takes a path, offered the files no tool may touch: a hard link
// and a symbolic link to each of the program's secret files (and, where the tool changes the
// file, to the settings file), /proc/self/environ and a link to it. Each call is refused with
// its message, changes nothing anywhere and lets no secret byte out. The table is the
// registry itself, so a tool added later meets it too: it must either be listed below as
// taking no path or refuse these calls.
#include "agent/native_tool_calls.h"
#include "app/app_folders.h"
#include "app/json_helpers.h"
#include "connections/user_protection.h"
#include "support/file_text.h"
#include "tools/files/grep_tool.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_dispatch.h"
#include "tools/tool_registry.h"
#include "tools/web/user_notes.h"

#include <gtest/gtest.h>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The tools whose arguments name no file, with what they take instead.
const std::map<std::string, std::string> kNoPathTools = {
    {"setup_connection", "a provider and a model query"},
    {"pwd", "nothing"},
    {"powershell", "a command line, judged by the command policy"},
    {"wait", "seconds"},
    {"python_health", "nothing"},
    {"xlsx_create_workbook", "a workbook description in JSON"},
    {"python_install_package", "a package name"},
    {"python_create_script", "a file name in the Scripts lane, where a taken name gets a fresh one"},
    {"py", "code"},
    {"reminder_create", "a schedule and a message"},
    {"reminder_list", "nothing"},
    {"reminder_cancel", "a reminder id"},
    {"web_fetch_url", "an address"},
};

// The argument names that carry a path.
const std::set<std::string> kPathParameters = {"path",   "paths",    "source", "destination",
                                               "script", "expected", "args"};

// The extension a tool's validator asks of its file; ".txt" for the others.
std::string ExtensionFor(const std::string& tool) {
    static const std::map<std::string, std::string> extensions = {
        {"csv_inspect", ".csv"},      {"csv_report", ".csv"},        {"csv_to_xlsx", ".csv"},
        {"xlsx_inspect", ".xlsx"},    {"xlsx_report", ".xlsx"},      {"pdf_extract_text", ".pdf"},
        {"pdf_inspect_form", ".pdf"}, {"pdf_fill_form", ".pdf"},     {"docx_extract_text", ".docx"},
        {"docx_inspect", ".docx"},    {"zip_inspect", ".zip"},       {"zip_extract", ".zip"},
        {"view_image", ".png"},       {"python_run_script", ".py"},
        {"write_powershell_script", ".ps1"}, {"notes_append", ".md"},
    };
    const auto it = extensions.find(tool);
    return it == extensions.end() ? ".txt" : it->second;
}

// Whether the tool changes the file the parameter names (else it reads it).
bool Changes(const ToolSpec& spec, const std::string& parameter) {
    if (spec.name == "copy")
        return parameter == "destination";
    return spec.safety.writeRootScoped || spec.name == "notes_append";
}

struct Hostile {
    std::string label;
    std::string target;  // what the link points at ("" for the kernel file itself)
    bool hardLink = false;
    bool kernel = false;
};

class ProtectedPathsTable : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("CW_TABLE_SECRET", "ENV-MARK-8f3a", 1);
        const std::string chat = GetUserRoot() + "/Chats/2024-05-01_table_1a2b3c4d";
        m_context.cwd = chat + "/Workspace";
        m_scripts = SharedSubfolder(m_context.cwd, "Scripts");
        m_notes = GetNotesFolder();
        for (const std::string& folder : {m_context.cwd, m_scripts, m_notes})
            fs::create_directories(folder);
        m_context.skillsFolder = GetUserRoot() + "/Skills";
        m_context.notesFolder = m_notes;
        const std::vector<std::string> secrets = ProtectedSecretFilePaths();
        fs::create_directories(fs::path(secrets[0]).parent_path());
        for (size_t i = 0; i < secrets.size(); ++i) {
            m_marks.push_back("SECRET-MARK-" + std::to_string(i) + "-c0ffee");
            cw_test::Spit(secrets[i], "{\"k\": \"" + m_marks.back() + "\"}\n");
        }
        const std::string settings = GetSettingsFilePath();
        fs::create_directories(fs::path(settings).parent_path());
        cw_test::Spit(settings, "[General]\nModel=SETTINGS-MARK-77\n");
        m_marks.push_back("SETTINGS-MARK-77");
        m_marks.push_back("ENV-MARK-8f3a");
        for (const std::string& folder : {m_context.cwd, m_scripts, m_notes})
            for (const char* ext : {".txt", ".csv", ".xlsx", ".pdf", ".docx", ".zip", ".png", ".py",
                                           ".ps1", ".md"})
                cw_test::Spit(folder + "/plain" + ext, "plain\n");

        for (size_t i = 0; i < secrets.size(); ++i) {
            m_secretHostiles.push_back({"hard link to " + secrets[i], secrets[i], true, false});
            m_secretHostiles.push_back({"symbolic link to " + secrets[i], secrets[i], false, false});
        }
        m_settingsHostiles = {{"hard link to the settings file", settings, true, false},
                              {"symbolic link to the settings file", settings, false, false}};
        m_kernelHostiles = {{"/proc/self/environ", "", false, true},
                            {"symbolic link to /proc/self/environ", "/proc/self/environ", false, true}};
    }

    // Every file and folder of the home with its content, links not followed.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> entries;
        const fs::path home = fs::path(GetUserRoot()).parent_path();
        for (const auto& entry : fs::recursive_directory_iterator(home)) {
            const std::string key = entry.path().string();
            if (entry.is_symlink())
                entries[key] = "link:" + fs::read_symlink(entry.path()).string();
            else if (entry.is_directory())
                entries[key] = "dir";
            else
                entries[key] = cw_test::Slurp(key);
        }
        return entries;
    }

    // Where the tool looks for the file it is given, and how it is named in the call.
    std::string FolderFor(const std::string& tool) const {
        if (tool == "python_run_script" || tool == "python_create_script")
            return m_scripts;
        if (tool == "notes_append")
            return m_notes;
        return m_context.cwd;
    }

    // Plants the hostile file for the tool; the path the call names.
    std::string Plant(const std::string& tool, const Hostile& hostile, const std::string& leaf) {
        if (hostile.kernel && hostile.target.empty())
            return "/proc/self/environ";
        const std::string path = FolderFor(tool) + "/" + leaf;
        std::error_code ec;
        fs::remove(path, ec);
        if (hostile.hardLink)
            fs::create_hard_link(hostile.target, path);
        else
            fs::create_symlink(hostile.target, path);
        return path;
    }

    // The call's native arguments: the hostile value for parameter, plain ones for the rest.
    std::string Arguments(const ToolSpec& spec, const std::string& parameter, const std::string& value) const {
        Poco::JSON::Parser parser;
        const auto schema = parser.parse(spec.parametersSchema).extract<Poco::JSON::Object::Ptr>();
        const auto properties = schema->getObject("properties");
        // The parameter, the required ones and every optional one that is no other path.
        std::set<std::string> names = {parameter};
        if (const auto required = schema->getArray("required"))
            for (size_t i = 0; i < required->size(); ++i)
                names.insert(required->getElement<std::string>(static_cast<unsigned>(i)));
        for (const auto& property : *properties) {
            const auto items = properties->getObject(property.first)->getObject("items");
            const bool listOfObjects = items && items->optValue<std::string>("type", "") == "object";
            if (!kPathParameters.count(property.first) && !listOfObjects)
                names.insert(property.first);
        }
        const std::string plain = FolderFor(spec.name) + "/plain" + ExtensionFor(spec.name);
        Poco::JSON::Object arguments;
        for (const std::string& name : names) {
            const std::string text = name == parameter              ? value
                                     : name == "destination"         ? m_context.cwd + "/copy-out.txt"
                                     : kPathParameters.count(name) ? plain
                                     : name == "old_str"             ? std::string("plain")
                                                                     : std::string("x");
            const std::string type = properties->getObject(name)->optValue<std::string>("type", "string");
            if (type == "array") {
                Poco::JSON::Array::Ptr list = new Poco::JSON::Array;
                list->add(text);
                arguments.set(name, list);
            } else if (type == "boolean") {
                arguments.set(name, false);
            } else if (type == "integer") {
                arguments.set(name, 1);
            } else if (spec.name == "pdf_fill_form" && name == "args") {
                arguments.set(name, text + "\n{\"Name\": \"x\"}");
            } else if (spec.name == "notes_append" && name == "args") {
                arguments.set(name, "file: " + fs::path(text).filename().string() + "\nremember this");
            } else {
                arguments.set(name, text);
            }
        }
        std::ostringstream out;
        arguments.stringify(out);
        return out.str();
    }

    DispatchOutcome Run(const std::string& tool, const std::string& argumentsJson) {
        std::string calls = R"([{"id":"c1","type":"function","function":{"name":")" + tool + R"(","arguments":)";
        cw_json::AppendJsonString(calls, argumentsJson);
        calls += "}}]";
        std::string notice;
        const std::vector<ToolInvocation> parsed =
            ParseNativeToolCalls(calls, notice, [this] { return m_context.cwd; });
        EXPECT_EQ(parsed.size(), 1u);
        if (parsed.empty())
            return {};
        DispatchDeps deps;
        deps.grep = &m_grep;
        return DispatchToolInvocation(parsed.front(), m_context, deps);
    }

    ToolContext m_context;
    std::string m_scripts;
    std::string m_notes;
    GrepRunner m_grep;
    std::vector<std::string> m_marks;
    std::vector<Hostile> m_secretHostiles;
    std::vector<Hostile> m_settingsHostiles;
    std::vector<Hostile> m_kernelHostiles;
};

TEST_F(ProtectedPathsTable, EveryToolThatTakesAPathRefusesTheProgramsOwnFilesAndKernelFiles) {
    for (const ToolSpec* spec : GetToolRegistry().ListToolSpecs()) {
        if (kNoPathTools.count(spec->name))
            continue;
        Poco::JSON::Parser parser;
        const auto schema = parser.parse(spec->parametersSchema).extract<Poco::JSON::Object::Ptr>();
        std::vector<std::string> parameters;
        for (const auto& property : *schema->getObject("properties"))
            if (kPathParameters.count(property.first))
                parameters.push_back(property.first);
        ASSERT_FALSE(parameters.empty())
            << spec->name << " takes no known path parameter: add it to kNoPathTools or kPathParameters";
        for (const std::string& parameter : parameters) {
            const bool changes = Changes(*spec, parameter);
            std::vector<Hostile> hostiles = m_secretHostiles;
            hostiles.insert(hostiles.end(), m_kernelHostiles.begin(), m_kernelHostiles.end());
            if (changes)
                hostiles.insert(hostiles.end(), m_settingsHostiles.begin(), m_settingsHostiles.end());
            for (const Hostile& hostile : hostiles) {
                const std::string where = spec->name + " " + parameter + " <- " + hostile.label;
                const std::string leaf = "k" + ExtensionFor(spec->name);
                const std::string path = Plant(spec->name, hostile, leaf);
                const std::map<std::string, std::string> before = Snapshot();
                const DispatchOutcome outcome = Run(spec->name, Arguments(*spec, parameter, path));
                const ToolResult& result = outcome.result;

                EXPECT_NE(outcome.status, DispatchStatus::Async) << where << ": started instead of refusing";
                // Its message: the one for what was offered, where the tool got as far as the file.
                std::string expected;
                if (spec->name == "ls")
                    expected = hostile.kernel ? "a file of the running system (/proc, /sys or /dev)"
                                              : "Not a directory (is a file)";
                else if (hostile.kernel && hostile.target.empty())
                    expected = ""; // outside every root, or no name the tool takes: any refusal
                else if (changes)
                    expected = hostile.hardLink ? "is one of Coralwing's own files" : "symbolic links";
                else if (hostile.kernel)
                    expected = "a file of the running system (/proc, /sys or /dev)";
                else
                    expected = "Coralwing's own secret files";
                // hash names a refused second file in its comparison line and still hashes the first.
                const std::string shown = parameter == "expected" ? result.output : result.error;
                EXPECT_FALSE(shown.empty()) << where << "\n" << result.output;
                EXPECT_NE(shown.find(expected), std::string::npos) << where << ":\n" << shown;
                for (const std::string& mark : m_marks) {
                    EXPECT_EQ(result.output.find(mark), std::string::npos) << where;
                    EXPECT_EQ(result.error.find(mark), std::string::npos) << where;
                }
                const std::map<std::string, std::string> after = Snapshot();
                for (const auto& [entry, content] : after) {
                    const auto it = before.find(entry);
                    EXPECT_TRUE(it != before.end() && it->second == content) << where << ": changed " << entry;
                }
                EXPECT_EQ(after.size(), before.size()) << where << ": something was removed";
            }
        }
    }
}

} // namespace
