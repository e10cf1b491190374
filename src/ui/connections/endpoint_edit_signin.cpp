// The provider editor's side of the ChatGPT plan sign-in: the browser, the waiting worker and
// what its result changes.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/connection_events.h"
#include "connections/editor_worker.h"
#include "connections/provider_presets.h"
#include "platform/browser.h"
#include "ui/connections/connection_prompts.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/msgdlg.h>

// Runs one ChatGPT sign-in at a time and applies its outcome. OnSignInButton begins an attempt,
// opens its page in the browser and hands the attempt to a worker that waits in RunSignIn; the
// result comes back to OnSignInDone as an event. A non-null m_signInAttempt means a sign-in is
// under way: another press cancels it, and the provider and primary buttons do nothing.
// m_signInGeneration ties a result to its attempt. OnSignOutButton drops the account after asking.
void EndpointEditDialog::OnSignInButton(wxCommandEvent&) {
    if (m_signInAttempt) {
        // Cancels only; RunSignIn notices within a quarter second and its result follows.
        m_signInAttempt->cancelled.store(true);
        return;
    }
    cw_chatgpt::AuthService& auth = cw_chatgpt::AuthService::Instance();
    cw_chatgpt::AccountStatus status;
    // A remembered account is passed on only if GetAccountStatus succeeds for it; otherwise the
    // sign-in begins with an empty account.
    const std::string account =
        !m_chatGptAccount.empty() && auth.GetAccountStatus(m_chatGptAccount, &status) ? m_chatGptAccount : "";
    std::string url, error;
    std::shared_ptr<cw_chatgpt::SignInAttempt> attempt = auth.BeginSignIn(account, url, error);
    if (!attempt) {
        SetStatus(WithCross(error));
        return;
    }
    // Set before the refreshes below and before the worker starts, so that a press from now on
    // cancels instead of beginning a second attempt.
    m_signInAttempt = attempt;
    const int generation = ++m_signInGeneration;
    std::string browserError;
    if (cw_platform::OpenUrlInBrowser(url, browserError)) {
        SetStatus("ChatGPT opened in your browser. Sign in, allow Coralwing to use your plan, then come back "
                  "here.");
    } else {
        if (wxTheClipboard->Open()) {
            wxTheClipboard->SetData(new wxTextDataObject(wxString::FromUTF8(url)));
            wxTheClipboard->Close();
        }
        SetStatus(
            "Couldn't open your browser. The sign-in link is on the clipboard: paste it into a browser on "
            "this computer.");
    }
    RefreshChatGptStatus();
    UpdatePrimaryButtons();

    const WeakAliveToken alive = m_alive;
    std::string threadError;
    const bool started = StartEditorWorker(
        [this, alive, attempt, generation]() mutable {
            const cw_chatgpt::SignInResult result = cw_chatgpt::AuthService::Instance().RunSignIn(attempt);
            // The dialog and the worker share the attempt. The worker gives up its reference
            // before posting, and the lambda is mutable to allow that.
            attempt.reset();
            auto* done = new wxThreadEvent(EVT_CHATGPT_SIGN_IN_DONE);
            done->SetPayload(result);
            done->SetInt(generation);
            PostEventIfAlive(this, alive, done);
        },
        threadError);
    if (started)
        return;
    // Nobody waits for the browser: close the attempt's listener and say so.
    attempt->cancelled.store(true);
    // OnSignInDone never runs for a worker that did not start, so the attempt is dropped here and
    // the buttons become usable again.
    m_signInAttempt.reset();
    RefreshChatGptStatus();
    UpdatePrimaryButtons();
    SetStatus(WithCross("Could not start the sign-in: " + threadError +
                        ". Choose Continue with ChatGPT to try again."));
}

void EndpointEditDialog::OnSignInDone(wxThreadEvent& event) {
    // A late result of an earlier attempt must not reset the one now running.
    if (event.GetInt() != m_signInGeneration)
        return;
    // Dropped ahead of the outcome checks, so a cancelled or failed sign-in can be started again
    // too.
    m_signInAttempt.reset();
    const cw_chatgpt::SignInResult result = event.GetPayload<cw_chatgpt::SignInResult>();
    UpdatePrimaryButtons();
    // Tested before ok, so a cancelled attempt gets its own line and not an error.
    if (result.cancelled) {
        RefreshChatGptStatus();
        SetStatus("Sign-in cancelled.");
        return;
    }
    if (!result.ok) {
        RefreshChatGptStatus();
        SetStatus(WithCross(result.message));
        return;
    }
    // Kept even if plan use was not allowed: the account is then signed in, but the model fetch
    // below is skipped.
    m_chatGptAccount = result.account.account_id;
    InvalidateConnection();
    RefreshChatGptStatus();
    Raise(); // the browser had the focus
    if (!result.account.plan_allowed) {
        SetStatus(WithCross(
            "Signed in, but ChatGPT plan use wasn't allowed, so Coralwing can't use your plan. Choose "
            "Continue with ChatGPT again and allow it."));
        return;
    }
    // True only for a connection that does not exist yet and has neither a check nor typed ids.
    // OnSave then waits for the fetch started here.
    m_firstLoad = !m_isExisting && !m_connectionChecked && !m_typedModelIds;
    wxCommandEvent none;
    OnRefreshModels(none);
}

void EndpointEditDialog::OnSignOutButton(wxCommandEvent&) {
    if (m_chatGptAccount.empty())
        return;
    if (!AskConnectionQuestion(
            this,
            "Sign Coralwing out of ChatGPT on this computer?\n\nChats using this connection will "
            "stop until you sign in again.",
            "Sign out of ChatGPT", wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION))
        return;
    // The member is cleared only after this call, which needs the account id it holds.
    cw_chatgpt::AuthService::Instance().SignOut(m_chatGptAccount);
    m_chatGptAccount.clear();
    InvalidateConnection();
    RefreshChatGptStatus();
    SetStatus("Signed out of ChatGPT. Choose Continue with ChatGPT to sign in again.");
    RelayoutPanes();
}
