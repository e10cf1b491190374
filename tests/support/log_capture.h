// A Poco logger whose lines tests can read: each line is "I ", "W ", "E " or "D " (the
// priority) followed by the text. Thread-safe.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace cw_test {

class LogCapture {
public:
    LogCapture() : m_channel(new Sink) {
        static std::atomic<int> counter{0};
        m_logger = &Poco::Logger::get("cw_test_capture_" + std::to_string(++counter));
        m_logger->setChannel(m_channel);
        m_logger->setLevel(Poco::Message::PRIO_DEBUG);
    }
    // The logger keeps its reference to the sink: a worker thread still logging while the
    // capture goes away must not reach a freed channel. Each capture has a logger of its own.
    ~LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    Poco::Logger* Logger() const { return m_logger; }
    std::vector<std::string> Lines() const {
        std::lock_guard<std::mutex> lock(m_channel->mutex);
        return m_channel->lines;
    }
    // True when some line contains the text.
    bool Has(const std::string& text) const {
        for (const auto& l : Lines()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }
    std::string Joined() const {
        std::string out;
        for (const auto& l : Lines()) out += l + "\n";
        return out;
    }

private:
    struct Sink : Poco::Channel {
        void log(const Poco::Message& m) override {
            const char* tag = m.getPriority() <= Poco::Message::PRIO_ERROR     ? "E "
                              : m.getPriority() <= Poco::Message::PRIO_WARNING ? "W "
                              : m.getPriority() <= Poco::Message::PRIO_INFORMATION ? "I "
                                                                                  : "D ";
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(tag + m.getText());
        }
        mutable std::mutex mutex;
        std::vector<std::string> lines;
    };
    Poco::AutoPtr<Sink> m_channel;
    Poco::Logger* m_logger;
};

} // namespace cw_test
