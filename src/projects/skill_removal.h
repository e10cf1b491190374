// Which folder deleting a listed Skill may remove: only a real folder inside the Skills root,
// with links and dot segments resolved first. Reads the disk, changes nothing; any thread.
#pragma once

#include <string>

// True with the canonical Skill folder in folder; false with the refusal the user sees.
bool ResolveSkillFolderForDelete(const std::string& contractPath, const std::string& skillsRoot,
                                 std::string& folder, std::string& error);
