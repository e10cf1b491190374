/*
 * Puts together user-facing wording from values the caller has already gathered, keeping no state
 * between calls. Counts held in an int go through one helper that picks the singular or plural,
 * and byte sizes go through FormatEntrySize. Optional parts bring their own leading separator, so
 * an absent one leaves no stray blank line or dot. The project comparison at the end is separate
 * from the texts and works on names alone.
 */
#include "projects/project_texts.h"

#include "app/text_utils.h"

#include <algorithm>

namespace {

constexpr const char* kDot = " \xC2\xB7 "; // " · "

// The words carry their own leading space and may hold a whole sentence tail. Only 1 takes the
// singular: 0 gives "0 sources".
std::string Counted(int n, const char* one, const char* many) {
    return std::to_string(n) + (n == 1 ? one : many);
}

// Bytes of multi-byte UTF-8 characters fall outside A-Z and pass through unchanged, and no locale
// is consulted, so the order is the same on every machine.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string ProjectCreatedText(const ProjectInfo& project) {
    return "Created project: " + project.name + "\n" + project.root_path + "\n\n" +
           "This project is empty. It has Sources/, Workflows/, and Outputs/ folders, plus a placeholder "
           "PROJECT.md.\n\n"
           "To get started:\n"
           "  - Tell me what this project is for and ask me to fill in PROJECT.md.\n"
           "  - Drag reference files into the chat to add them as Sources.\n"
           "  - Use " + kProjectChipLabel + " in the project strip to switch or detach.";
}

std::string ProjectAttachedText(const ProjectInfo& project, const ProjectFileCounts& counts,
                                bool contractLoaded, const std::string& contractNote) {
    std::string text = "Attached this chat to project: " + project.name + "\n" + project.root_path + "\n\n" +
                       Counted(counts.sources, " source", " sources") + kDot +
                       Counted(counts.workflows, " workflow", " workflows") + kDot;
    if (contractLoaded)
        return text + "PROJECT.md loaded as the project contract.";
    text += "PROJECT.md was not loaded as the project contract";
    // The note is appended as it stands, with no full stop added, so it has to bring its own.
    return text + (contractNote.empty() ? std::string(".") : ": " + contractNote);
}

std::string MoveChatsSummaryText(int moved, int skipped) {
    // The first sentence ends in a space so the second can follow: 0 moved and 3 skipped give "No
    // chats were moved. 3 chats were already ...".
    std::string text = moved > 0 ? "Moved " + Counted(moved, " chat. ", " chats. ") : "No chats were moved. ";
    return text + Counted(skipped,
                          " chat was already at the destination, unreadable, or open in another window.",
                          " chats were already at the destination, unreadable, or open in another window.");
}

std::string SkippedPathsText(const std::vector<std::string>& skipped) {
    if (skipped.empty())
        return {};
    // The blank line is part of this text, so SourcesAddedText can append the result without
    // testing for an empty list.
    std::string text = "\n\nSkipped:";
    for (const std::string& path : skipped)
        text += "\n- " + path;
    return text;
}

std::string SourcesAddedText(const std::string& projectName, const std::string& projectRoot,
                             const std::vector<ProjectWorkflowInfo>& copied,
                             const std::vector<std::string>& skipped) {
    std::string text = "Added " + std::to_string(copied.size()) + " file" + (copied.size() == 1 ? "" : "s") +
                       " to project Sources for: " + projectName + "\n" + JoinPath(projectRoot, "Sources");
    for (const ProjectWorkflowInfo& entry : copied)
        text += "\n- " + entry.name + " (" + FormatEntrySize(entry.size_bytes) + ")";
    return text + SkippedPathsText(skipped);
}

std::string WorkflowCreatedText(const std::string& projectName, const std::string& workflowPath,
                                bool withPythonScript, const std::string& scriptPath) {
    const std::string editWorkflow =
        "Edit the workflow file to define trigger phrases, required inputs, steps, and output expectations.";
    const std::string editScript =
        "Edit the Python helper script only for repeatable mechanical work this workflow needs.";
    std::string text = "Created project workflow for: " + projectName + "\n" + workflowPath;
    if (withPythonScript && !scriptPath.empty())
        return text + "\n\nCreated optional Python helper script:\n" + scriptPath + "\n\n" + editWorkflow +
               "\n" + editScript;
    text += "\n\n" + editWorkflow;
    // Still true here only when scriptPath is empty: the editing hint is kept, but no script is
    // reported as created.
    if (withPythonScript)
        text += "\n" + editScript;
    return text;
}

std::string ProjectStripSummary(bool hasProject, const std::string& name, const ProjectFileCounts& counts) {
    if (!hasProject)
        return {};
    std::string text = "Project: " + (name.empty() ? std::string("(unnamed)") : name) + kDot +
                       Counted(counts.sources, " source", " sources") + kDot +
                       Counted(counts.workflows, " workflow", " workflows");
    if (counts.scripts > 0)
        text += kDot + Counted(counts.scripts, " script", " scripts");
    return text;
}

std::string SkillImportQuestionText(const std::string& name, const std::string& finalName,
                                    const std::string& description, uint64_t fileCount, uint64_t byteCount) {
    std::string text =
        "Import this Skill into Coralwing?\n\nName: " + name + "\nDescription: " +
        (description.empty() ? std::string("(none in SKILL.md; a starter one will be added)") : description) +
        "\nFiles: " + std::to_string(fileCount) + " (" + FormatEntrySize(byteCount) + ")\n";
    // An empty finalName, or one equal to name, means no renaming, so the sentence is left out.
    // Name notes with finalName notes-2 adds it.
    if (!finalName.empty() && finalName != name)
        text += "\nA Skill named " + name + " already exists, so this one will be imported as " + finalName +
                ".\n";
    return text +
           "\nIt will be copied into your Coralwing Skills folder and offered to the model like any other "
           "Skill. Helper scripts still run under the normal approval rules.";
}

bool ProjectNameLess(const ProjectInfo& a, const ProjectInfo& b) {
    const size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        // Char may be signed, so without the cast bytes from 0x80 up would turn negative and sort
        // before ASCII; as unsigned, 0xC3 (195) comes after z (122).
        const auto x = static_cast<unsigned char>(LowerAscii(a.name[i]));
        const auto y = static_cast<unsigned char>(LowerAscii(b.name[i]));
        if (x != y)
            return x < y;
    }
    // Plan sorts before Plan B. Names that differ only in A-Z case, or not at all, give false both
    // ways, as a sort comparison must for ties.
    return a.name.size() < b.name.size();
}
