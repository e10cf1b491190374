// What the project commands and the project strip say: the transcript notices and message
// texts of attaching, moving, adding sources and creating workflows, the strip's summary line,
// and the project order of menus. Pure functions; any thread.
#pragma once

#include "projects/project_manager.h"
#include "projects/project_prompt_context.h"

#include <cstdint>
#include <string>
#include <vector>

// The project strip's chip that opens the project menu (switch, clear and the rest).
inline constexpr const char* kProjectChipLabel = "[ Project \xE2\x96\xBE ]";
// "Created project: ..." with the getting-started lines of a fresh project.
std::string ProjectCreatedText(const ProjectInfo& project);
// "Attached this chat to project: ..." with the counts; the last sentence says whether
// PROJECT.md was read as the contract (contractNote says why not, when it was not).
std::string ProjectAttachedText(const ProjectInfo& project, const ProjectFileCounts& counts,
                                bool contractLoaded, const std::string& contractNote);
// The box after a move that skipped some chats ("Moved 1 chat. 2 chats were ...").
std::string MoveChatsSummaryText(int moved, int skipped);
// "\n\nSkipped:" and one "\n- path" line per path; empty for none.
std::string SkippedPathsText(const std::vector<std::string>& skipped);
// "Added 2 files to project Sources for: ..." with one line per copied file.
std::string SourcesAddedText(const std::string& projectName, const std::string& projectRoot,
                             const std::vector<ProjectWorkflowInfo>& copied,
                             const std::vector<std::string>& skipped);
// "Created project workflow for: ..." and what to edit next.
std::string WorkflowCreatedText(const std::string& projectName, const std::string& workflowPath,
                                bool withPythonScript, const std::string& scriptPath);
// The strip's summary: empty without a project, else "Project: Plan · 1 source · 0 workflows"
// (and " · 2 scripts" only when there are scripts).
std::string ProjectStripSummary(bool hasProject, const std::string& name, const ProjectFileCounts& counts);
// The question before a Skill is imported: what it is, how big, and under which name it lands.
std::string SkillImportQuestionText(const std::string& name, const std::string& finalName,
                                    const std::string& description, uint64_t fileCount, uint64_t byteCount);
// Names compared with only A-Z lowered, byte by byte; a prefix sorts first.
bool ProjectNameLess(const ProjectInfo& a, const ProjectInfo& b);
