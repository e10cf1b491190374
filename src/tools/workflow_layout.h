// The once-per-run conversion of older flat workflow files into one folder per entry, done
// before the Skills folder or a project's Workflows folder is listed. Any thread.
#pragma once

#include <string>

// True only for the first claim of an existing folder in this process run; the claim is
// taken before converting, so concurrent callers never convert a folder twice.
bool ClaimFolderMigration(const std::string& folder);
// Converts <projectRoot>/Workflows/<stem>.workflow.md files into <stem>/WORKFLOW.md folders,
// at the first call for that folder in this run.
void ConvertWorkflowsFolderOnce(const std::string& projectRoot);
// Moves the Skill files of the older <user root>/Workflows layout into the Skills folder and
// converts its flat <stem>.workflow.md files into <stem>/SKILL.md folders, at the first call.
void ConvertSkillsFolderOnce(const std::string& skillsFolder);
