/*
 * Keeps reminders in memory, mirrors them to REMINDERS.json and hands out due ones for display one
 * at a time. Operations on reminders take m_mutex and call Load before they touch m_reminders; a
 * change is made in memory, written by Save, and undone if the write fails. TakeDueReminder marks
 * a reminder as shown and the popup as open, Dismiss or Snooze settles the reminder, and
 * ClosePopup must follow before another can be taken. The shown marks and the popup flag live only
 * in memory, so a restart forgets them.
 */
#include "tools/web/reminder_store.h"

#include "app/app_folders.h"
#include "app/atomic_file.h"
#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/web/user_notes.h"

#include <Poco/Exception.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace {

constexpr size_t kMaxMessageBytes = 4096;
constexpr int64_t kSnoozeSeconds = 600;

// Used for the one load failure that is retried on the next call.
const char kReadFailed[] =
    "Could not read REMINDERS.json (another program may have it open). Try again in a moment.";

// Earliest due first. Equal times fall back to the byte order of the ids, which makes the order
// definite, though "_10" sorts before "_2".
bool DueOrderLess(const Reminder& a, const Reminder& b) {
    return a.dueEpoch != b.dueEpoch ? a.dueEpoch < b.dueEpoch : a.id < b.id;
}

// Writes the keys Load reads back, so a renamed key must change in both. The version number is
// written but Load does not look at it. Without reminders the array closes on the same line as
// "[]".
std::string SerializeReminders(const std::vector<Reminder>& reminders) {
    std::string out = "{\n  \"version\": 1,\n  \"reminders\": [";
    for (size_t i = 0; i < reminders.size(); ++i) {
        const Reminder& r = reminders[i];
        out += i == 0 ? "\n" : ",\n";
        out += "    {\n      \"id\": ";
        cw_json::AppendJsonString(out, r.id);
        out += ",\n      \"due_epoch\": " + std::to_string(r.dueEpoch) + ",\n      \"due_local\": ";
        cw_json::AppendJsonString(out, r.dueLocal);
        out += ",\n      \"message\": ";
        cw_json::AppendJsonString(out, r.message);
        out += "\n    }";
    }
    out += reminders.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

} // namespace

ReminderStore& GetReminderStore() {
    static ReminderStore store;
    return store;
}

std::string GetRemindersFilePath() {
    return JoinPath(GetUserDataRoot(), "REMINDERS.json");
}

// An empty function brings the system clock back, since NowMillis tests m_clock before calling it.
void ReminderStore::SetClockForTesting(std::function<int64_t()> millis) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_clock = std::move(millis);
}

// Clears m_loaded and the load error, so the next operation reads the file again, as after a
// restart. The clock set for testing stays in place.
void ReminderStore::ResetForTesting() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loaded = false;
    m_popupOpen = false;
    m_loadError.clear();
    m_reminders.clear();
    m_shownIds.clear();
    m_idCounter = 0;
}

int64_t ReminderStore::NowMillis() const {
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Rounds down for negative values too, where plain division would round toward zero: -1 ms gives
// -1 and -1500 ms gives -(2499 / 1000) = -2.
int64_t ReminderStore::NowSeconds() const {
    const int64_t ms = NowMillis();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

// The pointer leads into m_reminders and is valid only until that vector changes; the caller holds
// m_mutex for as long as it uses it.
Reminder* ReminderStore::FindReminder(const std::string& id) {
    for (Reminder& r : m_reminders)
        if (r.id == id)
            return &r;
    return nullptr;
}

// Called with m_mutex held; it must not lock it again, as std::mutex is not recursive. The file is
// read once, and later calls repeat the first outcome. A content error therefore persists for the
// life of the process, while a failed read is tried again. A missing file is an empty store, not
// an error.
bool ReminderStore::Load() {
    if (m_loaded)
        return m_loadError.empty();
    m_loaded = true;
    m_reminders.clear();
    m_loadError.clear();
    const std::string path = GetRemindersFilePath();
    if (!cw_platform::PathExists(path))
        return true;
    std::string text;
    if (!ReadWholeFile(wxString::FromUTF8(path), text)) {
        m_loaded = false; // a file another program holds is tried again next time
        m_loadError = kReadFailed;
        return false;
    }
    if (text.empty()) {
        // An empty file beside a leftover temporary is a save that did not finish: keep
        // both rather than starting over on top of them.
        if (cw_platform::PathExists(path + ".tmp")) {
            m_loadError =
                "REMINDERS.json is empty and an unfinished save was left beside it (REMINDERS.json.tmp).";
            return false;
        }
        // An empty file with no temporary beside it counts as a store without reminders.
        return true;
    }
    try {
        Poco::JSON::Parser parser;
        const Poco::Dynamic::Var root = parser.parse(text);
        if (root.type() != typeid(Poco::JSON::Object::Ptr) ||
            !root.extract<Poco::JSON::Object::Ptr>()->has("reminders")) {
            m_loadError = "REMINDERS.json is missing its reminders array.";
            return false;
        }
        const Poco::Dynamic::Var list = root.extract<Poco::JSON::Object::Ptr>()->get("reminders");
        if (list.type() != typeid(Poco::JSON::Array::Ptr)) {
            m_loadError = "REMINDERS.json has an invalid reminders array.";
            return false;
        }
        const Poco::JSON::Array::Ptr array = list.extract<Poco::JSON::Array::Ptr>();
        // Filled apart from m_reminders, so an exception halfway through leaves no partial list
        // behind.
        std::vector<Reminder> loaded;
        for (size_t i = 0; array && i < array->size(); ++i) {
            const Poco::Dynamic::Var item = array->get(static_cast<unsigned>(i));
            if (item.type() != typeid(Poco::JSON::Object::Ptr))
                continue;
            const Poco::JSON::Object::Ptr object = item.extract<Poco::JSON::Object::Ptr>();
            Reminder r;
            // convert throws on an absent or null value, so an entry without id, due_epoch or
            // message fails the whole load. An entry whose id or message is an empty string, or
            // whose time is not positive, is merely skipped below.
            r.id = object->get("id").convert<std::string>();
            r.dueEpoch = object->get("due_epoch").convert<Poco::Int64>();
            r.message = object->get("message").convert<std::string>();
            // due_local is optional: when absent, null or empty, it is derived from due_epoch.
            if (object->has("due_local") && !object->get("due_local").isEmpty())
                r.dueLocal = object->get("due_local").convert<std::string>();
            if (r.dueLocal.empty())
                r.dueLocal = FormatReminderTime(r.dueEpoch);
            if (!r.id.empty() && r.dueEpoch > 0 && !r.message.empty())
                loaded.push_back(std::move(r));
        }
        m_reminders = std::move(loaded);
        return true;
    } catch (const Poco::Exception& e) {
        m_loadError = e.displayText().empty() ? "Could not parse REMINDERS.json."
                                              : "Could not parse REMINDERS.json: " + e.displayText();
    } catch (const std::exception& e) {
        m_loadError = std::string(e.what()).empty()
                          ? "Could not parse REMINDERS.json."
                          : "Could not parse REMINDERS.json: " + std::string(e.what());
    }
    m_reminders.clear();
    return false;
}

// Called with m_mutex held, after Load. Refuses to write while a load error stands, because
// m_reminders is then empty and would replace a file whose content was never taken in.
bool ReminderStore::Save() {
    if (!m_loadError.empty())
        return false;
    const std::string path = GetRemindersFilePath();
    const std::string folder = ParentDirectory(path);
    if (folder.empty() || !CreateAppFolder(folder))
        return false;
    return WriteFileAtomically(wxString::FromUTF8(path), SerializeReminders(m_reminders));
}

// Joins the clock in milliseconds and a counter, as in "rem_1700000000000_1". The counter starts
// again at 0 in each process, so the loop checks the id against the loaded reminders and counts on
// until it is free.
std::string ReminderStore::NewReminderId() {
    const std::string stem = "rem_" + std::to_string(NowMillis()) + "_";
    std::string id;
    do {
        id = stem + std::to_string(++m_idCounter);
    } while (FindReminder(id));
    return id;
}

ToolRunOutput ReminderStore::LoadErrorOutput() const {
    return MakeReminderError(m_loadError + " The file was left unchanged: " + GetRemindersFilePath());
}

// Arguments are checked before the lock is taken and the file is read, so bad input is reported
// even when the store cannot be loaded.
ToolRunOutput ReminderStore::Create(const std::string& args) {
    std::string schedule;
    std::string message;
    if (!SplitReminderArgs(args, schedule, message))
        return MakeReminderError(
            "reminder_create requires a schedule on the first line and the reminder message on "
            "following line(s). Slash form may use: in 2 hours | message");
    if (message.size() > kMaxMessageBytes)
        return MakeReminderError("Reminder message is too long (maximum 4096 UTF-8 bytes).");
    int64_t due = 0;
    std::string error;
    if (!ParseReminderSchedule(schedule, NowSeconds(), due, error))
        return MakeReminderError(error);

    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Load())
        return LoadErrorOutput();
    Reminder r;
    r.id = NewReminderId();
    r.dueEpoch = due;
    r.dueLocal = FormatReminderTime(due);
    r.message = message;
    m_reminders.push_back(r);
    if (!Save()) {
        // Takes the new entry off again, so memory does not show a reminder the file lacks.
        m_reminders.pop_back();
        return MakeReminderError("Could not save the reminder store at " + GetRemindersFilePath());
    }
    ToolRunOutput out;
    out.chips = {"created", r.dueLocal};
    out.outputLanguage = "markdown";
    out.output =
        "Reminder created.\n\n- ID: `" + r.id + "`\n- Due: " + r.dueLocal + "\n- Message: " + r.message +
        "\n- Delivery: in-app while Coralwing is running; if it was closed at the due time, the overdue "
        "reminder appears after the next launch.";
    return out;
}

ToolRunOutput ReminderStore::List() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Load())
        return LoadErrorOutput();
    // Sorts a copy; m_reminders keeps its own order, which is also the order in the file.
    std::vector<Reminder> sorted = m_reminders;
    std::sort(sorted.begin(), sorted.end(), DueOrderLess);
    ToolRunOutput out;
    out.outputLanguage = "markdown";
    if (sorted.empty()) {
        out.chips = {"no reminders"};
        out.output = "No pending reminders.";
        return out;
    }
    out.chips = {std::to_string(sorted.size()) + " pending"};
    out.output = "Pending reminders:\n";
    for (const Reminder& r : sorted)
        out.output += "- `" + r.id + "` \xE2\x80\x94 " + r.dueLocal + " \xE2\x80\x94 " +
                      ShortenReminderMessage(r.message) + "\n";
    return out;
}

ToolRunOutput ReminderStore::Cancel(const std::string& args) {
    const std::string id = TrimWhitespace(args);
    if (id.empty())
        return MakeReminderError("reminder_cancel requires a reminder ID.");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Load())
        return LoadErrorOutput();
    auto it =
        std::find_if(m_reminders.begin(), m_reminders.end(), [&](const Reminder& r) { return r.id == id; });
    if (it == m_reminders.end())
        return MakeReminderError("Reminder not found: " + QuotedInput(id));
    // Copied before erase, which invalidates the iterator, so the entry can be put back if saving
    // fails. It then returns at the end of the vector; that does no harm, as listing and picking
    // order by due time.
    const Reminder removed = *it;
    m_reminders.erase(it);
    m_shownIds.erase(id);
    if (!Save()) {
        m_reminders.push_back(removed);
        return MakeReminderError("Could not save the reminder store after cancellation.");
    }
    ToolRunOutput out;
    out.chips = {"removed"};
    out.output = "Cancelled reminder `" + id + "`.";
    out.outputLanguage = "markdown";
    return out;
}

// Returns one reminder or none. None also means that the store could not be loaded or that a popup
// is still open.
std::vector<Reminder> ReminderStore::TakeDueReminder() {
    const int64_t now = NowSeconds();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Load() || m_popupOpen)
        return {};
    // Finds the earliest due reminder not yet shown in one pass, so several overdue ones come out
    // in due order over successive calls. pick points into m_reminders, and the caller gets a
    // copy.
    const Reminder* pick = nullptr;
    for (const Reminder& r : m_reminders)
        if (r.dueEpoch <= now && !m_shownIds.count(r.id) && (!pick || DueOrderLess(r, *pick)))
            pick = &r;
    if (!pick)
        return {};
    m_shownIds.insert(pick->id);
    m_popupOpen = true;
    return {*pick};
}

// True when the reminder is gone from the store. One that is no longer there, for example
// cancelled while its popup was open, also counts as success. The popup flag is left to
// ClosePopup.
bool ReminderStore::Dismiss(const Reminder& reminder) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Load())
        return false;
    auto it = std::find_if(m_reminders.begin(), m_reminders.end(),
                           [&](const Reminder& r) { return r.id == reminder.id; });
    if (it == m_reminders.end()) {
        m_shownIds.erase(reminder.id);
        return true;
    }
    const Reminder removed = *it;
    m_reminders.erase(it);
    m_shownIds.erase(reminder.id);
    if (!Save()) {
        // Kept, and kept out of this process's popups: it shows again after a restart.
        m_reminders.push_back(removed);
        m_shownIds.insert(reminder.id);
        return false;
    }
    return true;
}

// Moves the due time to ten minutes from now, not from the old due time: due at 1000 and snoozed
// at 1500, it comes back at 2100. False when the reminder no longer exists or the change could not
// be saved.
bool ReminderStore::Snooze(const Reminder& reminder) {
    const int64_t now = NowSeconds();
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!Load())
        return false;
    Reminder* r = FindReminder(reminder.id);
    if (!r) {
        m_shownIds.erase(reminder.id);
        return false;
    }
    const int64_t oldDue = r->dueEpoch;
    const std::string oldLocal = r->dueLocal;
    r->dueEpoch = now + kSnoozeSeconds;
    r->dueLocal = FormatReminderTime(r->dueEpoch);
    // Without this, TakeDueReminder would pass over the reminder when its new time comes.
    m_shownIds.erase(reminder.id);
    if (!Save()) {
        r->dueEpoch = oldDue;
        r->dueLocal = oldLocal;
        // The old due time has already passed, so without the mark the reminder would pop up again
        // as soon as the popup closes.
        m_shownIds.insert(reminder.id);
        return false;
    }
    return true;
}

// Lets TakeDueReminder hand out the next reminder. It is needed after a failed Dismiss or Snooze
// as well, since neither resets the flag.
void ReminderStore::ClosePopup() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_popupOpen = false;
}
