/*
 * Decides whether a tool call has to stop for the user's consent and writes the card that asks for
 * it. Both card builders first normalise the tool name and reset the result, then drop calls that
 * dispatch would refuse anyway. What is left is measured against the write roots for a folder
 * grant, or against the tool's own approval rule for an approval card. Card text passes through
 * ShowOnCard last, so target, preview and grant folder keep their raw bytes while the card shows
 * hidden characters as markers. Nothing is remembered between calls: earlier grants, module
 * sources and the connection summary arrive in ToolContext.
 */
#include "agent/approvals.h"

#include "agent/agent_text.h"
#include "agent/approval_text.h"
#include "agent/tool_call_guards.h"
#include "app/text_utils.h"
#include "conversation/conversation_ids.h"
#include "platform/fs.h"
#include "tools/credential_guard.h"
#include "tools/files/copy_args.h"
#include "tools/files/edit_tool.h"
#include "tools/files/open_tool.h"
#include "tools/files/python_source_coding.h"
#include "tools/files/python_source_reading.h"
#include "tools/files/secret_files.h"
#include "tools/files/write_roots.h"
#include "tools/powershell_policy.h"
#include "tools/powershell_read_scope.h"
#include "tools/process/helper_folders.h"
#include "tools/process/python_args.h"
#include "tools/process/run_script.h"
#include "tools/process/workspace_paths.h"
#include "tools/tool_paths.h"
#include "tools/tool_registry.h"

#include <cstring>

namespace {

// Compares exact names, so the call must have gone through CanonicalCall first. The list has to
// match the branches of GetNativeMutationTarget: a tool named here but not there yields no path
// and so gets no grant card.
bool IsNativeMutationTool(const ToolInvocation& call) {
    static const char* const kTools[] = {
        "write", "overwrite_file", "write_powershell_script", "edit", "mkdir", "delete", "copy"};
    for (const char* tool : kTools)
        if (call.name == tool)
            return true;
    return false;
}

// Trims the end only. It serves the fallback for edit arguments that do not parse, where the first
// line alone is taken as the path and may still carry a CR.
std::string RightTrim(std::string text) {
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

// The first line is the path and the rest is the body, kept byte for byte: "a.txt\nhi\n" gives
// "a.txt" and "hi\n". Without a line feed the whole text is the path and the body is empty.
void SplitPathAndBody(const std::string& args, std::string& path, std::string& body) {
    const size_t lineFeed = args.find('\n');
    if (lineFeed == std::string::npos) {
        path = TrimWhitespace(args);
        body.clear();
        return;
    }
    path = TrimWhitespace(args.substr(0, lineFeed));
    body = args.substr(lineFeed + 1);
}

// Finds the path a changing call would touch, using the argument layout of each tool. False means
// no path could be read; the callers then neither refuse the call nor offer a grant for it.
bool GetNativeMutationTarget(const ToolInvocation& call, std::string& path) {
    path.clear();
    const std::string& name = call.name;
    if (name == "write" || name == "overwrite_file" || name == "write_powershell_script") {
        std::string body;
        SplitPathAndBody(call.args, path, body);
    } else if (name == "edit") {
        std::string oldText;
        std::string newText;
        if (!ParseEditPreviewArgs(call.args, path, oldText, newText))
            path.clear();
    } else if (name == "mkdir" || name == "delete") {
        path = TrimWhitespace(call.args);
    } else if (name == "copy") {
        // The destination is what gets written, so a copy is judged by that and not by its source.
        // Arguments that fail to parse leave path empty.
        const CopyArgs copy = ParseCopyArgs(call.args);
        if (copy.error.empty())
            path = copy.destination;
    }
    return !path.empty();
}

// The project reading first for a standard project location, else the working folder's.
std::string ResolveAgainstContext(const std::string& raw, const ToolContext& context) {
    std::string resolved;
    // The project root is tried only for a path that passes the project-relative test. Any other
    // path, or one that does not resolve there, is resolved from the working folder. The result
    // can still be empty, which callers must check.
    if (!context.projectRoot.empty() && IsSafeProjectRelativePath(raw))
        resolved = ResolveToolPath(raw, context.projectRoot);
    if (resolved.empty())
        resolved = ResolveToolPath(raw, context.cwd);
    return resolved;
}

// A call that dispatch refuses in any case asks the user nothing: a change of one of the
// program's own files, a script that is a link to a file no tool reads.
bool RefusedWithoutAsking(const ToolInvocation& call, const ToolContext& context) {
    // Shared by both card builders, so a call refused here gets neither card. The name tests
    // assume a canonical name.
    std::string raw;
    if (IsNativeMutationTool(call) && GetNativeMutationTarget(call, raw)) {
        const std::string resolved = ResolveAgainstContext(raw, context);
        // An unresolved path is not treated as refused here; the call goes on to the builder's own
        // checks.
        return !resolved.empty() && IsProtectedTargetPath(resolved);
    }
    if (call.name == "python_run_script") {
        std::string reference;
        std::vector<std::string> tokens;
        ParsePythonRunScriptArgs(call.args, reference, tokens);
        // Only the script reference decides; the tokens are parsed because the parser returns
        // both. A non-empty refusal text means the run would be turned down.
        return !RunScriptReadRefusal(reference, context.cwd, context.projectRoot).empty();
    }
    // Code Python would read otherwise than the card shows it is refused before a card shows it.
    if (call.name == "python_create_script") {
        std::string path, body;
        SplitPathAndBody(call.args, path, body);
        // The refusal function also hands back a chip, which is of no use here because no card is
        // drawn.
        const char* chip = nullptr;
        return !PythonShownSourceRefusal(body, chip).empty();
    }
    // The test runs on what PyCodeToSend makes of the arguments, not on the arguments as written,
    // so the verdict is about the code that would reach the session.
    if (call.name == "py")
        return !PythonMisreadSourceRefusal(PyCodeToSend(call.args), false).empty();
    return false;
}

// For display, so it prefers showing something to failing: when there is no working folder or
// nothing resolves, the trimmed text itself is returned. A caller that needs a real path must use
// ResolveAgainstContext and test for empty.
std::string ResolvePreviewPath(const std::string& path, const ToolContext& context) {
    const std::string trimmed = TrimWhitespace(path);
    if (trimmed.empty() || context.cwd.empty())
        return trimmed;
    const std::string resolved = ResolveAgainstContext(trimmed, context);
    return resolved.empty() ? trimmed : resolved;
}

// The size of the bytes; the lines as Python reads them (a lone CR ends one).
std::string SizeAndLines(const std::string& text) {
    // Bytes and lines are counted on the text as passed in, before any clipping, so the reader can
    // tell how much a cut preview leaves out. "a\rb\n" is 4 bytes and 2 lines.
    return "Bytes: " + std::to_string(text.size()) + "\nLines: " + std::to_string(CountPythonLines(text)) +
           "\n\n";
}

// The card's text and command line as approval_text shows them, with the note under the text
// when it held hidden characters; before is the text above the note, after the rest.
void ShowOnCard(const std::string& before, const std::string& after, const std::string& echo,
                ToolBlock& card) {
    // One counter runs through both reveal calls, so the note covers the markers in the text and
    // in the command line together. The command line must therefore be revealed before the note is
    // written, although the note appears under the text.
    size_t hidden = 0;
    card.output = RevealForCard(before, hidden);
    card.commandEcho = RevealEchoForCard(echo, hidden);
    if (hidden > 0)
        card.output += "\n" + HiddenCharactersNote(hidden);
    // The closing text is appended without being revealed or counted. Pass only fixed wording
    // there; anything taken from a call belongs in before.
    card.output += after;
}

// Adds a slash only when the folder does not already end in either kind of separator. An empty
// folder gives the bare name, not a path that starts at the root.
std::string AppendPathComponent(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    if (folder.back() == '/' || folder.back() == '\\')
        return folder + name;
    return folder + "/" + name;
}

// A dot anywhere in the name counts as an extension: "report" becomes "report.py", while "v1.2"
// and "notes.txt" stay as they are.
std::string WithPyExtension(std::string name) {
    if (name.find('.') == std::string::npos)
        name += ".py";
    return name;
}

// A blank name gives the Scripts folder itself, so the card still shows where the script would be.
std::string ConversationScriptPath(const std::string& name, const std::string& workingFolder) {
    const std::string trimmed = TrimWhitespace(name);
    const std::string scripts = SharedSubfolder(workingFolder, "Scripts");
    if (trimmed.empty())
        return scripts;
    return AppendPathComponent(scripts, WithPyExtension(trimmed));
}

// With project root "/p" the name "report" gives "/p/Workflows/report.py". Without a project, or
// with a blank name, the path falls back to the conversation's Scripts folder.
std::string TargetScriptPath(const std::string& name, const ToolContext& context) {
    const std::string trimmed = TrimWhitespace(name);
    if (!trimmed.empty() && !context.projectRoot.empty())
        return AppendPathComponent(AppendPathComponent(context.projectRoot, "Workflows"),
                                   WithPyExtension(trimmed));
    return ConversationScriptPath(name, context.cwd);
}

// Whether a tool of this chat may have written path without a card: the write roots, the
// conversation's lanes (or the shared ones), the project and the Notes folder.
bool IsToolWrittenPath(const std::string& path, const ToolContext& context) {
    // The checks run from the write roots to the artifact roots to the Notes folder, and one match
    // is enough. Unset roots are skipped, so an empty string is never used as a containing folder.
    if (IsInsideWriteRoots(path, context.cwd, context.projectRoot, context.skillsFolder,
                           context.grantedFolders))
        return true;
    for (const std::string& root : BuildArtifactRoots(context.cwd, context.projectRoot))
        if (!root.empty() && IsPathWithinRoot(path, root))
            return true;
    return !context.notesFolder.empty() && IsPathWithinRoot(path, context.notesFolder);
}

// The page an open call would hand to the browser when a tool of this chat wrote or fetched
// it; "" for anything else.
std::string ActivePageOpenTarget(const ToolInvocation& call, const ToolContext& context) {
    // The target is resolved once and then has to pass both tests: it opens in a browser and a
    // tool of this chat may have written it. An empty result is what makes BuildApprovalCard let
    // an open call through without a card.
    const std::string target = OpenToolTarget(call.args, context);
    return !target.empty() && OpensInWebBrowser(target) && IsToolWrittenPath(target, context) ? target
                                                                                              : std::string();
}

// Kept apart because BuildApprovalCard uses it with a target it has already resolved, while
// BuildToolPreview resolves the target itself; both then show the same wording.
std::string OpenPreview(const std::string& target) {
    return "Target: " + target +
           "\nOpens in: the default web browser, which runs the page's scripts. Use read to see its source first.";
}

// The modules beside a script that it imports and the run loads, each with its text as Python
// decodes it: nothing else beside the script is on sys.path.
std::string BesideModulesPreview(const std::vector<BesideModule>& modules) {
    // Returns nothing for an empty list, so the caller can append the result without a test.
    if (modules.empty())
        return {};
    std::string text =
        "\n\nModules beside the script that it imports (loaded with exactly these bytes; nothing "
        "else beside it is importable):";
    // The size is that of the raw source, while the text below it is decoded and clipped. Each
    // module has its own limit of 1200 bytes, so a long one does not crowd out the next.
    for (const BesideModule& module : modules)
        text += "\n\n--- " + module.name + ".py (" + std::to_string(module.source.size()) + " bytes) ---\n" +
                ClipPreview(DecodePythonSourceText(module.source), 1200);
    return text;
}

// Prefers the registry title, then the call's name, then a fixed word, so the card's heading and
// chip are never blank.
std::string ToolTitleOf(const ToolInvocation& call) {
    const ToolSpec* spec = FindTool(GetToolRegistry(), call.name);
    if (spec && !spec->title.empty())
        return spec->title;
    return call.name.empty() ? std::string("Tool") : call.name;
}

// Chooses the wording by canonical name; it does not decide whether approval is needed. The last
// sentence serves tools that the registry marks for approval but that have no text of their own
// here, so a new tool with other effects needs its own branch.
std::string ApprovalReason(const ToolInvocation& call, bool powerShellEdit,
                           const std::string& powerShellReason) {
    const std::string& name = call.name;
    if (name == "delete")
        return "This tool can permanently remove a file or empty directory. The action cannot be undone.";
    if (name == "python_create_script")
        return "Creates a reviewable Python script in this chat's Scripts folder. Review the source before "
               "approving.";
    if (name == "python_install_package")
        return "This installs one Python package from PyPI into the user's Python user-site using pip. It "
               "changes the local Python environment and uses the network, so it requires approval -- and "
               "every install renders its own card showing the exact package name, even when one-approval "
               "mode is on.";
    if (name == "write_powershell_script")
        return "Creates or replaces a PowerShell .ps1 script. The script is written but not executed; review "
               "the source before approving.";
    // Depends on the flag BuildApprovalCard worked out from the path, because the tool name alone
    // does not tell a .ps1 edit from an ordinary one.
    if (name == "edit" && powerShellEdit)
        return "Edits a PowerShell .ps1 script in place. The script is changed but not executed; review the "
               "old "
               "and new text before approving.";
    if (name == "python_run_script")
        return "Runs a Python script with full local file and network access. It receives only the "
               "Connection "
               "keys its own SKILL.md or WORKFLOW.md declares (## Connections); scripts in this chat's "
               "Scripts "
               "folder receive none. Scripts in the project Workflows and Skills folders can be changed by "
               "write/overwrite_file/edit without approval, so review the script before approving.";
    if (name == "py")
        return "Executes arbitrary Python code in this conversation's persistent session. The code below "
               "runs "
               "immediately on approval, with full local file and network access (no API keys are injected). "
               "One-approval mode covers later py calls in this chat.";
    if (name == "powershell")
        return powerShellReason;
    if (name == "zip_extract")
        return "Extracts a ZIP archive into a new folder below this chat's Extracted folder. Every entry it "
               "holds is written as a file, executables included; review what zip_inspect reported before "
               "approving.";
    if (name == "open")
        return "Opens a web page that a tool of this chat wrote or fetched in the default web browser. Its "
               "scripts run there with the user's network access and browser sign-ins, outside Coralwing's "
               "web-fetch guard; review the page before approving.";
    return "This tool performs a destructive or irreversible action.";
}

} // namespace

// The limit applies to the kept text; the truncation line comes on top of it. With maxBytes 2 and
// the UTF-8 bytes 61 C3 A9 62, the cut starts at 2, meets the continuation byte A9, moves to 1,
// and "a" is kept. Reading text[cut] stays in range because the early return has ruled out a text
// that fits.
std::string ClipPreview(const std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    size_t cut = maxBytes;
    // Never split a UTF-8 sequence: back up over continuation bytes.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut) + "\n... [preview truncated]";
}

// Windows drops trailing dots and spaces from a file name, so "Run.PS1. " still names a PowerShell
// script; stripping them first makes it match. A leading quote may stay, since only the last four
// characters are compared.
bool IsPowerShellScriptPath(const std::string& path) {
    std::string p = TrimWhitespace(path);
    while (!p.empty() && (p.back() == '"' || p.back() == '\'' || p.back() == '.' || p.back() == ' '))
        p.pop_back();
    return p.size() >= 4 && ToLowerAscii(p.substr(p.size() - 4)) == ".ps1";
}

// The expected order is path line, old marker, old text, new marker, new text. False means the
// line feed or one of the markers was not found, and all three outputs are then empty.
bool ParseEditPreviewArgs(const std::string& args, std::string& path, std::string& oldText,
                          std::string& newText) {
    path.clear();
    oldText.clear();
    newText.clear();
    const size_t lineFeed = args.find('\n');
    if (lineFeed == std::string::npos)
        return false;
    // The search starts after the first line, so marker text inside the path is not taken for the
    // marker.
    const size_t oldAt = args.find(kEditOldSentinel, lineFeed + 1);
    if (oldAt == std::string::npos)
        return false;
    const size_t oldMarkerEnd = oldAt + std::strlen(kEditOldSentinel);
    const size_t newAt = args.find(kEditNewSentinel, oldMarkerEnd);
    if (newAt == std::string::npos)
        return false;
    // Skips one line break at most, be it CR LF, a lone LF or a lone CR. After a marker "\r\n\nx"
    // therefore becomes "\nx", and a blank line that belongs to the text survives. The result
    // never exceeds args.size(), so the substr calls that use it cannot throw.
    auto skipBreak = [&args](size_t p) {
        if (p < args.size() && args[p] == '\r')
            ++p;
        if (p < args.size() && args[p] == '\n')
            ++p;
        return p;
    };
    const size_t oldStart = skipBreak(oldMarkerEnd);
    // If skipping the break went past the new marker, newAt - oldStart would wrap to a huge
    // unsigned count and pull in the wrong text; the old text is taken as empty instead.
    std::string old = oldStart <= newAt ? args.substr(oldStart, newAt - oldStart) : std::string();
    // Every line break at the end of the old text is dropped, while the new text keeps its own.
    // "a\n\n" is shown as "a" on the old side.
    while (!old.empty() && (old.back() == '\r' || old.back() == '\n'))
        old.pop_back();
    path = TrimWhitespace(args.substr(0, lineFeed));
    oldText = std::move(old);
    newText = args.substr(skipBreak(newAt + std::strlen(kEditNewSentinel)));
    return true;
}

// The call under the name the registry knows it by: "DELETE" and " py" ask as delete and py do.
static ToolInvocation CanonicalCall(const ToolInvocation& call) {
    // Only the name changes; arguments and validity are carried over. The comparisons in this code
    // are case-sensitive, so each public entry point that takes a call converts it first. The
    // slash form on the card is built from this copy too.
    ToolInvocation canonical = call;
    canonical.name = NormalizeToolName(call.name);
    return canonical;
}

// out is reset before the first test, so a false return leaves an empty card and nothing from an
// earlier call. Without a working folder no grant is offered.
bool BuildFolderGrantCard(const ToolInvocation& asWritten, const ToolContext& context, ApprovalCard& out) {
    const ToolInvocation call = CanonicalCall(asWritten);
    out = ApprovalCard();
    if (!call.valid || !IsNativeMutationTool(call) || context.cwd.empty() || RefusedWithoutAsking(call, context))
        return false;
    std::string raw;
    if (!GetNativeMutationTarget(call, raw))
        return false;
    const std::string resolved = ResolveAgainstContext(raw, context);
    // The write roots already include the granted folders, so a folder the user has granted is not
    // asked about again.
    if (resolved.empty() || IsInsideWriteRoots(resolved, context.cwd, context.projectRoot,
                                               context.skillsFolder, context.grantedFolders))
        return false;
    // The grant normally covers the folder that holds the target: for "/data/logs/a.txt" it is
    // "/data/logs".
    std::string folder = ParentDirectory(resolved);
    if (folder.empty())
        return false;
    // A target anywhere below Notes asks for the Notes folder as a whole, so one grant also covers
    // its other subfolders.
    const bool notes = !context.notesFolder.empty() && IsPathWithinRoot(resolved, context.notesFolder);
    if (notes)
        folder = context.notesFolder;
    // No grant ever covers a whole file system.
    if (cw_platform::IsMountPoint(folder))
        folder = resolved;
    // The mount-point step narrows the grant to the target itself: for "/mnt/usb/a.txt" with
    // "/mnt/usb" mounted, only that file path is granted. If what remains is still the root, by
    // its text or by its compare key, no grant is offered at all.
    if (folder == "/" || PathCompareKey(folder) == "/")
        return false;
    out.required = true;
    // Marks this as the grant card; BuildApprovalCard leaves the flag false. The two are
    // independent, so a call can need both.
    out.folderGrant = true;
    out.target = resolved;
    // Holds the folder unaltered, whereas the card shows it with markers. Take the folder to grant
    // from here, never from the card's text.
    out.grantFolder = folder;
    out.reason =
        notes ? "The requested native file change is in the user's Notes folder, which needs a one-time "
                "folder grant per chat (short facts saved with notes_append do not)."
              : "The requested native file change is outside this chat's current writable workspace, "
                "attached project, Skills folder, and previously granted folders.";
    out.card.icon = "\xF0\x9F\x94\x92"; // U+1F512
    out.card.title = "Folder Access Required";
    out.card.chips = {"pending", "write root"};
    out.card.approvalKind = 1;
    ShowOnCard(
        "Native editing access is required for this folder.\n\nRequested target: " + out.target +
            "\nFolder to grant: " + folder,
        "\n\nGranting access adds only this exact folder to the current chat's native write roots. The grant "
        "is "
        "not saved to the conversation file and is cleared when Coralwing restarts.\n\nThis folder grant "
        "does "
        "not approve a destructive action. If the requested tool normally requires approval, its regular "
        "review "
        "card appears next. PowerShell is not used as a workaround.\n\nChoose Grant Folder for Chat to "
        "continue, "
        "or Cancel. You can also attach the project from the Project menu for durable project context.",
        ToolCallSlashForm(call), out.card);
    return true;
}

// True means the user must be asked. False covers an invalid call, one that dispatch refuses and
// one that needs no approval, so it must not be read as permission to run. On false out is left
// empty.
bool BuildApprovalCard(const ToolInvocation& asWritten, const ToolContext& context, ApprovalCard& out) {
    const ToolInvocation call = CanonicalCall(asWritten);
    out = ApprovalCard();
    if (!call.valid)
        return false;
    // The credential guard refuses such a call when it is dispatched.
    if (IsCredentialGuardedTool(call.name) && !FindCredentialAccess(call.args).empty())
        return false;
    if (RefusedWithoutAsking(call, context))
        return false;
    bool powerShellEdit = false;
    std::string powerShellReason;
    std::string openTarget;
    // PowerShell, edit and open are decided by what the call does; the registry's approval setting
    // is not consulted for them.
    if (call.name == "powershell") {
        // The same tool may or may not need a card depending on the command and the working
        // folder. A command the policy accepts ends here without one.
        const PowerShellPolicyDecision decision = ClassifyPowerShellCommandIn(call.args, context.cwd);
        if (!decision.needsApproval)
            return false;
        powerShellReason =
            "This PowerShell command falls outside the automatic read-only inspection profile and "
            "must be reviewed before execution.";
        if (!decision.reason.empty())
            powerShellReason += " Policy note: " + decision.reason + ".";
    } else if (call.name == "edit") {
        std::string path;
        std::string oldText;
        std::string newText;
        // When the arguments do not parse, the first line is still tested as a path, so a
        // malformed edit of a .ps1 file gets its card. If there is no line feed, find returns npos
        // and substr takes the whole text.
        if (ParseEditPreviewArgs(call.args, path, oldText, newText))
            powerShellEdit = IsPowerShellScriptPath(path);
        else
            powerShellEdit = IsPowerShellScriptPath(RightTrim(call.args.substr(0, call.args.find('\n'))));
        // Edits of other files need no approval card; BuildFolderGrantCard is what checks where
        // they write.
        if (!powerShellEdit)
            return false;
    } else if (call.name == "open") {
        // Resolving the target can search a whole drive: once for the check and the preview.
        openTarget = ActivePageOpenTarget(call, context);
        if (openTarget.empty())
            return false;
    } else {
        const ToolSpec* spec = FindTool(GetToolRegistry(), call.name);
        // A name the registry does not know gets no card, and neither does a tool whose approval
        // value is other than 2.
        if (!spec || spec->safety.approval != 2)
            return false;
    }
    out.reason = ApprovalReason(call, powerShellEdit, powerShellReason);
    out.required = true;
    if (!openTarget.empty()) {
        out.target = openTarget;
        out.preview = OpenPreview(openTarget);
    } else {
        // Fills out.target by reference as well as returning the preview, so it has to run before
        // the card text below is put together.
        out.preview = BuildToolPreview(call, context, out.target);
    }
    const std::string title = ToolTitleOf(call);
    out.card.icon = "\xE2\x9A\xA0"; // U+26A0
    out.card.title = "Approval Required";
    out.card.chips = {"pending", title};
    // The preview goes in the revealed part, so hidden characters in the shown code become markers
    // and are counted. It was clipped beforehand, so the preview limits count raw bytes and not
    // the length of the markers.
    ShowOnCard("Approval required: " + title + (out.target.empty() ? std::string() : " " + out.target) +
                   "\n\nReason: " + out.reason + (out.preview.empty() ? std::string() : "\n\n" + out.preview),
               "\n\nApprove options:\n"
               "  approve       Trust tools for this chat until Coralwing restarts.\n"
               "  approve once  Approve only this action.\n"
               "  deny          Cancel.\n"
               "Slash forms also work.",
               ToolCallSlashForm(call), out.card);
    return true;
}

// Each branch returns its own preview and sets target to what the call acts on: a path, a package
// name or a fixed word. For py target stays empty, and the card's first line then shows just the
// tool title.
std::string BuildToolPreview(const ToolInvocation& asWritten, const ToolContext& context,
                             std::string& target) {
    const ToolInvocation call = CanonicalCall(asWritten);
    target.clear();
    const std::string& name = call.name;
    const std::string& args = call.args;
    std::string path;
    std::string body;
    if (name == "py") {
        std::string code = TrimWhitespace(args);
        if (code.empty())
            code = "[empty code]";
        // Size and line count describe the whole trimmed code, while the code shown below them
        // stops at 1200 bytes.
        return "Session working directory: " + context.cwd + "\n" + SizeAndLines(code) +
               "Runs in this conversation's persistent Python session; variables persist across py calls. No "
               "API "
               "keys are injected.\n\n" +
               ClipPreview(code, 1200);
    }
    if (name == "write_powershell_script") {
        SplitPathAndBody(args, path, body);
        target = ResolvePreviewPath(path, context);
        if (body.empty())
            body = "[empty script body]";
        return "Target PowerShell script: " + target + "\n" + SizeAndLines(body) +
               "Creates or replaces a .ps1 file only; it does not execute it. Review the source below before "
               "approving.\n\n" +
               ClipPreview(body, 1200);
    }
    if (name == "edit") {
        std::string oldText;
        std::string newText;
        // Old and new text are clipped separately, 700 bytes each, so a long old text cannot push
        // the replacement off the card.
        if (ParseEditPreviewArgs(args, path, oldText, newText)) {
            target = ResolvePreviewPath(path, context);
            if (newText.empty())
                newText = "[empty replacement]";
            return "Target: " + target + "\n\n--- OLD ---\n" + ClipPreview(oldText, 700) +
                   "\n\n+++ NEW +++\n" + ClipPreview(newText, 700);
        }
        // Same first-line reading as in BuildApprovalCard, so the card names the path that made it
        // necessary even though the edit itself cannot be shown.
        target = ResolvePreviewPath(RightTrim(args.substr(0, args.find('\n'))), context);
        return "Target: " + target +
               "\nCould not build edit preview from args; dispatch will validate before editing.";
    }
    if (name == "delete") {
        target = ResolvePreviewPath(args, context);
        return "Target: " + target +
               "\nWarning: this removes the file or empty directory if the tool's safety checks pass.";
    }
    if (name == "powershell") {
        target = "PowerShell";
        return "Command:\n" + args;
    }
    if (name == "open") {
        // BuildApprovalCard does not come this way for open, because it already holds the target.
        // A direct caller gets an empty target when the call would not open a page written in this
        // chat.
        target = ActivePageOpenTarget(call, context);
        return OpenPreview(target);
    }
    if (name == "zip_extract") {
        // The target is the archive being read; the folder that gets written is named only in the
        // preview text.
        target = ResolvePreviewPath(args, context);
        return "Archive: " + target + "\nDestination: a new folder below " +
               SharedSubfolder(context.cwd, "Extracted") +
               "\n\nThe whole archive is refused, with nothing written, when an entry is a link, encrypted, "
               "climbs out of the destination or names an absolute path.";
    }
    if (name == "python_install_package") {
        // The name pip will be given, after the alias mapping, not the text as written.
        std::string pkg;
        std::string error;
        // A name that fails validation is shown trimmed but otherwise as written, so the card
        // still tells the user what was asked for.
        if (!NormalizeInstallPackageName(args, pkg, error))
            pkg = TrimWhitespace(args);
        target = pkg;
        return "Package: " + pkg + "\nCommand: python3 -m pip install --user --disable-pip-version-check " +
               pkg +
               "\nFallback launcher: python -m pip if python3 is unavailable.\n\nThis downloads and installs "
               "`" +
               pkg +
               "` from the Python Package Index into the user's per-user site-packages. It changes the local "
               "Python environment and uses the network. The package name is validated as a simple PyPI name "
               "-- "
               "no versions, URLs, requirements files, extras, or pip flags -- and every install renders "
               "this "
               "card with the exact name pip will see, even when one-approval mode is on.";
    }
    if (name == "python_create_script") {
        SplitPathAndBody(args, path, body);
        // Uses the project's Workflows folder when a project is attached, matching the output line
        // below, which tests the same projectRoot.
        target = TargetScriptPath(path, context);
        if (body.empty())
            body = "[empty script body]";
        // The text as Python will decode the file (a declared latin-1, say), counted in its bytes.
        const std::string source = DecodePythonSourceText(body);
        return "Target Python script: " + target + "\n" +
               (context.projectRoot.empty() ? "Output: this chat's Scripts folder\n"
                                            : "Output: active project Workflows folder\n") +
               "Bytes: " + std::to_string(body.size()) +
               "\nLines: " + std::to_string(CountPythonLines(source)) + "\n\n" +
               "Creates a reviewable .py script artifact. In a project chat, the script is created in that "
               "project's Workflows folder; otherwise it is created in this chat's Scripts folder. If this "
               "task "
               "needs output, this approval also covers one immediate run of this exact script. Review the "
               "source below before approving.\n\n" +
               ClipPreview(source, 1200);
    }
    if (name == "python_run_script") {
        // The file the run resolves is the one named; the guess only when none resolves.
        std::string reference, scriptPath, displayName, error;
        std::vector<std::string> tokens;
        ParsePythonRunScriptArgs(args, reference, tokens);
        // The resolver fills scriptPath before the conditional reads it. Its error text is not
        // shown: a failed lookup just leads to the guessed path.
        target = ResolvePythonRunScript(reference, context.cwd, context.projectRoot, scriptPath, displayName,
                                        error)
                     ? scriptPath
                     : TargetScriptPath(args, context);
        // The modules and the connection summary are taken ready-made from context, so they must
        // be in place before the card is built. When either is empty its section is left out.
        return "Target Python script: " + target +
               "\nConversation Scripts fallback: " + ConversationScriptPath(args, context.cwd) +
               "\nWorking directory: " + context.cwd +
               "\nRuns one existing .py script from the conversation Scripts folder, the active project's "
               "Workflows folder, or the Coralwing Skills folder (bare names are looked up in that order). "
               "Only "
               "the Connection keys declared in the script's own SKILL.md or WORKFLOW.md (## Connections) "
               "are "
               "passed as environment variables; scripts in this chat's Scripts folder get none. Captures "
               "stdout, "
               "stderr, exit code, runtime, and attaches newly created files under the Coralwing root as "
               "artifact cards.\n\nRequest:\n" +
               ClipPreview(TrimWhitespace(args), 600) + BesideModulesPreview(context.besideModules) +
               (context.connectionSummary.empty() ? std::string() : "\n\n" + context.connectionSummary);
    }
    // Remaining tools have no preview of their own: the whole trimmed argument text becomes the
    // target, and the empty result makes BuildApprovalCard leave out the preview block.
    target = TrimWhitespace(args);
    return std::string();
}
