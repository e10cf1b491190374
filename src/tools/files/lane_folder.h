// Writes into a conversation's output lanes (Web Pages, Scripts, ...) and the user's other work
// folders by writers that do not go through the native mutation guard. The lane is held open as
// a descriptor that was reached without following a link at the lane itself, so a lane that is
// a link is refused instead of written through (links above the lane are the user's, as above a
// write root), and every file is made by exclusive creation inside that descriptor, so no link
// planted at a file name is ever followed. Any thread; nothing here logs or throws.
#pragma once

#include <string>

// Opens the lane, first creating it with its missing parents when create is set: the
// descriptor (close-on-exec), or -1 with the errno value in error: ELOOP for a lane that is a
// link, ENOTDIR for one that is no folder (or a parent that is none), ENOENT for a missing one.
int OpenLaneFolder(const std::string& lane, int& error, bool create = true);

// The folder at relative ("/"-separated, no "." or ".." segment) below the folder held as
// rootFd, each segment opened without following a link and made first when create is set; an
// empty relative opens rootFd itself again. The descriptor, or -1 with the errno value.
int OpenFolderBelow(int rootFd, const std::string& relative, bool create, int& error);

// Writes bytes to name in the folder held as folderFd: a staged file created exclusively beside
// it, synced, then renamed over name (replace) or onto name only while it is free (EEXIST when
// taken). A link at name is replaced, never followed. False with the errno value in error; the
// staged file is gone then.
bool WriteFileInFolder(int folderFd, const std::string& name, const std::string& bytes, bool replace,
                       int& error);

// Copies the regular file at source (links followed, opened without blocking on a FIFO or a
// device: ENODEV for anything that is no regular file) to name in the folder held as folderFd,
// staged and renamed as WriteFileInFolder does.
bool CopyFileIntoFolder(const std::string& source, int folderFd, const std::string& name, bool replace,
                        int& error);

// Appends bytes to the regular file at path, creating it when missing, in its folder opened as
// OpenLaneFolder(folder, error, false) opens it. A link at the name is never followed (ELOOP)
// and anything that is no regular file is refused without blocking (ENODEV, ENXIO).
bool AppendFileInLane(const std::string& path, const std::string& bytes, int& error);

// A descriptor closed when it goes out of scope (-1 holds nothing).
struct HeldDescriptor {
    int fd = -1;
    explicit HeldDescriptor(int descriptor) : fd(descriptor) {}
    HeldDescriptor(const HeldDescriptor&) = delete;
    HeldDescriptor& operator=(const HeldDescriptor&) = delete;
    ~HeldDescriptor();
};

// The sentence a writer adds for a lane that OpenLaneFolder refused as a link.
std::string LaneLinkRefusal(const std::string& lane);
