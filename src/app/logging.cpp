#include "app/logging.h"

#include "app/app_folders.h"
#include "app/app_state.h"
#include "app/logging_channel.h"
#include "platform/folders.h"
#include "platform/fs.h"

#include <Poco/FileChannel.h>
#include <Poco/FormattingChannel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>

#include <mutex>

namespace {

void Log(Poco::Logger* logger, Poco::Message::Priority priority, const std::string& text) {
    if (!logger) return;
    try {
        if (logger->is(priority)) logger->log(Poco::Message(logger->name(), text, priority));
    } catch (...) {
        // A log line is never worth an error of its own.
    }
}

// The log file, readable by this user only: created so, tightened when an older one is
// looser, and tightened again when a rotation begins a new file (which the file channel
// creates under the process's umask).
class PrivateFileChannel : public Poco::FileChannel {
public:
    void open() override {
        MakePrivate();
        Poco::FileChannel::open();
    }
    void log(const Poco::Message& message) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_writeFailed) {
            // A file whose write failed reads as of endless size, so each later line would
            // rotate it once more and push the lines kept so far out of the archive (a full
            // disk emptied every file). Opened again, it reads as the size it has.
            m_writeFailed = false;
            try {
                open();
            } catch (...) {
            }
        }
        Poco::UInt64 before = 0;
        try {
            before = size();
        } catch (...) {
        }
        // What the disk holds before the line: a line cut short by a full disk is cut away
        // again, so no file (nor the archive a rotation makes of it) ends in half a line.
        uint64_t onDisk = 0;
        const bool sized = cw_platform::FileSize(path(), onDisk);
        try {
            Poco::FileChannel::log(message);
        } catch (...) {
            m_writeFailed = true;
            try {
                close(); // the stream's unwritten rest goes with it, or lands and is cut below
            } catch (...) {
            }
            // A file shorter now was begun by a rotation for this very line.
            uint64_t now = 0;
            if (sized && cw_platform::FileSize(path(), now))
                cw_platform::TruncateRegularFile(path(), now < onDisk ? 0 : onDisk);
            throw;
        }
        try {
            if (size() < before) MakePrivate();
        } catch (...) {
        }
    }

private:
    ~PrivateFileChannel() override = default;
    std::mutex m_mutex;
    bool m_writeFailed = false; // the last line did not reach the file
    void MakePrivate() {
        const std::string& file = path();
        int error = 0;
        const int fd = cw_platform::CreateExclusiveFile(file, 0600, error);
        if (fd >= 0) {
            cw_platform::CloseFile(fd, error);
        } else {
            cw_platform::RestrictFileMode(file, 0600);
        }
    }
};

} // namespace

CwSwallowingChannel::CwSwallowingChannel(Poco::Channel* wrapped) : m_wrapped(wrapped, true) {}

CwSwallowingChannel::~CwSwallowingChannel() = default;

void CwSwallowingChannel::open() {
    if (!m_wrapped) return;
    try {
        m_wrapped->open();
    } catch (...) {
    }
}

void CwSwallowingChannel::close() {
    if (!m_wrapped) return;
    try {
        m_wrapped->close();
    } catch (...) {
    }
}

void CwSwallowingChannel::log(const Poco::Message& message) {
    if (!m_wrapped) return;
    try {
        if (message.getText().find('@') == std::string::npos) {
            m_wrapped->log(message);
        } else {
            Poco::Message masked(message);
            masked.setText(MaskUrlCredentials(message.getText()));
            m_wrapped->log(masked);
        }
    } catch (...) {
        // The line is lost; the program goes on.
    }
}

std::string MaskUrlCredentials(const std::string& text) {
    std::string out;
    size_t copied = 0;
    size_t scheme = text.find("://");
    while (scheme != std::string::npos) {
        const size_t start = scheme + 3;
        size_t end = text.find_first_of("/?#\\ \t\r\n\"'<>", start);
        if (end == std::string::npos) end = text.size();
        if (end > start) {
            // The last '@' of the authority ends the user info; a raw '@' in a password
            // stays masked with the rest of it.
            // User info without a colon is a bare token: all of it is masked.
            const size_t at = text.find_last_of('@', end - 1);
            if (at != std::string::npos && at >= start) {
                const size_t colon = text.find(':', start);
                const size_t keep = colon < at ? colon + 1 : start;
                out.append(text, copied, keep - copied);
                out += "***";
                copied = at;
            }
        }
        scheme = text.find("://", end);
    }
    out.append(text, copied, std::string::npos);
    return out;
}

void LogDebug(Poco::Logger* logger, const std::string& text) { Log(logger, Poco::Message::PRIO_DEBUG, text); }
void LogInfo(Poco::Logger* logger, const std::string& text) {
    Log(logger, Poco::Message::PRIO_INFORMATION, text);
}
void LogWarning(Poco::Logger* logger, const std::string& text) {
    Log(logger, Poco::Message::PRIO_WARNING, text);
}
void LogError(Poco::Logger* logger, const std::string& text) { Log(logger, Poco::Message::PRIO_ERROR, text); }

void SetUpLogging(AppState& state) {
    EnsureAppFolders();
    const std::string path = GetLogsFolder() + "/coralwing.log";

    Poco::AutoPtr<Poco::FileChannel> file(new PrivateFileChannel);
    file->setProperty("path", path);
    file->setProperty("rotation", "5 M");
    file->setProperty("archive", "number");
    file->setProperty("purgeCount", "3");

    Poco::AutoPtr<Poco::PatternFormatter> formatter(new Poco::PatternFormatter);
    formatter->setProperty("pattern", "%Y-%m-%d %H:%M:%S.%F %s: %t");

    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, file));
    Poco::AutoPtr<CwSwallowingChannel> guarded(new CwSwallowingChannel(formatting));

    // Set for the root and every logger below it, so a logger made by an earlier set-up
    // follows the new chain too.
    Poco::Logger::root().setChannel(guarded);
    Poco::Logger::root().setLevel(Poco::Message::PRIO_INFORMATION);
    Poco::Logger::setChannel("", guarded);
    Poco::Logger::setLevel("", Poco::Message::PRIO_INFORMATION);

    state.logger = &Poco::Logger::get("Coralwing");
    LogInfo(state.logger, "Coralwing log opened: " + path);
}
