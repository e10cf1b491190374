// A file a child process reads, opened once here and checked on the descriptor that was
// opened: the child is handed that descriptor, never the name to open again, so a file swapped
// in under the name after the check (a hard link to a secret, a FIFO) is not what it reads.
// Any thread; the hook is for tests.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

class CheckedSource {
public:
    CheckedSource(int fd, std::string path) : m_fd(fd), m_path(std::move(path)) {}
    ~CheckedSource();
    CheckedSource(const CheckedSource&) = delete;
    CheckedSource& operator=(const CheckedSource&) = delete;

    int Fd() const { return m_fd; }
    // The name it was opened and checked under.
    const std::string& Path() const { return m_path; }

private:
    int m_fd;
    std::string m_path;
};

// The environment variable that tells a document helper which descriptor holds its source:
// the number, or "none" when no regular file was there to hand.
extern const char kHelperSourceFdVariable[];

// Opens path (links followed) as a regular file, never blocking on a FIFO or a device, and
// checks the file it opened. The refusal when that file (or, when none could be opened, the
// path) is one no tool reads; else "" with source the opened file, or null when no regular
// file is there (the child then reports it missing without opening anything). handedToChild
// false: the file is only looked at (a check before a card, bytes copied for the child), and
// the test hook below does not run.
std::string OpenCheckedSource(const std::string& path, std::shared_ptr<CheckedSource>& source,
                              bool handedToChild = true);

// source made absolute against folder (the tool's run folder).
std::string AbsoluteSourcePath(const std::string& source, const std::string& folder);

// Called with the path right after every check, before the child starts: a test swaps the
// file there. An empty function removes it.
void SetSourceCheckedHookForTesting(std::function<void(const std::string&)> hook);
