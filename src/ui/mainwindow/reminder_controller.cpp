/*
 * Runs the due-reminder popups of a window from a repeating timer. A tick takes the due reminders
 * from the shared store, asks about them one after another, and writes each answer back before the
 * next popup.
 */
#include "ui/mainwindow/reminder_controller.h"

#include "tools/web/reminder_store.h"
#include "ui/widgets/modal_loops.h"

#include <wx/generic/msgdlgg.h>
#include <wx/msgdlg.h>

namespace {

constexpr int kReminderTickMs = 1000;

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

ReminderController::ReminderController(wxWindow* parent, ReminderStore& store, Callbacks callbacks)
    : m_parent(parent), m_store(store), m_cb(std::move(callbacks)) {
    wxASSERT_MSG(m_cb.window && m_cb.notice, "ReminderController: a callback is missing");
}

ReminderController::~ReminderController() {
    m_timer.Stop();
}

void ReminderController::Start() {
    if (!m_timer.IsRunning())
        m_timer.Start(kReminderTickMs, wxTIMER_CONTINUOUS);
}

void ReminderController::Stop() {
    m_timer.Stop();
}

// A prompt that is set replaces the dialog entirely. Otherwise any result but the Yes button, such
// as closing the dialog, counts as Dismiss.
bool ReminderController::AskSnooze(const wxString& text) {
    if (m_prompt)
        return m_prompt(text);
    wxGenericMessageDialog dialog(m_parent, text, "Coralwing Reminder", wxYES_NO | wxICON_INFORMATION | wxCENTRE);
    dialog.SetYesNoLabels("Snooze 10 min", "Dismiss");
    return CwShowModal(dialog) == wxID_YES;
}

void ReminderController::OnTick() {
    if (StateOf(m_cb.window).Closing())
        return;
    const std::vector<Reminder> due = m_store.TakeDueReminder();
    if (due.empty())
        return;
    // Created only once reminders were handed out, so an empty tick never closes a popup that
    // another tick or window has open. The timer can fire again inside the modal loop.
    ReminderPopupScope popup(m_store);
    for (const Reminder& reminder : due) {
        // The window may begin closing while a popup is up; the remaining reminders then get
        // neither answer from this loop.
        if (StateOf(m_cb.window).Closing())
            break;
        const bool snooze = AskSnooze(wxString::FromUTF8(reminder.message + "\n\nDue: " + reminder.dueLocal));
        // An answer already given is stored even if the window started closing meanwhile; just the
        // failure notice is left out.
        const bool saved = snooze ? m_store.Snooze(reminder) : m_store.Dismiss(reminder);
        if (!saved && !StateOf(m_cb.window).Closing())
            m_cb.notice("Reminder state could not be saved. It may appear again after restart.");
    }
}
