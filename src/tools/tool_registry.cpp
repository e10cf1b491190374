/*
 * Builds the list of tools once, indexes it by normalised name and answers look-ups from that
 * index. The first GetToolRegistry call runs BuildToolSpecs, which takes the specs from the
 * catalogue or from a test's replacement and fills in icons and titles; AddToIndex then stores
 * them. Look-ups take no lock because call_once lets a caller through only when the index is
 * complete. A catalogue function must not call GetToolRegistry or GetToolNameList itself: it runs
 * inside that call_once, and entering the same flag again would deadlock.
 */
#include "tools/tool_registry.h"

#include "app/text_utils.h"
#include "tools/tool_catalogue.h"

#include <mutex>
#include <utility>

namespace {

// A function-local static, so it exists as soon as it is asked for, even during another file's
// static initialisation. No lock guards it: set it before other threads can reach BuildToolSpecs.
std::function<void(std::vector<ToolSpec>&)>& TestCatalogue() {
    static std::function<void(std::vector<ToolSpec>&)> catalogue;
    return catalogue;
}

bool IsNameBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

} // namespace

// Both loops stop when begin meets end, so blank text yields "". Blanks inside stay: "
// Read_Head\n" becomes "read_head", but "Read Head" becomes "read head", which is a different key.
std::string NormalizeToolName(const std::string& name) {
    size_t begin = 0;
    size_t end = name.size();
    while (begin < end && IsNameBlank(name[begin])) ++begin;
    while (end > begin && IsNameBlank(name[end - 1])) --end;
    return ToLowerAscii(name.substr(begin, end - begin));
}

// The pointer leads into a map element. unordered_map does not move its elements when it rehashes,
// so the pointer survives later additions; replacing the same tool changes the spec it points to.
const ToolSpec* ToolRegistry::FindTool(const std::string& name) const {
    const std::string key = NormalizeToolName(name);
    if (key.empty()) return nullptr;
    const auto it = m_specs.find(key);
    return it == m_specs.end() ? nullptr : &it->second;
}

std::vector<const ToolSpec*> ToolRegistry::ListToolSpecs() const {
    std::vector<const ToolSpec*> list;
    list.reserve(m_names.size());
    // Walks m_names because the map has no useful order of its own.
    for (const std::string& key : m_names) {
        const auto it = m_specs.find(key);
        if (it != m_specs.end()) list.push_back(&it->second);
    }
    return list;
}

// The key is normalised but spec.name keeps its spelling. Adding "read", "ls" and then "READ"
// leaves two entries, listed as READ, ls.
void ToolRegistry::AddToIndex(ToolSpec spec) {
    std::string key = NormalizeToolName(spec.name);
    if (key.empty()) return;
    auto it = m_specs.find(key);
    if (it == m_specs.end()) {
        // Must come before the emplace, which moves the key away and leaves nothing reliable to
        // copy.
        m_names.push_back(key);
        m_specs.emplace(std::move(key), std::move(spec));
    } else {
        it->second = std::move(spec);
    }
}

ToolRegistry& GetToolRegistry() {
    // Never destroyed: executors and the worker thread may look tools up during shut-down.
    static ToolRegistry* registry = new ToolRegistry();
    static std::once_flag built;
    // Threads that arrive during the build wait here until it ends, so none sees a half-filled
    // index.
    std::call_once(built, [] {
        for (ToolSpec& spec : BuildToolSpecs()) registry->AddToIndex(std::move(spec));
    });
    return *registry;
}

void AddToolSpec(std::vector<ToolSpec>& specs, const char* name, const char* description,
                 const char* parametersSchema, ToolSafety safety, ToolValidator validator,
                 ToolExecutor executor) {
    ToolSpec spec;
    // A null pointer becomes "", since building a std::string from null is undefined.
    spec.name = name ? name : "";
    spec.description = description ? description : "";
    spec.parametersSchema = parametersSchema ? parametersSchema : "";
    spec.safety = std::move(safety);
    spec.validator = std::move(validator);
    spec.executor = std::move(executor);
    specs.push_back(std::move(spec));
}

void AddBatchSafeToolSpec(std::vector<ToolSpec>& specs, const char* name, const char* description,
                          const char* parametersSchema, ToolSafety safety, ToolValidator validator,
                          ToolExecutor executor) {
    AddToolSpec(specs, name, description, parametersSchema, std::move(safety), std::move(validator),
                std::move(executor));
    // AddToolSpec appends exactly one spec, so back() is the one just added.
    specs.back().batchSafe = true;
}

std::vector<ToolSpec> BuildToolSpecs() {
    std::vector<ToolSpec> specs;
    // A test catalogue replaces the real one entirely; the two are not merged.
    if (TestCatalogue())
        TestCatalogue()(specs);
    else
        RegisterToolCatalogue(specs);

    const std::vector<ToolIconTitle>& table = ToolIconTitleTable();
    for (ToolSpec& spec : specs) {
        for (const ToolIconTitle& row : table) {
            // Compares the exact spelling, without normalising. A spec with no row keeps the icon
            // and title it was registered with.
            if (spec.name == row.tool) {
                spec.icon = row.icon;
                spec.title = row.title;
                break;
            }
        }
    }
    return specs;
}

// Uses its own once_flag, so the nested GetToolRegistry call may build the registry first without
// a deadlock. The names appear as each spec spells them, not as normalised keys, and the text
// stays as the first call made it.
const std::string& GetToolNameList() {
    static std::string list;
    static std::once_flag built;
    std::call_once(built, [] {
        std::string text;
        for (const ToolSpec* spec : GetToolRegistry().ListToolSpecs()) {
            if (!text.empty()) text += ", ";
            text += spec->name;
        }
        list = std::move(text);
    });
    return list;
}

// Rows hold pointers to string literals, which last as long as the process. The first column must
// equal ToolSpec::name exactly or BuildToolSpecs finds no match.
const std::vector<ToolIconTitle>& ToolIconTitleTable() {
    static const std::vector<ToolIconTitle> table = {
        {"setup_connection", "\xE2\x9A\x99", "Set up AI provider"},
        {"read", "\xF0\x9F\x93\x84", "Read"},
        {"read_head", "\xF0\x9F\x93\x84", "Read Head"},
        {"read_range", "\xF0\x9F\x93\x84", "Read Range"},
        {"ls", "\xF0\x9F\x93\x81", "List"},
        {"pwd", "\xE2\x9E\xA4", "Pwd"},
        {"grep", "\xF0\x9F\x94\x8D", "Grep"},
        {"open", "\xE2\x96\xB6", "Open"},
        {"powershell", "\xE2\x9A\x99", "PowerShell"},
        {"wait", "\xE2\x8F\xB3", "Wait"},
        {"python_health", "\xF0\x9F\x90\x8D", "Python Health"},
        {"csv_inspect", "\xF0\x9F\x93\x8A", "CSV Inspect"},
        {"csv_report", "\xF0\x9F\x93\x9D", "CSV Report"},
        {"csv_to_xlsx", "\xF0\x9F\x93\x97", "CSV to XLSX"},
        {"xlsx_inspect", "\xF0\x9F\x93\x8A", "XLSX Inspect"},
        {"xlsx_report", "\xF0\x9F\x93\x97", "XLSX Report"},
        {"xlsx_create_workbook", "\xF0\x9F\x93\x97", "Create Workbook"},
        {"pdf_extract_text", "\xF0\x9F\x93\x84", "PDF Extract Text"},
        {"pdf_inspect_form", "\xF0\x9F\x93\x84", "PDF Inspect Form"},
        {"pdf_fill_form", "\xF0\x9F\x93\x84", "PDF Fill Form"},
        {"docx_extract_text", "\xF0\x9F\x93\x84", "DOCX Extract Text"},
        {"docx_inspect", "\xF0\x9F\x93\x84", "DOCX Inspect"},
        {"zip_inspect", "\xF0\x9F\x93\xA6", "ZIP Inspect"},
        {"zip_extract", "\xF0\x9F\x93\xA4", "ZIP Extract"},
        {"view_image", "\xF0\x9F\x96\xBC", "View Image"},
        {"python_create_script", "\xF0\x9F\x90\x8D", "Python Script"},
        {"python_run_script", "\xF0\x9F\x90\x8D", "Python Run"},
        {"python_install_package", "\xF0\x9F\x90\x8D", "Install Python Package"},
        {"py", "\xF0\x9F\x90\x8D", "Python Session"},
        {"write", "\xF0\x9F\x93\x9D", "Write"},
        {"overwrite_file", "\xE2\x99\xBB", "Overwrite File"},
        {"write_powershell_script", "\xF0\x9F\x93\x9D", "PowerShell Script"},
        {"mkdir", "\xE2\x9E\x95", "Mkdir"},
        {"edit", "\xE2\x9C\x8F", "Edit"},
        {"delete", "\xF0\x9F\x97\x91", "Delete"},
        {"copy", "\xF0\x9F\x93\x8B", "Copy"},
        {"hash", "\xF0\x9F\x94\x91", "Hash"},
        {"notes_append", "\xF0\x9F\x93\x92", "Notes"},
        {"reminder_create", "\xE2\x8F\xB0", "Reminder"},
        {"reminder_list", "\xE2\x8F\xB0", "Reminders"},
        {"reminder_cancel", "\xE2\x8F\xB0", "Reminder"},
        {"web_fetch_url", "\xF0\x9F\x8C\x90", "Web Page Inspect"},
    };
    return table;
}

namespace cw_tools_testing {
// Passing an empty function makes BuildToolSpecs use the real catalogue again.
void SetToolCatalogueForTesting(std::function<void(std::vector<ToolSpec>&)> catalogue) {
    TestCatalogue() = std::move(catalogue);
}
} // namespace cw_tools_testing
