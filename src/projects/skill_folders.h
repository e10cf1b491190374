// Skill folder names, contract paths and the contract check. Pure functions over their
// arguments (UniqueChildName and WriteFileCreatingFolders touch the disk); any thread.
#pragma once

#include <string>

// A Skill folder name: ASCII letters (lowered) and digits, other bytes as single "-", at
// most 64 bytes, "skill" when nothing is left.
std::string MakeSkillSlug(const std::string& name);
// The first of base, base-2 ... (hyphen style) or base, base (2) ... that names nothing in
// parent; base-10000 or base (10000) unchecked when all are taken.
std::string UniqueChildName(const std::string& parent, const std::string& base, bool hyphenStyle);

// Splits off the folder that holds a contract file: its path, its name and the separator.
// False (outputs empty) for a bare file name or a path without a named folder.
bool SplitContractPath(const std::string& contractPath, std::string& folderPath, std::string& folderName,
                       char& separator);
std::string SkillFolderNameFromPath(const std::string& contractPath);
// <folder>/scripts/<folder name>.py, "" when the contract has no named folder.
std::string SkillHelperScriptPath(const std::string& contractPath);
// The text holds a title and the four standard sections (any case, any order).
bool LooksLikeSkillContract(const std::string& text);
// Writes the file (binary, truncating), creating missing parent folders first.
bool WriteFileCreatingFolders(const std::string& path, const std::string& content);
