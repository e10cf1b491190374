// The provider editor's connection test: the checks before it starts, the worker, and the
// result shown while the settings it was started with are still current.
#include "ui/connections/endpoint_edit_dialog.h"

#include "connections/connection_events.h"
#include "connections/editor_worker.h"
#include "connections/endpoint_editor_outcomes.h"
#include "connections/provider_presets.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

// Tests the highlighted model with the current fields and shows the chat and tool results in
// colours chosen by tone. OnTestModel gathers the inputs, lets PrepareConnectionTest refuse or
// build a request, and starts a worker on a copy of it. OnTestDone compares the returned
// generation with two members: m_runningTestGeneration tells whether this is the test holding the
// button, m_testSettingsGeneration whether its settings are still current. m_testRunning blocks a
// second start in the meantime.
wxColour ToneColour(LabelTone tone, const ThemeData& theme) {
    switch (tone) {
    case LabelTone::Success:
        return wxColour(163, 190, 140);
    case LabelTone::Error:
        return theme.danger;
    case LabelTone::Muted:
        return theme.text_muted;
    case LabelTone::Normal:
        break;
    }
    return theme.text;
}

} // namespace

void EndpointEditDialog::OnTestModel(wxCommandEvent&) {
    if (m_testRunning)
        return;
    TestStartInputs in;
    in.address = TrimmedAddress();
    bool ticked = false;
    const std::string id = HighlightedModelId(&ticked);
    // in.model points at this copy, so it has to live until PrepareConnectionTest has run. The
    // pointer is set only if the highlighted model is also ticked.
    EndpointStore::Model model;
    if (!id.empty()) {
        for (const auto& m : m_models) {
            if (m.id == id && m.show_in_picker) {
                model = m;
                in.model = &model;
                break;
            }
        }
    }
    in.chatPath = ToTrimmedUtf8(m_chatPathText->GetValue());
    in.nativeTools = m_nativeToolsRadio->GetValue();
    in.effortIndex = m_testEffortChoice->GetSelection();
    // Taken from the built connection, so the test uses the same dialect that a save would store.
    in.dialect = BuildEndpointFromFields().reasoning_dialect;
    in.key = KeyForRequest();
    in.noKey = IsNoKeySelected();
    in.apiKeyHeader = m_apiKeyHeaderRadio->GetValue();
    in.extraHeaders = m_extraHeaders;
    const TestStart start = PrepareConnectionTest(in);
    // A refusal returns before any test state changes, so the button and an earlier result stay as
    // they were.
    if (start.refusal != TestRefusal::None) {
        SetStatus(start.status);
        if (start.refusal == TestRefusal::ReasoningRequired)
            m_testEffortChoice->SetFocus();
        return;
    }

    m_testRunning = true;
    m_testShown = false;
    m_testButton->Disable();
    m_testChatLabel->SetLabel("Testing...");
    m_testChatLabel->SetForegroundColour(m_theme->text_muted);
    m_testToolLabel->SetLabel(wxEmptyString);
    // If a test starts at 3 and an edit moves the settings to 4, the event carrying 3 still frees
    // the button, but its result is discarded.
    m_runningTestGeneration = m_testSettingsGeneration;
    SetStatus(start.status);

    const WeakAliveToken alive = m_alive;
    const int generation = m_runningTestGeneration;
    // The worker gets its own copy and reads no control, as the fields may change while it runs.
    const ConnectionTestRequest request = start.request;
    std::string error;
    if (StartEditorWorker(
            [this, alive, generation, request] {
                auto* done = new wxThreadEvent(EVT_ENDPOINT_TEST_DONE);
                done->SetPayload(TestEndpointConnection(request));
                done->SetInt(generation);
                PostEventIfAlive(this, alive, done);
            },
            error))
        return;
    // No event follows a failed start, so the running state is undone here. The flag goes down
    // before the refresh that enables the button.
    m_testRunning = false;
    m_testChatLabel->SetLabel(wxEmptyString);
    RefreshSelectedModelOptions();
    SetStatus(WithCross("Could not start the test: " + error + ". Try Test model again."));
}

void EndpointEditDialog::OnTestDone(wxThreadEvent& event) {
    // Checked apart from the settings and ahead of them: a test whose result is outdated must
    // still release the button.
    if (event.GetInt() == m_runningTestGeneration) {
        m_testRunning = false;
        RefreshSelectedModelOptions(); // enables Test model again
    }
    if (event.GetInt() != m_testSettingsGeneration) {
        SetStatus("Discarded a test started before the settings changed. Test again.");
        return;
    }
    // Reached only by a result whose settings are still current.
    m_testShown = true;
    const TestOutcomeView v = DescribeTestResult(event.GetPayload<TestConnectionResult>());
    m_testChatLabel->SetLabel(wxString::FromUTF8(v.chatLabel));
    m_testChatLabel->SetForegroundColour(ToneColour(v.chatTone, *m_theme));
    m_testToolLabel->SetLabel(wxString::FromUTF8(v.toolLabel));
    m_testToolLabel->SetForegroundColour(ToneColour(v.toolTone, *m_theme));
    m_testToolLabel->SetToolTip(wxString::FromUTF8(v.toolTip));
    // The new labels can differ in size from "Testing..." and the empty tool label, so the pane is
    // laid out again.
    m_rightPane->Layout();
    SetStatus(v.status);
}
