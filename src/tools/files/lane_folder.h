// Writes into a conversation's output lanes (Web Pages, Scripts, ...) by writers that do not go
// through the native mutation guard. The lane is held open as a descriptor that was reached
// without following a link at the lane itself, so a lane that is a link is refused instead of
// written through (links above the lane are the user's, as above a write root), and every file
// is made by exclusive creation inside that descriptor, so no link planted at a file name is
// ever followed. Any thread; nothing here logs or throws.
#pragma once

#include <string>

// Creates the lane with its missing parents and opens it: the descriptor (close-on-exec), or -1
// with the errno value in error: ELOOP for a lane that is a link, ENOTDIR for one that is no
// folder (or a parent that is none).
int OpenLaneFolder(const std::string& lane, int& error);

// Writes bytes to name in the folder held as folderFd: a staged file created exclusively beside
// it, synced, then renamed over name (replace) or onto name only while it is free (EEXIST when
// taken). A link at name is replaced, never followed. False with the errno value in error; the
// staged file is gone then.
bool WriteFileInFolder(int folderFd, const std::string& name, const std::string& bytes, bool replace,
                       int& error);

// The sentence a writer adds for a lane that OpenLaneFolder refused as a link.
std::string LaneLinkRefusal(const std::string& lane);
