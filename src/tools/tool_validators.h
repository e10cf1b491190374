// The argument validators of the registered tools: each looks at a call's argument text
// before anything runs and accepts it, or refuses it with one sentence for the model. They
// check form only (no file is opened, no path resolved). Pure; any thread.
#pragma once

#include <string>

// False with message in error when args is blank (space, tab, CR and LF only).
bool RequireNonEmptyArgs(const std::string& args, std::string& error, const char* message);

bool ValidateReadArgs(const std::string& args, std::string& error);
bool ValidateReadHeadArgs(const std::string& args, std::string& error);
bool ValidateReadRangeArgs(const std::string& args, std::string& error);
bool ValidateLsArgs(const std::string& args, std::string& error);
bool ValidateHashArgs(const std::string& args, std::string& error);
bool ValidatePwdArgs(const std::string& args, std::string& error); // accepts everything
bool ValidateGrepArgs(const std::string& args, std::string& error);
bool ValidatePowerShellArgs(const std::string& args, std::string& error);
bool ValidateWaitArgs(const std::string& args, std::string& error);
bool ValidatePythonHealthArgs(const std::string& args, std::string& error);
bool ValidateCsvInspectArgs(const std::string& args, std::string& error);
bool ValidateCsvReportArgs(const std::string& args, std::string& error);
bool ValidateCsvToXlsxArgs(const std::string& args, std::string& error);
bool ValidateXlsxInspectArgs(const std::string& args, std::string& error);
bool ValidateXlsxReportArgs(const std::string& args, std::string& error);
bool ValidateXlsxCreateWorkbookArgs(const std::string& args, std::string& error);
bool ValidatePdfExtractTextArgs(const std::string& args, std::string& error);
bool ValidatePdfInspectFormArgs(const std::string& args, std::string& error);
bool ValidatePdfFillFormArgs(const std::string& args, std::string& error);
bool ValidateDocxExtractTextArgs(const std::string& args, std::string& error);
bool ValidateDocxInspectArgs(const std::string& args, std::string& error);
bool ValidateZipInspectArgs(const std::string& args, std::string& error);
bool ValidateZipExtractArgs(const std::string& args, std::string& error);
bool ValidateViewImageArgs(const std::string& args, std::string& error);
bool ValidatePythonCreateScriptArgs(const std::string& args, std::string& error);
bool ValidatePythonRunScriptArgs(const std::string& args, std::string& error);
bool ValidatePythonInstallPackageArgs(const std::string& args, std::string& error);
bool ValidateOpenArgs(const std::string& args, std::string& error);
bool ValidateWriteArgs(const std::string& args, std::string& error);
bool ValidateOverwriteFileArgs(const std::string& args, std::string& error);
bool ValidateWritePowerShellScriptArgs(const std::string& args, std::string& error);
bool ValidateMkdirArgs(const std::string& args, std::string& error);
bool ValidateCopyArgs(const std::string& args, std::string& error);
bool ValidateEditArgs(const std::string& args, std::string& error);
bool ValidateDeleteArgs(const std::string& args, std::string& error);
bool ValidateNotesAppendArgs(const std::string& args, std::string& error);
bool ValidateReminderCreateArgs(const std::string& args, std::string& error);
bool ValidateReminderListArgs(const std::string& args, std::string& error);
bool ValidateReminderCancelArgs(const std::string& args, std::string& error);
bool ValidateWebFetchUrlArgs(const std::string& args, std::string& error);
