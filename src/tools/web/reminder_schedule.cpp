// The schedule grammar and the texts of reminders: pure functions of their arguments and
// the local time zone.
#include "tools/web/reminder_store.h"

#include "app/text_utils.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <ctime>
#include <locale.h>

namespace {

// Checked on the floating-point delay before it is rounded, so the conversion to int64_t stays in
// range.
constexpr double kMaxDelaySeconds = 3.1536e7; // 365 days

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Also true when from is at or past the end, so text without a tail passes.
bool OnlyBlanks(const std::string& text, size_t from) {
    for (size_t i = from; i < text.size(); ++i)
        if (!IsBlank(text[i]))
            return false;
    return true;
}

// Day and month names stay English whatever LC_TIME the desktop sets.
locale_t CLocale() {
    // Created on the first call and kept for the life of the process. newlocale can return null,
    // which is why FormatReminderTime tests it and falls back to plain strftime.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

} // namespace

std::string FormatReminderTime(int64_t epochSeconds) {
    const time_t t = static_cast<time_t>(epochSeconds);
    struct tm local {};
    char buffer[96];
    size_t n = 0;
    if (localtime_r(&t, &local)) {
        n = CLocale() ? strftime_l(buffer, sizeof buffer, "%A, %B %d, %Y at %I:%M %p", &local, CLocale())
                      : strftime(buffer, sizeof buffer, "%A, %B %d, %Y at %I:%M %p", &local);
    }
    // n stays 0 when the time cannot be broken down or the text does not fit the buffer; the bare
    // number of seconds then stands in, so the result is never empty.
    return n == 0 ? std::to_string(epochSeconds) : std::string(buffer, n);
}

// Matches whole names exactly, so the caller lowers the case first. seconds is written only on a
// match; the null entries pad the shorter rows and are skipped.
bool ReminderUnitSeconds(const std::string& unit, double& seconds) {
    static const struct {
        const char* names[5];
        double seconds;
    } kUnits[] = {
        {{"s", "sec", "secs", "second", "seconds"}, 1},
        {{"m", "min", "mins", "minute", "minutes"}, 60},
        {{"h", "hr", "hrs", "hour", "hours"}, 3600},
        {{"d", "day", "days", nullptr, nullptr}, 86400},
    };
    for (const auto& u : kUnits)
        for (const char* name : u.names)
            if (name && unit == name) {
                seconds = u.seconds;
                return true;
            }
    return false;
}

// epoch is 0 whenever the result is false. A format must consume the whole text apart from
// trailing blanks: for "2026-08-07 09:30:15" the first format stops at ":15" and is passed over,
// and the third one matches.
bool ParseLocalDateTime(const std::string& text, int64_t& epoch) {
    static const char* const kFormats[] = {"%Y-%m-%d %H:%M", "%Y-%m-%dT%H:%M", "%Y-%m-%d %H:%M:%S",
                                           "%Y-%m-%dT%H:%M:%S"};
    epoch = 0;
    for (const char* format : kFormats) {
        struct tm parsed {};
        const char* end = strptime(text.c_str(), format, &parsed);
        if (!end || !OnlyBlanks(text, static_cast<size_t>(end - text.c_str())))
            continue;
        struct tm wanted = parsed;
        // Lets mktime work out whether daylight-saving time applies on that date; the 0 left by
        // the initialiser would claim standard time. mktime also normalises its argument, so it
        // gets a copy and parsed keeps the fields as typed for the comparison below.
        wanted.tm_isdst = -1;
        const time_t t = mktime(&wanted);
        struct tm back {};
        if (t == static_cast<time_t>(-1) || !localtime_r(&t, &back))
            return false;
        // A date that does not exist (February 30) or a time a daylight-saving change skips
        // comes back as another moment.
        if (back.tm_year != parsed.tm_year || back.tm_mon != parsed.tm_mon ||
            back.tm_mday != parsed.tm_mday || back.tm_hour != parsed.tm_hour ||
            back.tm_min != parsed.tm_min || back.tm_sec != parsed.tm_sec)
            return false;
        epoch = static_cast<int64_t>(t);
        return true;
    }
    return false;
}

// Accepts "in <number> <unit>" and "at <local date and time>", with the keyword in either case. On
// success due is in epoch seconds and error is empty; on failure due is 0 and error holds a text
// for the user. now is passed in, so the result does not depend on when the call runs.
bool ParseReminderSchedule(const std::string& schedule, int64_t now, int64_t& due, std::string& error) {
    due = 0;
    error.clear();
    const std::string text = TrimWhitespace(schedule);
    const std::string lower = ToLowerAscii(text);
    if (lower.rfind("in ", 0) == 0) {
        static const char kSyntax[] =
            "Relative reminder syntax is 'in <number> <seconds|minutes|hours|days>'.";
        size_t pos = 3;
        while (pos < lower.size() && IsBlank(lower[pos]))
            ++pos;
        double number = 0;
        const char* begin = lower.data() + pos;
        // from_chars ignores the locale and stops at the first character that is not part of the
        // number. "in 2h" therefore gives 2 with end at "h", and the blank before the unit is
        // optional.
        const auto [end, ec] = std::from_chars(begin, lower.data() + lower.size(), number);
        // from_chars also accepts "inf" and "nan", so a successful parse still needs the isfinite
        // test.
        if (ec != std::errc() || !std::isfinite(number) || number <= 0) {
            error = kSyntax;
            return false;
        }
        pos = static_cast<size_t>(end - lower.data());
        while (pos < lower.size() && IsBlank(lower[pos]))
            ++pos;
        size_t unitEnd = pos;
        while (unitEnd < lower.size() && !IsBlank(lower[unitEnd]))
            ++unitEnd;
        std::string unit = lower.substr(pos, unitEnd - pos);
        if (unit.empty()) {
            error = kSyntax;
            return false;
        }
        // The unit must be the last word. "in 2 hours call home" is refused here, not scheduled
        // with its message lost.
        if (!OnlyBlanks(lower, unitEnd)) {
            error =
                "Relative reminder schedule has unexpected extra text. Put the reminder message on the next "
                "line (or after '|').";
            return false;
        }
        // Forgives punctuation after the unit: "in 2 hours." is read as "hours". A unit made only
        // of such marks becomes empty and fails the lookup below.
        while (!unit.empty() && (unit.back() == ',' || unit.back() == '.'))
            unit.pop_back();
        double unitSeconds = 0;
        if (!ReminderUnitSeconds(unit, unitSeconds)) {
            error = "Unsupported reminder time unit. Use seconds, minutes, hours, or days.";
            return false;
        }
        // The limits apply to the product, not the number: "in 0.5 hours" is 1800 seconds and
        // passes, "in 0.5 seconds" is refused, and "in 366 days" exceeds the maximum.
        const double delay = number * unitSeconds;
        if (delay < 1 || delay > kMaxDelaySeconds) {
            error = "Reminder delay must be between 1 second and 365 days.";
            return false;
        }
        // Rounded to whole seconds, halves upward: "in 1.5 seconds" is due at now + 2.
        due = now + static_cast<int64_t>(std::llround(delay));
        return true;
    }
    if (lower.rfind("at ", 0) == 0) {
        int64_t epoch = 0;
        // Parses text, not lower, so the date reaches the parser as it was typed.
        if (!ParseLocalDateTime(TrimWhitespace(text.substr(3)), epoch)) {
            error = "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time).";
            return false;
        }
        // A time equal to now is refused too; an accepted time lies at least one second ahead.
        if (epoch <= now) {
            error = "Reminder time is in the past. Choose a future local date/time.";
            return false;
        }
        due = epoch;
        return true;
    }
    error =
        "Reminder schedule must start with 'in' or 'at'. Examples: 'in 2 hours' or 'at 2026-08-07 09:30'.";
    return false;
}

// The first line break takes precedence over "|", so a message on later lines may contain "|"
// itself: "in 2 hours" followed by a line "a|b" gives the message "a|b". False when there is no
// separator or either part is blank; the outputs may then be partly filled.
bool SplitReminderArgs(const std::string& args, std::string& schedule, std::string& message) {
    schedule.clear();
    message.clear();
    const size_t brk = args.find_first_of("\r\n");
    if (brk != std::string::npos) {
        schedule = TrimWhitespace(args.substr(0, brk));
        // Skips CR LF as one break, and a lone CR or LF as one character.
        const size_t after = args.compare(brk, 2, "\r\n") == 0 ? brk + 2 : brk + 1;
        message = TrimWhitespace(args.substr(after));
    } else {
        const size_t bar = args.find('|');
        if (bar == std::string::npos)
            return false;
        schedule = TrimWhitespace(args.substr(0, bar));
        message = TrimWhitespace(args.substr(bar + 1));
    }
    return !schedule.empty() && !message.empty();
}

// Makes one line of the message for the list view; the stored message is not changed. Tabs and
// line breaks become spaces, and runs of spaces shrink to one.
std::string ShortenReminderMessage(const std::string& message) {
    std::string folded;
    for (char c : message) {
        const char d = (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
        if (d == ' ' && !folded.empty() && folded.back() == ' ')
            continue;
        folded += d;
    }
    folded = TrimWhitespace(folded);
    // The limit is in bytes. 120 bytes pass unchanged; longer text is cut around byte 117 to leave
    // room for the three dots, at a point Utf8CutPoint picks.
    if (folded.size() > 120) {
        folded.resize(Utf8CutPoint(folded, 117));
        folded += "...";
    }
    return folded;
}

ToolRunOutput MakeReminderError(const std::string& error) {
    ToolRunOutput out;
    out.chips = {"error"};
    out.error = error;
    return out;
}
