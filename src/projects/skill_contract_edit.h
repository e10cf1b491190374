// Completing and rewriting the front matter of Skill and workflow contracts. Pure functions
// over their arguments; any thread.
#pragma once

#include <string>

// The first plain paragraph line of a contract body (not a heading or list item), squeezed
// and cut to 400 bytes; a standard sentence when there is none.
std::string DescriptionFromBody(const std::string& body);
// The text in double quotes, with backslashes and double quotes escaped.
std::string YamlDoubleQuote(const std::string& text);
// The text with a complete front matter block holding name (the folder name, "skill" when
// empty) and description; existing values are never changed.
std::string EnsureSkillFrontMatter(const std::string& text, const std::string& folderName);
// The text whose name: value is name (a line is added or replaced; a CR LF end is kept).
std::string SetFrontMatterName(const std::string& text, const std::string& name);
