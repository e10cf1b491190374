// The running-tool line under the transcript, without its widgets: the activity's clock,
// the percentage read from tool output, the gauge value and the text of the line. The
// strip shows itself only after 750 ms so that quick tools do not make the layout jump.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Whole seconds as "m:ss" below an hour and "h:mm:ss" from an hour on; negative as 0.
std::string FormatElapsed(int64_t seconds);

// The last percentage from 0 to 100 written in a line of output ("45.5% done" gives 46);
// -1 when there is none.
int DetailPercent(const std::string& line);

class ActivityTracker {
public:
    // Monotonic nanoseconds; the steady clock when empty.
    using Clock = std::function<int64_t()>;

    static constexpr int kRevealDelayMs = 750;
    static constexpr int kTickMs = 1000;

    explicit ActivityTracker(Clock clock = {});

    // Starts (or restarts) an activity; the ticker interval to start, in ms.
    int Start(const std::string& text, int limitSeconds, bool timeBased);
    void SetDetail(const std::string& line);

    enum class Tick {
        Nothing, // not running
        Refresh, // already shown: rebuild the line
        Reveal,  // show the panel now, then tick every second
    };
    Tick OnTick();

    struct Stopped {
        bool wasRunning = false;
        bool wasShown = false;
        double elapsedSeconds = 0;
    };
    Stopped Stop();

    bool IsRunning() const { return m_running; }
    bool IsShown() const { return m_shown; }
    double ElapsedSeconds() const;
    // The gauge: 0..100, or -1 to pulse.
    int Progress() const;
    std::string Line() const;

private:
    int64_t Now() const;

    Clock m_clock;
    bool m_running = false;
    bool m_shown = false;
    bool m_timeBased = false;
    int m_limitSeconds = 0;
    int m_percent = -1;
    std::string m_text;
    std::string m_detail;
    int64_t m_startNs = 0;
};

// An activity that ended while the user was in another program asks for attention when it
// lasted this long.
inline constexpr double kActivityAttentionSeconds = 20.0;
