// Short references a model uses instead of paths: conversation lane paths (Scripts/tool.py),
// project sources, workflows and workflow scripts, Skills and Skill scripts, and folders
// named by their role for a listing ("sources", "global skills"). Each rewriter answers the
// file's path, or its argument exactly as it came (untrimmed) when nothing matched, so a
// caller compares the two. A path that already names an existing file or folder always wins.
//
// Stateless; any thread (the reading tools run them on the tool worker). They only read.
#pragma once

#include "app/ascii_text.h"
#include "tools/tool_result.h"

#include <string>

// The text up to its first CR or LF.
std::string FirstLine(const std::string& text);
// newFirst, then the text's first line break as it was (CR LF, CR or LF) and everything
// after it; newFirst alone when the text has no line break.
std::string ReplaceFirstLine(const std::string& text, const std::string& newFirst);

// The path, read as a read-only tool reads it apart from the lanes (project location first
// when a project is attached), names an existing file or folder.
bool ResolvesToExistingPath(const std::string& path, const ToolContext& context);

// A document helper's (or read-only tool's) source: a lane path or a project source reference.
std::string ResolveHelperSourcePath(const std::string& args, const ToolContext& context);
std::string ResolveProjectWorkflowPath(const std::string& args, const ToolContext& context);
std::string ResolveProjectWorkflowScriptPath(const std::string& args, const ToolContext& context);
std::string ResolveSkillPath(const std::string& args, const ToolContext& context);
std::string ResolveSkillScriptPath(const std::string& args, const ToolContext& context);

// The rewriter of read, read_head, read_range, grep, open and hash: the helper source, then
// the project workflow, workflow script, Skill and Skill script references.
std::string ResolveLanePath(const std::string& args, const ToolContext& context);
// pdf_fill_form's arguments (a PDF path, then a JSON field map) with the first line rewritten
// like a helper source; the field map is never touched.
std::string ResolvePdfFillFormArgs(const std::string& args, const ToolContext& context);
// ls's argument with the listing lanes (Skills; the project's Sources, Workflows, Inputs,
// Outputs, Notes, Templates, PROJECT.md and project.json) and project-relative paths resolved.
std::string ResolveListingPath(const std::string& args, const ToolContext& context);
