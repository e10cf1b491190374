/*
 * Checks reminders from the text a user types to the file on disk: reading schedules, formatting,
 * the create, list and cancel tools, the popup cycle, and what is left after damage, failed saves
 * or a kill. Time comes from a clock the tests set and from a fixed time zone, so ids, due times
 * and file contents can be compared exactly. Several tests build a second ReminderStore on the
 * same file to stand for a restart, which shows what is kept on disk and what only in memory. In
 * the popup cycle, TakeDueReminder holds back further reminders until ClosePopup.
 */
#include "tools/web/reminder_store.h"

#include "support/file_text.h"
#include "support/in_child.h"
#include "support/temp_home.h"
#include "tools/web/user_notes.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using cw_test::Slurp;
using cw_test::Spit;

namespace {

// Sets the local time zone for one test (POSIX rules, so no zone database is needed).
class ScopedTimeZone {
public:
    // The old value is copied because the setenv call may invalidate the pointer getenv returned.
    // The zone belongs to the whole process, so other threads must not convert times meanwhile.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (old)
            m_old = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // A TZ that was not set has to be removed again, since an empty value is not the same as none:
    // it selects UTC rather than the system's zone. The tzset call makes the C library take up the
    // change.
    ~ScopedTimeZone() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Epoch seconds of a UTC calendar time.
int64_t Utc(int year, int month, int day, int hour, int minute, int second = 0) {
    // timegm ignores the local zone, so expected values stay independent of the zone a test has
    // set. The struct counts years from 1900 and months from 0.
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return static_cast<int64_t>(::timegm(&t));
}

// Five hours behind UTC, four in summer, which runs from the second Sunday of March to the first
// Sunday of November. Hence 09:30 in August is 13:30 UTC, while 18:00 in December is 23:00 UTC.
const char kEastern[] = "EST5EDT,M3.2.0,M11.1.0";

TEST(ReminderSchedule, AcceptsAndRefuses) {
    ScopedTimeZone zone(kEastern);
    // This is 08:00 local time, so the case "at 2026-06-01 08:00" names the present second exactly
    // and shows that now already counts as past.
    const int64_t now = Utc(2026, 6, 1, 12, 0);
    const std::string relative = "Relative reminder syntax is 'in <number> <seconds|minutes|hours|days>'.";
    const std::string absolute = "Absolute reminder syntax is 'at YYYY-MM-DD HH:MM' (24-hour local time).";
    const std::string range = "Reminder delay must be between 1 second and 365 days.";
    // Fractions are rounded to whole seconds, 2.5 giving 3, but the lower limit applies before
    // that: 0.5 seconds is refused instead of becoming 1. Zero, negative and infinite numbers get
    // the syntax message and not the range message. A local time that does not exist is refused
    // like a malformed one, whether it is February 30 or an hour the clock change skips.
    const struct {
        std::string schedule;
        int64_t due; // 0: refused with error
        std::string error;
    } cases[] = {
        {"in 90 minutes", now + 5400, ""},
        {"in 1.5 hours", now + 5400, ""},
        {"  IN 2 Hours. ", now + 7200, ""},
        {"in 2hours", now + 7200, ""},
        {"in 1e1 s", now + 10, ""},
        {"in 2.5 seconds", now + 3, ""},
        {"in 1 d,", now + 86400, ""},
        {"in 365 days", now + 31536000, ""},
        {"in 366 days", 0, range},
        {"in 0.5 seconds", 0, range},
        {"in 0 minutes", 0, relative},
        {"in -1 hours", 0, relative},
        {"in inf hours", 0, relative},
        {"in 5", 0, relative},
        {"in soon", 0, relative},
        {"in 2 hours please", 0,
         "Relative reminder schedule has unexpected extra text. Put the reminder message on the next line "
         "(or "
         "after '|')."},
        {"in 2 fortnights", 0, "Unsupported reminder time unit. Use seconds, minutes, hours, or days."},
        {"at 2026-08-07 09:30", Utc(2026, 8, 7, 13, 30), ""},
        {"AT 2026-08-07T09:30:15 ", Utc(2026, 8, 7, 13, 30, 15), ""},
        {"at 2026-12-24 18:00:00", Utc(2026, 12, 24, 23, 0), ""},
        {"at 2026-02-30 10:00", 0, absolute},
        {"at 07.08.2026 09:30", 0, absolute},
        {"at 2026-08-07 09:30 tomorrow", 0, absolute},
        {"at 2027-03-14 02:30", 0, absolute}, // skipped when the clocks go forward
        {"at 2026-05-01 09:30", 0, "Reminder time is in the past. Choose a future local date/time."},
        {"at 2026-06-01 08:00", 0, "Reminder time is in the past. Choose a future local date/time."},
        {"tomorrow", 0,
         "Reminder schedule must start with 'in' or 'at'. Examples: 'in 2 hours' or 'at 2026-08-07 09:30'."},
    };
    for (const auto& c : cases) {
        // Both start with values no case expects, so the parser must write them on either path:
        // due becomes 0 on refusal and error becomes empty on success.
        int64_t due = -1;
        std::string error = "stale";
        EXPECT_EQ(ParseReminderSchedule(c.schedule, now, due, error), c.due != 0) << c.schedule;
        EXPECT_EQ(due, c.due) << c.schedule;
        EXPECT_EQ(error, c.error) << c.schedule;
    }
}

TEST(ReminderSchedule, SplitsScheduleAndMessage) {
    // Schedule and message part at a line break or at the first "|"; a later "|" belongs to the
    // message. Both parts are trimmed at their ends, but the indent of a later message line stays.
    // When only one part is there the call fails yet still hands that part back, and with no
    // separator both come back empty.
    const struct {
        std::string args;
        bool ok;
        std::string schedule, message;
    } cases[] = {
        {"in 2 hours\r\n  call Bob\n  twice \n", true, "in 2 hours", "call Bob\n  twice"},
        {"in 2 hours | call Bob | now", true, "in 2 hours", "call Bob | now"},
        {"in 2 hours |", false, "in 2 hours", ""},
        {"| call Bob", false, "", "call Bob"},
        {"in 2 hours call Bob", false, "", ""},
        {"\ncall Bob", false, "", "call Bob"},
    };
    for (const auto& c : cases) {
        // The filler shows that both strings are overwritten even when the call fails.
        std::string schedule = "x", message = "x";
        EXPECT_EQ(SplitReminderArgs(c.args, schedule, message), c.ok) << c.args;
        EXPECT_EQ(schedule, c.schedule) << c.args;
        EXPECT_EQ(message, c.message) << c.args;
    }
}

TEST(ReminderText, FormatsTimesInEnglishAndShortensMessages) {
    ScopedTimeZone zone("UTC0");
    EXPECT_EQ(FormatReminderTime(Utc(2026, 8, 7, 13, 5)), "Friday, August 07, 2026 at 01:05 PM");
    // Midnight has to read as 12 and not 00 on the 12-hour clock.
    EXPECT_EQ(FormatReminderTime(0), "Thursday, January 01, 1970 at 12:00 AM");
    EXPECT_EQ(ShortenReminderMessage("  a\t\tb\r\n\n c  "), "a b c");
    // Exactly 120 bytes pass unchanged. Longer text is cut so that it fits 120 together with the
    // dots, as in 117 + 3.
    EXPECT_EQ(ShortenReminderMessage(std::string(120, 'x')), std::string(120, 'x'));
    EXPECT_EQ(ShortenReminderMessage(std::string(200, 'x')), std::string(117, 'x') + "...");
    // The two-byte character fills bytes 117 and 118, so a cut after 117 bytes would split it. The
    // cut moves back to 116 to keep the text valid UTF-8.
    EXPECT_EQ(ShortenReminderMessage(std::string(116, 'x') + "\xC3\xA9" + std::string(10, 'y')),
              std::string(116, 'x') + "...");
}

// Gives each test a store whose clock reads m_millis, so a test moves time forward by adding to
// that field.
class ReminderStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The lambda reads the field at every call instead of keeping a copy, so later changes
        // reach the store.
        m_store.SetClockForTesting([this] { return m_millis; });
    }
    std::string Path() const { return GetRemindersFilePath(); }

    ScopedTimeZone m_zone{"UTC0"};
    // The extra 250 ms show up in the ids but not in due times, which count from the whole second:
    // 1780315200 + 7200 = 1780322400.
    int64_t m_millis = Utc(2026, 6, 1, 12, 0) * 1000 + 250;
    ReminderStore m_store;
};

TEST_F(ReminderStoreTest, CreatesListsAndCancels) {
    EXPECT_EQ(GetRemindersFilePath(), cw_test::CurrentHome() + "/Coralwing/REMINDERS.json");
    ToolRunOutput empty = m_store.List();
    EXPECT_EQ(empty.chips, std::vector<std::string>{"no reminders"});
    EXPECT_EQ(empty.output, "No pending reminders.");

    const ToolRunOutput later = m_store.Create("in 2 hours\nwater the \"plants\"");
    EXPECT_EQ(later.chips, (std::vector<std::string>{"created", "Monday, June 01, 2026 at 02:00 PM"}));
    EXPECT_EQ(later.outputLanguage, "markdown");
    // The id is made of the clock's milliseconds and a counter.
    EXPECT_EQ(later.output,
              "Reminder created.\n\n- ID: `rem_1780315200250_1`\n- Due: Monday, June 01, 2026 at 02:00 "
              "PM\n- Message: water the \"plants\"\n- Delivery: in-app while Coralwing is running; if "
              "it was closed at the due time, the overdue reminder appears after the next launch.");
    // Same millisecond: the counter keeps the ids apart.
    EXPECT_EQ(m_store.Create("in 1 hour | " + std::string(200, 'm')).chips[0], "created");

    // The file keeps the order of creation and the full message, though the second reminder is due
    // first.
    EXPECT_EQ(Slurp(Path()),
              "{\n  \"version\": 1,\n  \"reminders\": [\n"
              "    {\n      \"id\": \"rem_1780315200250_1\",\n      \"due_epoch\": 1780322400,\n"
              "      \"due_local\": \"Monday, June 01, 2026 at 02:00 PM\",\n"
              "      \"message\": \"water the \\\"plants\\\"\"\n    },\n"
              "    {\n      \"id\": \"rem_1780315200250_2\",\n      \"due_epoch\": 1780318800,\n"
              "      \"due_local\": \"Monday, June 01, 2026 at 01:00 PM\",\n"
              "      \"message\": \"" +
                  std::string(200, 'm') + "\"\n    }\n  ]\n}\n");

    const ToolRunOutput list = m_store.List();
    EXPECT_EQ(list.chips, std::vector<std::string>{"2 pending"});
    // The list, by contrast, is sorted by due time and shortens the message to 117 bytes plus
    // dots. The escaped bytes are an em dash in UTF-8.
    EXPECT_EQ(list.output,
              "Pending reminders:\n"
              "- `rem_1780315200250_2` \xE2\x80\x94 Monday, June 01, 2026 at 01:00 PM \xE2\x80\x94 " +
                  std::string(117, 'm') +
                  "...\n"
                  "- `rem_1780315200250_1` \xE2\x80\x94 Monday, June 01, 2026 at 02:00 PM \xE2\x80\x94 "
                  "water the \"plants\"\n");

    // Spaces and line breaks around the id are ignored.
    const ToolRunOutput cancelled = m_store.Cancel(" rem_1780315200250_2\n");
    EXPECT_EQ(cancelled.chips, std::vector<std::string>{"removed"});
    EXPECT_EQ(cancelled.output, "Cancelled reminder `rem_1780315200250_2`.");
    const ToolRunOutput again = m_store.Cancel("rem_1780315200250_2");
    EXPECT_EQ(again.chips, std::vector<std::string>{"error"});
    EXPECT_EQ(again.error, "Reminder not found: rem_1780315200250_2");
    EXPECT_EQ(m_store.Cancel("  ").error, "reminder_cancel requires a reminder ID.");

    // After a restart the ids go on past those already in the file.
    ReminderStore restarted;
    restarted.SetClockForTesting([this] { return m_millis; });
    // The clock still shows the same millisecond and only the id ending in _1 is left in the file,
    // so the new store moves on to _2, which the cancellation had freed.
    EXPECT_NE(restarted.Create("in 1 minute\nx").output.find("`rem_1780315200250_2`"), std::string::npos);
    EXPECT_EQ(restarted.List().chips, std::vector<std::string>{"2 pending"});
}

TEST_F(ReminderStoreTest, RefusesBadArguments) {
    const std::string usage =
        "reminder_create requires a schedule on the first line and the reminder message on "
        "following line(s). Slash form may use: in 2 hours | message";
    const struct {
        std::string args;
        std::string error;
    } cases[] = {
        {"in 2 hours", usage},
        {"in 2 hours |  ", usage},
        {"in 2 hours\n" + std::string(4097, 'x'), "Reminder message is too long (maximum 4096 UTF-8 bytes)."},
        {"in 2 hours please\nx",
         "Relative reminder schedule has unexpected extra text. Put the reminder message "
         "on the next line (or after '|')."},
    };
    // Only the first 40 characters of the arguments are printed on failure, because one case is
    // over 4096 bytes long.
    for (const auto& c : cases) {
        const ToolRunOutput out = m_store.Create(c.args);
        EXPECT_EQ(out.chips, std::vector<std::string>{"error"}) << c.args.substr(0, 40);
        EXPECT_EQ(out.error, c.error) << c.args.substr(0, 40);
        EXPECT_EQ(out.output, "");
    }
    // Refused arguments must not even create the file.
    EXPECT_FALSE(fs::exists(Path()));
    // 4096 bytes is the longest message accepted, one less than in the refused case.
    EXPECT_EQ(m_store.Create("in 2 hours\n" + std::string(4096, 'x')).chips[0], "created");
}

TEST_F(ReminderStoreTest, ADamagedFileBlocksEveryToolAndStaysAsItIs) {
    // One entry without its message or with an unreadable due time makes the whole file count as
    // damaged, so no save can drop what could not be read. An empty file is an error only when an
    // unfinished save lies beside it.
    const struct {
        std::string text;
        std::string error; // the start of the reason
        bool withTemporary;
    } cases[] = {
        {R"({"reminders":[{"id":"a","due_epoch":5}]})", "Could not parse REMINDERS.json: ", false},
        {R"({"version":1})", "REMINDERS.json is missing its reminders array.", false},
        {R"([1,2])", "REMINDERS.json is missing its reminders array.", false},
        {R"({"reminders":{"id":"a"}})", "REMINDERS.json has an invalid reminders array.", false},
        {R"({"reminders":[{"id":"a","due_epoch":"soon","message":"m"}]})", "Could not parse REMINDERS.json",
         false},
        {"{\"reminders\": [", "Could not parse REMINDERS.json", false},
        {"", "REMINDERS.json is empty and an unfinished save was left beside it (REMINDERS.json.tmp).", true},
    };
    for (const auto& c : cases) {
        fs::create_directories(GetUserDataRoot());
        Spit(Path(), c.text);
        if (c.withTemporary)
            Spit(Path() + ".tmp", "{\"version\": 1, \"reminders\": []}");
        // A new store for each case, so nothing loaded from the previous text can hide the damage.
        ReminderStore store;
        // The braces fix the order of the calls from left to right, so Create is the first to meet
        // the damaged file and the others run after its refusal.
        const ToolRunOutput outputs[] = {store.Create("in 1 hour\nx"), store.List(), store.Cancel("a")};
        for (const ToolRunOutput& out : outputs) {
            EXPECT_EQ(out.chips, std::vector<std::string>{"error"}) << c.text;
            EXPECT_TRUE(out.error.starts_with(c.error)) << out.error;
            EXPECT_TRUE(out.error.ends_with(" The file was left unchanged: " + Path())) << out.error;
        }
        EXPECT_TRUE(store.TakeDueReminder().empty());
        // Dismiss succeeds for an id that is simply gone, so false here can only come from the
        // unreadable file.
        EXPECT_FALSE(store.Dismiss(Reminder{"a", 5, "", "m"}));
        EXPECT_FALSE(store.Snooze(Reminder{"a", 5, "", "m"}));
        EXPECT_EQ(Slurp(Path()), c.text);
        fs::remove(Path() + ".tmp");
    }
}

TEST_F(ReminderStoreTest, LoadKeepsUsableEntries) {
    fs::create_directories(GetUserDataRoot());
    // A due time written as a string of digits is accepted. Entries with an empty id, an empty
    // message or a due time of 0 are skipped, as is anything that is no object, and the rest still
    // loads. Extra fields do no harm.
    Spit(Path(), R"({"reminders":[
        {"id":"keep","due_epoch":"1780315200","message":"m"},
        {"id":"empty","due_epoch":1780315200,"message":""},
        {"id":"zero","due_epoch":0,"message":"m"},
        {"id":"","due_epoch":1780315200,"message":"m"},
        "not an object",
        {"id":"local","due_epoch":1780315260,"due_local":"whenever","message":"m","extra":true}
    ],"other":1})");
    ReminderStore store;
    // The stored local text is shown as it stands, even "whenever"; only an entry without one gets
    // its time formatted from due_epoch.
    EXPECT_EQ(store.List().output, "Pending reminders:\n"
                                   "- `keep` \xE2\x80\x94 Monday, June 01, 2026 at 12:00 PM \xE2\x80\x94 m\n"
                                   "- `local` \xE2\x80\x94 whenever \xE2\x80\x94 m\n");

    // A plain empty file is an empty store; its next save writes the whole object.
    Spit(Path(), "");
    ReminderStore fresh;
    fresh.SetClockForTesting([this] { return m_millis; });
    EXPECT_EQ(fresh.List().chips, std::vector<std::string>{"no reminders"});
    fresh.Create("in 1 s\nx");
    EXPECT_TRUE(Slurp(Path()).starts_with("{\n  \"version\": 1,\n  \"reminders\": [\n    {\n"))
        << Slurp(Path());
}

TEST_F(ReminderStoreTest, HandsOutDueRemindersOneAtATime) {
    // This and the next reminder fall due in the same second, so their ids decide which one is
    // shown first.
    m_store.Create("in 10 s\nsecond id, same second");
    m_store.Create("in 10 s\nsame second, later id");
    m_store.Create("in 1 hour\nfuture");
    EXPECT_TRUE(m_store.TakeDueReminder().empty()) << "nothing due yet";

    // Lands exactly on the due second, which already counts as due.
    m_millis += 10'000;
    std::vector<Reminder> taken = m_store.TakeDueReminder();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, "rem_1780315200250_1");
    EXPECT_EQ(taken[0].message, "second id, same second");
    // The second reminder is due as well, but it has to wait for ClosePopup.
    EXPECT_TRUE(m_store.TakeDueReminder().empty()) << "the popup is open";
    m_store.ClosePopup();

    taken = m_store.TakeDueReminder();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].id, "rem_1780315200250_2");
    m_store.ClosePopup();
    EXPECT_TRUE(m_store.TakeDueReminder().empty()) << "each shows once per process";

    // Snooze brings it back 600 s later; dismissing removes it from the file.
    ASSERT_TRUE(m_store.Snooze(taken[0]));
    // The ten minutes count from the moment of the snooze and not from the old due time.
    EXPECT_NE(Slurp(Path()).find("\"due_epoch\": " + std::to_string(m_millis / 1000 + 600)),
              std::string::npos);
    // One second short of the new due time, so the 600 seconds are checked from both sides. The
    // reminder set for an hour is still far off and cannot be mistaken for this one.
    m_millis += 599'000;
    EXPECT_TRUE(m_store.TakeDueReminder().empty());
    m_millis += 1'000;
    taken = m_store.TakeDueReminder();
    ASSERT_EQ(taken.size(), 1u);
    // Snoozing makes a reminder that was already shown eligible again in the same process.
    EXPECT_EQ(taken[0].id, "rem_1780315200250_2");
    EXPECT_TRUE(m_store.Dismiss(taken[0]));
    m_store.ClosePopup();
    EXPECT_EQ(Slurp(Path()).find("rem_1780315200250_2"), std::string::npos);

    // Cancelled meanwhile: snooze fails, dismiss succeeds.
    const Reminder gone{"rem_1780315200250_2", 1, "", "x"};
    // There is no entry left to move to a later time, whereas dismissing has already reached its
    // goal when the entry is gone.
    EXPECT_FALSE(m_store.Snooze(gone));
    EXPECT_TRUE(m_store.Dismiss(gone));

    // After a restart, the reminder shown but neither dismissed nor snoozed shows again.
    ReminderStore restarted;
    restarted.SetClockForTesting([this] { return m_millis; });
    taken = restarted.TakeDueReminder();
    ASSERT_EQ(taken.size(), 1u);
    // Which reminders were shown is remembered only in memory, and this one is still in the file
    // with a due time that has passed.
    EXPECT_EQ(taken[0].id, "rem_1780315200250_1");
}

TEST_F(ReminderStoreTest, AFailedSaveLeavesFileAndListAsTheyWere) {
    m_store.Create("in 10 s\nstays");
    const std::string before = Slurp(Path());
    // uid 65534 may read the store but not write in its folder.
    const fs::path tempRoot = fs::path(cw_test::CurrentHome()).parent_path();
    // Opens every folder from the data root up to and including tempRoot, because another user
    // needs search permission on the whole path to reach the file. The data root then loses its
    // write permission, so no file can be created in it.
    for (fs::path p = GetUserDataRoot(); p != tempRoot.parent_path(); p = p.parent_path())
        ::chmod(p.c_str(), 0755);
    ::chmod(GetUserDataRoot().c_str(), 0555);
    ::chmod(Path().c_str(), 0644);
    const std::string path = Path();
    // The exact due time of the reminder, so the child can take it without waiting.
    const int64_t dueMillis = m_millis + 10'000;
    EXPECT_TRUE(cw_test::InChild(
        [&] {
            ReminderStore store;
            store.SetClockForTesting([&] { return dueMillis; });
            // Taken before the failing calls and compared after them, which shows that the list in
            // memory was not changed either.
            const std::string listed = store.List().output;
            const ToolRunOutput created = store.Create("in 1 hour\nnew");
            const ToolRunOutput cancelled = store.Cancel("rem_1780315200250_1");
            std::vector<Reminder> due = store.TakeDueReminder();
            // Taking a due reminder works without a save, so there is one to try here. The check
            // for an empty result comes first because due[0] would not exist.
            const bool snoozed = !due.empty() && store.Snooze(due[0]);
            const bool dismissed = !due.empty() && store.Dismiss(due[0]);
            store.ClosePopup();
            // After the popup closes nothing may come up again: the failed snooze must not make
            // the reminder eligible a second time. No temporary file may be left behind either.
            return created.error == "Could not save the reminder store at " + path &&
                   cancelled.error == "Could not save the reminder store after cancellation." &&
                   due.size() == 1 && !snoozed && !dismissed && store.List().output == listed &&
                   store.TakeDueReminder().empty() && !fs::exists(path + ".tmp");
        },
        true));
    ::chmod(GetUserDataRoot().c_str(), 0700);
    // Compared byte for byte with the file as it was before the child ran.
    EXPECT_EQ(Slurp(Path()), before);
}

// A writer killed at any moment leaves a store that loads: the old list or the new one.
TEST_F(ReminderStoreTest, KillDuringSavesLeavesALoadableFile) {
    int trials = 50;
    // The variable allows longer runs. Text that is no number reads as 0 and is raised to one
    // trial.
    if (const char* env = std::getenv("CW_REMINDER_KILL_TRIALS"))
        trials = std::max(1, std::atoi(env));
    // The fixed seed gives the same delays on each run, though where the kill lands still depends
    // on the machine.
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> delayMicros(0, 8000);
    // The file is not reset between trials, so each new writer starts from what the killed one
    // left, including any unfinished save.
    for (int trial = 0; trial < trials; ++trial) {
        const pid_t pid = ::fork();
        // The child never leaves its loop, so it cannot return into the test framework and run the
        // remaining tests a second time.
        if (pid == 0) {
            ReminderStore writer;
            std::vector<std::string> ids;
            for (int i = 0;; ++i) {
                const std::string out = writer.Create("in 1 hour\nmessage " + std::to_string(i)).output;
                // The id stands between the first two backquotes of the output. A failed Create
                // has none, and its empty output is skipped.
                const size_t tick = out.find('`');
                if (tick != std::string::npos)
                    ids.push_back(out.substr(tick + 1, out.find('`', tick + 1) - tick - 1));
                // With a fourth id the oldest is cancelled, so the kill can land in the save of a
                // removal as well as in that of a creation.
                if (ids.size() > 3) { // keeps the file small
                    writer.Cancel(ids.front());
                    ids.erase(ids.begin());
                }
            }
        }
        // The writer gets 1 to 9 ms, so some kills come early and others in the middle of many
        // saves.
        std::this_thread::sleep_for(std::chrono::microseconds(1000 + delayMicros(random)));
        ::kill(pid, SIGKILL);
        // Waiting for the child ensures it is gone before the file is read.
        int status = 0;
        ::waitpid(pid, &status, 0);

        const std::string text = Slurp(Path());
        if (text.empty() && !fs::exists(Path()))
            continue; // killed before its first save
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var root;
        // The plain parser checks the text first, so a file cut short fails here with its content
        // printed, before the store applies its own rules.
        ASSERT_NO_THROW(root = parser.parse(text)) << "trial " << trial << ":\n" << text;
        const auto reminders = root.extract<Poco::JSON::Object::Ptr>()->getArray("reminders");
        ASSERT_TRUE(reminders) << text;
        // A store that has seen nothing yet must load the file too, as the program would after a
        // crash.
        ReminderStore reader;
        ASSERT_NE(reader.List().chips[0], "error") << "trial " << trial << ": " << reader.List().error;
    }
}

} // namespace
