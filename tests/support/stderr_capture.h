// Everything the process writes to standard error (fd 2) while a capture lives goes to a
// file instead, and comes back from Stop(): GTK and GLib print their warnings there.
#pragma once

#include "support/file_text.h"
#include "support/temp_home.h"

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace cw_test {

class StderrCapture {
public:
    StderrCapture() : m_path(CurrentHome() + "/stderr-capture.txt") {
        std::fflush(stderr);
        m_saved = ::dup(2);
        const int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::dup2(fd, 2);
            ::close(fd);
        }
    }
    ~StderrCapture() { Stop(); }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Puts standard error back and returns what was written meanwhile.
    std::string Stop() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            ::dup2(m_saved, 2);
            ::close(m_saved);
            m_saved = -1;
            m_text = Slurp(m_path);
        }
        return m_text;
    }

private:
    std::string m_path;
    int m_saved = -1;
    std::string m_text;
};

// The lines of text that hold needle.
inline int CountLinesWith(const std::string& text, const std::string& needle) {
    int count = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (text.substr(start, end - start).find(needle) != std::string::npos) ++count;
        start = end + 1;
    }
    return count;
}

} // namespace cw_test
