// The due-reminder popup of the main window.
#include "ui/mainwindow/my_frame.h"

#include "tools/web/reminder_store.h"
#include "ui/transcript/chat_display.h"

#include <wx/msgdlg.h>

namespace {

// The one popup of the process: the store hands out nothing while it is open, and it is
// closed even when the dialog's handler unwinds.
class ReminderPopupScope {
public:
    explicit ReminderPopupScope(ReminderStore& store) : m_store(store) {}
    ~ReminderPopupScope() { m_store.ClosePopup(); }
    ReminderPopupScope(const ReminderPopupScope&) = delete;
    ReminderPopupScope& operator=(const ReminderPopupScope&) = delete;

private:
    ReminderStore& m_store;
};

} // namespace

bool MyFrame::AskReminderSnooze(const wxString& text) {
    if (m_reminderPromptForTesting)
        return m_reminderPromptForTesting(text);
    wxMessageDialog dialog(this, text, "Coralwing Reminder", wxYES_NO | wxICON_INFORMATION | wxCENTRE);
    dialog.SetYesNoLabels("Snooze 10 min", "Dismiss");
    return dialog.ShowModal() == wxID_YES;
}

void MyFrame::OnReminderTimer(wxTimerEvent&) {
    if (m_closing)
        return;
    ReminderStore& store = GetReminderStore();
    const std::vector<Reminder> due = store.TakeDueReminder();
    if (due.empty())
        return;
    ReminderPopupScope popup(store);
    for (const Reminder& reminder : due) {
        if (m_closing)
            break;
        const bool snooze =
            AskReminderSnooze(wxString::FromUTF8(reminder.message + "\n\nDue: " + reminder.dueLocal));
        const bool saved = snooze ? store.Snooze(reminder) : store.Dismiss(reminder);
        if (!saved && !m_closing)
            m_chatDisplay->AppendSystemMessage(
                "Reminder state could not be saved. It may appear again after restart.");
    }
}
