// In-app reminders: the process-wide store behind reminder_create, reminder_list and
// reminder_cancel, kept in REMINDERS.json in the user data root, and the due reminders a
// main window shows. Every public member takes the store's mutex for its whole run, file
// I/O included, so any thread may call in (the tools and the windows call on the GUI thread).
#pragma once

#include "tools/files/read_tools.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

struct Reminder {
    std::string id; // "rem_" + milliseconds since 1970 + "_" + a counter
    int64_t dueEpoch = 0;
    std::string dueLocal; // FormatReminderTime(dueEpoch)
    std::string message;
};

class ReminderStore {
public:
    ToolRunOutput Create(const std::string& args);
    ToolRunOutput List();
    ToolRunOutput Cancel(const std::string& args);

    // At most one reminder that is due and was not handed out before in this process; it
    // marks the process-wide popup open, so nothing more is handed out until ClosePopup.
    std::vector<Reminder> TakeDueReminder();
    // Removes the reminder for good; false only when the change could not be saved.
    bool Dismiss(const Reminder& reminder);
    // Moves it 600 s ahead; false when it is gone or the change could not be saved.
    bool Snooze(const Reminder& reminder);
    // The popup owner has finished with what it took.
    void ClosePopup();

    // Tests: a clock in milliseconds since 1970 (null for the system clock), and a store
    // that forgets everything, as after a restart.
    void SetClockForTesting(std::function<int64_t()> millis);
    void ResetForTesting();

private:
    bool Load();
    bool Save();
    std::string NewReminderId();
    ToolRunOutput LoadErrorOutput() const;
    int64_t NowMillis() const;
    int64_t NowSeconds() const;
    Reminder* FindReminder(const std::string& id);

    mutable std::mutex m_mutex;
    bool m_loaded = false;
    bool m_popupOpen = false;
    std::string m_loadError;
    std::vector<Reminder> m_reminders; // creation order
    std::unordered_set<std::string> m_shownIds;
    uint64_t m_idCounter = 0;
    std::function<int64_t()> m_clock;
};

// The one store of the process.
ReminderStore& GetReminderStore();
// <user data root>/REMINDERS.json
std::string GetRemindersFilePath();

// "%A, %B %d, %Y at %I:%M %p" in local time with English names whatever the locale; the
// decimal seconds when formatting yields nothing.
std::string FormatReminderTime(int64_t epochSeconds);

// "in <number> <unit>" or "at <local date and time>"; the due time in epoch seconds, or
// false with the text for the model.
bool ParseReminderSchedule(const std::string& schedule, int64_t now, int64_t& due, std::string& error);
// Schedule on the first line and the message after it, or both on one line around the
// first "|". True when both are present.
bool SplitReminderArgs(const std::string& args, std::string& schedule, std::string& message);
// YYYY-MM-DD HH:MM[:SS] (space or "T"), a date and time that exist in the local zone.
bool ParseLocalDateTime(const std::string& text, int64_t& epoch);
bool ReminderUnitSeconds(const std::string& unit, double& seconds);
// The listing preview: white space folded, at most 120 bytes (117 and "..." when longer).
std::string ShortenReminderMessage(const std::string& message);
ToolRunOutput MakeReminderError(const std::string& error);
