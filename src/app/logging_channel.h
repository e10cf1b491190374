// The channel in front of the log file: logging must never disturb the program, so every
// exception of the wrapped channel is swallowed, and no URL password reaches the file.
#pragma once

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>

class CwSwallowingChannel : public Poco::Channel {
public:
    explicit CwSwallowingChannel(Poco::Channel* wrapped); // takes one counted reference
    void open() override;
    void close() override;
    void log(const Poco::Message& message) override;

protected:
    ~CwSwallowingChannel() override;

private:
    Poco::AutoPtr<Poco::Channel> m_wrapped;
};
