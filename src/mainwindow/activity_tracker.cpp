/*
 * Holds the state of one activity and computes its line and gauge on request from the start time
 * and the last output. It owns no timer: Start returns the interval to use, and OnTick tells the
 * caller whether to reveal the strip or refresh it. SetDetail feeds in output between ticks, and
 * Stop hands back a summary and hides the strip.
 */
#include "mainwindow/activity_tracker.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

const char kSep[] = "  \xC2\xB7  ";
constexpr size_t kDetailMaxBytes = 140;

// Bytes of the form 10xxxxxx continue a character, so text must not be cut in front of one.
bool IsUtf8Continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

std::string FormatElapsed(int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    // 3725 seconds give h=1, m=62 % 60=2, s=5, hence "1:02:05"; 125 seconds give "2:05".
    const int64_t h = seconds / 3600, m = (seconds / 60) % 60, s = seconds % 60;
    char buf[48];
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(h),
                      static_cast<long long>(m), static_cast<long long>(s));
    else
        std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(s));
    return buf;
}

// Walks back from each "%" over digits and dots. A later match replaces an earlier one, but a
// value out of range does not: "20% then 150%" gives 20.
int DetailPercent(const std::string& line) {
    int found = -1;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] != '%')
            continue;
        size_t start = i;
        while (start > 0 &&
               (std::isdigit(static_cast<unsigned char>(line[start - 1])) || line[start - 1] == '.'))
            --start;
        if (start == i)
            continue;
        const std::string number = line.substr(start, i - start);
        char* end = nullptr;
        const double value = std::strtod(number.c_str(), &end);
        if (end == number.c_str())
            continue;
        if (value >= 0 && value <= 100)
            found = static_cast<int>(value + 0.5);
    }
    return found;
}

ActivityTracker::ActivityTracker(Clock clock) : m_clock(std::move(clock)) {}

int64_t ActivityTracker::Now() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// m_shown is left as it is, so an activity restarted while the strip is visible keeps it and ticks
// every second. The old percentage and detail are dropped.
int ActivityTracker::Start(const std::string& text, int limitSeconds, bool timeBased) {
    m_running = true;
    m_text = text;
    m_limitSeconds = limitSeconds;
    m_timeBased = timeBased;
    m_percent = -1;
    m_detail.clear();
    m_startNs = Now();
    return m_shown ? kTickMs : kRevealDelayMs;
}

void ActivityTracker::SetDetail(const std::string& line) {
    if (!m_running)
        return;
    m_detail = line;
    const int percent = DetailPercent(line);
    // A line without a percentage changes the text but keeps the last gauge value.
    if (percent >= 0)
        m_percent = percent;
}

ActivityTracker::Tick ActivityTracker::OnTick() {
    if (!m_running)
        return Tick::Nothing;
    if (m_shown)
        return Tick::Refresh;
    m_shown = true;
    return Tick::Reveal;
}

ActivityTracker::Stopped ActivityTracker::Stop() {
    Stopped out;
    if (!m_running)
        return out;
    out.wasRunning = true;
    // Read before m_running is cleared, because ElapsedSeconds returns 0 for a stopped tracker.
    out.elapsedSeconds = ElapsedSeconds();
    out.wasShown = m_shown;
    m_running = false;
    // The next activity has to wait for the reveal delay again.
    m_shown = false;
    return out;
}

double ActivityTracker::ElapsedSeconds() const {
    if (!m_running)
        return 0;
    return static_cast<double>(Now() - m_startNs) / 1e9;
}

int ActivityTracker::Progress() const {
    int p = m_percent;
    // A percentage from the output wins. Without one, a time-based activity uses its limit: 30 of
    // 120 seconds give 30 * 100 / 120 = 25, held at 100 once the limit has passed.
    if (p < 0 && m_timeBased && m_limitSeconds > 0) {
        const int64_t whole = static_cast<int64_t>(ElapsedSeconds());
        p = static_cast<int>(std::min<int64_t>(whole * 100 / m_limitSeconds, 100));
    }
    return p < 0 ? -1 : std::clamp(p, 0, 100);
}

std::string ActivityTracker::Line() const {
    const double elapsed = ElapsedSeconds();
    const int64_t whole = static_cast<int64_t>(elapsed);
    std::string line = m_text + kSep + FormatElapsed(whole);
    if (m_limitSeconds > 0)
        line += " / " + FormatElapsed(m_limitSeconds);
    if (!m_detail.empty()) {
        std::string detail = m_detail;
        if (detail.size() > kDetailMaxBytes) {
            // Keeps the end of a long detail: of 200 bytes the last 139 stay, from index 61. The
            // loop then moves on to the start of a character, so the text remains valid UTF-8.
            size_t from = detail.size() - (kDetailMaxBytes - 1);
            while (from < detail.size() && IsUtf8Continuation(static_cast<unsigned char>(detail[from])))
                ++from;
            detail = "\xE2\x80\xA6" + detail.substr(from);
        }
        line += kSep + detail;
    } else if (!m_timeBased) {
        line.append(kSep).append("Stop cancels");
    }
    // With a limit of 300 seconds the warning starts at 240, and at 250 it reads "0:50". It is
    // gone once the limit is reached.
    if (!m_timeBased && m_limitSeconds > 0) {
        const int64_t left = m_limitSeconds - whole;
        if (left > 0 && left <= 60)
            line.append(kSep).append("\xE2\x9A\xA0 timeout in ").append(FormatElapsed(left));
    }
    return line;
}
