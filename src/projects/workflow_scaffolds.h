// The once-per-run conversion of flat workflow files, shared by the scaffolds and the
// listings of the project manager (not used outside src/projects/). Any thread.
#pragma once

#include <string>

// True only for the first claim of an existing folder in this process run; the claim is
// taken before converting, so concurrent callers never convert a folder twice.
bool ClaimFolderMigration(const std::string& folder);
// Converts <projectRoot>/Workflows/<stem>.workflow.md files into <stem>/WORKFLOW.md folders,
// at the first call for that folder in this run.
void ConvertWorkflowsFolderOnce(const std::string& projectRoot);
