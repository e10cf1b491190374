/*
 * Shows the settings in a modal window and reports what the user changed. The constructor keeps
 * two copies of the incoming values, one that is edited and one as opened; Accept compares them to
 * set the change flags that Result passes on. Slider moves go into the edited copy at once, while
 * check boxes and drop-down lists are read only in Accept. The models folder works differently:
 * its override is written as soon as it is changed, because the folder labels read it back, and
 * the destructor restores the opened override unless Accept has run. Controls must exist before
 * any refresh or theme step, since those use them without null checks.
 */
#include "ui/models/settings_dialog.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "connections/endpoint_store.h"
#include "models/settings_texts.h"
#include "app/local_models.h"
#include "ui/connections/connection_prompts.h"
#include "ui/connections/endpoints_dialog.h"
#include "ui/models/model_downloader_dialog.h"
#include "ui/models/model_manager_dialog.h"
#include "ui/projects/folder_actions.h"
#include "ui/widgets/scrolled_panel.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/tick_slider.h"
#include "ui/widgets/modal_loops.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

// Both ids serve twice: the event table routes the two buttons by them, and EndModal returns them
// to the code that opened the dialog.
constexpr int kOkId = wxID_OK;         // 5100
constexpr int kCancelId = wxID_CANCEL; // 5101
// In DIPs. The dialog is at least 600 wide and the column has a margin of 16 on both sides, which
// leaves 568, so text wrapped at 520 still fits at the smallest width.
constexpr int kWrapWidth = 520;

// Strings from the rest of the program are treated as UTF-8 whatever the system's code page is.
// FromUTF8 gives an empty string for invalid input, so such a text would show as blank.
wxString U(const std::string& text) {
    return wxString::FromUTF8(text);
}

// Starts from the window's current font, so the typeface stays and only size and weight change.
void SetFontOf(wxWindow* window, int points, int weight) {
    wxFont font = window->GetFont();
    font.SetPointSize(points);
    font.SetNumericWeight(weight);
    window->SetFont(font);
}

wxStaticText* Explanation(wxWindow* parent, const wxString& text, bool wrap) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    // Has to come before Wrap, which measures the text in the label's current font. Wrap puts in
    // its line breaks once; the text does not flow again when the dialog is resized.
    SetFontOf(label, 10, wxFONTWEIGHT_NORMAL);
    if (wrap)
        label->Wrap(parent->FromDIP(kWrapWidth));
    return label;
}

wxCheckBox* Check(wxWindow* parent, const wxString& text, bool value) {
    auto* box = new wxCheckBox(parent, wxID_ANY, text);
    SetFontOf(box, 11, wxFONTWEIGHT_NORMAL);
    box->SetValue(value);
    return box;
}

// The height is in DIPs; the width of -1 leaves it to the button to fit its label.
wxButton* PlainButton(wxWindow* parent, int id, const wxString& label, int height) {
    auto* button = new wxButton(parent, id, label, wxDefaultPosition, wxSize(-1, parent->FromDIP(height)),
                                wxBORDER_NONE);
    SetFontOf(button, 10, wxFONTWEIGHT_SEMIBOLD);
    return button;
}

} // namespace

wxBEGIN_EVENT_TABLE(SettingsDialog, wxDialog) EVT_BUTTON(wxID_OK, SettingsDialog::OnOK)
    EVT_BUTTON(wxID_CANCEL, SettingsDialog::OnCancel) wxEND_EVENT_TABLE()

SettingsDialog::SettingsDialog(wxWindow* parent, SettingsValues values, const ThemeData* theme, SecretsStore* keys,
                               EndpointStore* endpoints)
    : wxDialog(parent, wxID_ANY, "Settings", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
      m_keys(keys), m_endpoints(endpoints), m_modelPath(std::move(values.modelPath)),
      m_loadedModelPath(std::move(values.loadedModelPath)), m_themeId(std::move(values.themeId)),
      m_contextLength(values.contextLength), m_chatFontSize(values.chatFontSize),
      m_agentDefaultOn(values.agentDefaultOn), m_contextMeterOn(values.contextMeterOn),
      m_kvCacheQ8(values.kvCacheQ8), m_mtpEnabled(values.mtpEnabled), m_openedModelPath(m_modelPath),
      m_openedThemeId(m_themeId), m_openedContextLength(values.contextLength),
      m_openedChatFontSize(values.chatFontSize), m_openedAgentDefaultOn(values.agentDefaultOn),
      m_openedContextMeterOn(values.contextMeterOn), m_openedKvCacheQ8(values.kvCacheQ8),
      m_openedMtpEnabled(values.mtpEnabled),
      m_openedModelsFolderOverride(ReadModelsFolderOverride()),
      m_themeData(theme ? *theme : BuildDarkTheme()) {
    // The strings of values were moved from in the initialiser list, so m_openedModelPath and
    // m_openedThemeId copy the members instead. That needs m_modelPath and m_themeId to be
    // declared before them in the class. The font is set before the controls are made so that
    // labels without a font of their own can inherit it.
    SetFontOf(this, 11, wxFONTWEIGHT_NORMAL);
    CreateControls();
    RefreshModelList();
    // Needs the paths that RefreshModelList has just collected. It is worked out once, for the
    // model the dialog opened with; Accept uses it to decide whether the entry shown stands for
    // that model or is just the first of the list.
    m_openedModelListed =
        std::find(m_modelPaths.begin(), m_modelPaths.end(), m_modelPath) != m_modelPaths.end();
    RefreshModelsFolderLabels();
    RefreshProvidersLabel();
    ApplyTheme();
    // Any theme id other than "light" gets the dark title bar.
    ApplyDarkTitleBar(this, m_themeId != "light");
    CentreOnParent();
}

// Undoes a folder change when the dialog ends without Accept. For example, opened with D:/a,
// changed to E:/b and cancelled: the stored E:/b differs from D:/a, so D:/a is written back. When
// nothing changed, nothing is written.
SettingsDialog::~SettingsDialog() {
    if (!m_accepted && ReadModelsFolderOverride() != m_openedModelsFolderOverride)
        WriteModelsFolderOverride(m_openedModelsFolderOverride);
}

// Called by the slider callbacks after they set a value label, since a text of another width needs
// a new place at the right edge of its row.
void SettingsDialog::RelayoutAfterLabelChange() {
    // The whole scrolled panel: a row's own sizer would place its labels where they were
    // before the panel scrolled, out of sight.
    m_scroll->Layout();
}

// Reads the stored override on each call instead of keeping a copy, so the answer is right
// immediately after a change or reset.
std::string SettingsDialog::ModelsFolderInUse() const {
    const std::string override = ReadModelsFolderOverride();
    return override.empty() ? GetDefaultModelsFolder() : override;
}

// valueLabel may be null for a section without a value. Otherwise the caller creates it on the
// same parent and keeps the pointer to update it; the stretch spacer pushes it to the right edge.
void SettingsDialog::AddSectionTitle(wxWindow* parent, wxSizer* sizer, const wxString& title,
                                     wxStaticText* valueLabel) {
    auto* row = new wxBoxSizer(wxHORIZONTAL);
    auto* label = new wxStaticText(parent, wxID_ANY, title);
    SetFontOf(label, 12, wxFONTWEIGHT_SEMIBOLD);
    row->Add(label, 0, wxALIGN_CENTER_VERTICAL);
    row->AddStretchSpacer();
    if (valueLabel) {
        SetFontOf(valueLabel, 10, wxFONTWEIGHT_SEMIBOLD);
        row->Add(valueLabel, 0, wxALIGN_CENTER_VERTICAL);
    }
    sizer->Add(row, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(16));
}

// Buttons get their accent colours only through m_accentButtons, when ApplyTheme walks it. One
// added after that call would stay uncoloured until the next one.
wxButton* SettingsDialog::AddAccentButton(wxWindow* parent, const wxString& label, int height) {
    wxButton* button = PlainButton(parent, wxID_ANY, label, height);
    m_accentButtons.push_back(button);
    return button;
}

// Only the inner line goes into m_dividers. The band around it is a direct child of the content
// panel, and ApplyTheme gives it the surface colour in a separate loop.
void SettingsDialog::AddDivider(wxWindow* parent, wxSizer* sizer) {
    auto* divider = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 10), wxBORDER_NONE);
    // A line in the middle of the 10 px band, drawn in the divider colour by ApplyTheme.
    auto* line = new wxPanel(divider, wxID_ANY, wxPoint(0, 4), wxSize(-1, 1), wxBORDER_NONE);
    auto* inner = new wxBoxSizer(wxVERTICAL);
    inner->AddStretchSpacer();
    inner->Add(line, 0, wxEXPAND);
    inner->AddStretchSpacer();
    divider->SetSizer(inner);
    m_dividers.push_back(line);
    sizer->Add(divider, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, FromDIP(16));
}

// Runs once, from the constructor, after the edited values are set, because the controls take
// their initial state from them. Model list, folder lines and provider count start empty and are
// filled by the refresh methods.
void SettingsDialog::CreateControls() {
    // The settings go into the scrolled panel, but Cancel and OK are children of the dialog
    // itself, so they stay in view while the content scrolls.
    m_scroll = new CwScrolledPanel(this, wxVSCROLL | wxBORDER_NONE);
    m_scroll->SetScrollRate(0, 12);
    wxWindow* p = m_scroll->Content();
    auto* column = new wxBoxSizer(wxVERTICAL);
    const int side = FromDIP(16);

    // Model
    AddSectionTitle(p, column, "Model", nullptr);
    m_modelChoice = new wxChoice(p, wxID_ANY, wxDefaultPosition, wxSize(-1, FromDIP(28)));
    // wxWidgets sends this event for a choice by the user, not for SetSelection. The entry that
    // RefreshModelList preselects therefore never counts as a pick.
    m_modelChoice->Bind(wxEVT_CHOICE, [this](wxCommandEvent&) { m_modelPicked = true; });
    column->Add(m_modelChoice, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    auto* modelButtons = new wxBoxSizer(wxHORIZONTAL);
    wxButton* download = AddAccentButton(p, "Download models", 32);
    wxButton* manage = AddAccentButton(p, "Manage models", 32);
    wxButton* open = AddAccentButton(p, "Open folder", 32);
    download->Bind(wxEVT_BUTTON, &SettingsDialog::OnDownloadModels, this);
    manage->Bind(wxEVT_BUTTON, &SettingsDialog::OnManageModels, this);
    open->Bind(wxEVT_BUTTON, &SettingsDialog::OnOpenModelsFolder, this);
    modelButtons->Add(download, 0, wxRIGHT, FromDIP(8));
    modelButtons->Add(manage, 0, wxRIGHT, FromDIP(8));
    modelButtons->Add(open, 0);
    column->Add(modelButtons, 0, wxLEFT | wxRIGHT | wxTOP, side);
    auto* location = new wxBoxSizer(wxHORIZONTAL);
    location->Add(new wxStaticText(p, wxID_ANY, "Location:"), 0, wxALIGN_CENTER_VERTICAL | wxRIGHT,
                  FromDIP(8));
    // A long path is shortened in the middle instead of widening the row. The small minimum size
    // lets the sizer shrink the label below the width of its text; the tooltip set in
    // RefreshModelsFolderLabels has the full path.
    m_folderLine = new wxStaticText(p, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                    wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    m_folderLine->SetMinSize(wxSize(FromDIP(120), -1));
    location->Add(m_folderLine, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    m_changeButton = PlainButton(p, wxID_ANY, "Change", 26);
    m_resetButton = PlainButton(p, wxID_ANY, "Reset", 26);
    m_changeButton->Bind(wxEVT_BUTTON, &SettingsDialog::OnChangeModelsFolder, this);
    m_resetButton->Bind(wxEVT_BUTTON, &SettingsDialog::OnResetModelsFolder, this);
    location->Add(m_changeButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
    location->Add(m_resetButton, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(location, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    m_defaultFolderLine = new wxStaticText(p, wxID_ANY, "", wxDefaultPosition, wxDefaultSize,
                                           wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    m_defaultFolderLine->SetMinSize(wxSize(FromDIP(120), -1));
    SetFontOf(m_defaultFolderLine, 10, wxFONTWEIGHT_NORMAL);
    column->Add(m_defaultFolderLine, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    m_modelStatus = Explanation(p, "", false);
    column->Add(m_modelStatus, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    AddDivider(p, column);

    // Context length
    m_contextValue = new wxStaticText(p, wxID_ANY, U(FormatTokenCount(m_contextLength)));
    AddSectionTitle(p, column, "Context length", m_contextValue);
    column->Add(Explanation(p, "How much of the conversation the model can keep in memory.", false), 0,
                wxLEFT | wxRIGHT | wxTOP, side);
    const cw_settings::Ticks& context = cw_settings::ContextLengthTicks();
    // The callback stores each new value in m_contextLength, so Accept compares that member and
    // does not ask the slider.
    m_contextSlider = new TickSlider(p, context.values, context.labels, m_contextLength, [this](int value) {
        m_contextLength = value;
        m_contextValue->SetLabel(U(FormatTokenCount(value)));
        RelayoutAfterLabelChange();
    });
    column->Add(m_contextSlider, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    m_kvCheck = Check(p, "8-bit KV cache (recommended)", m_kvCacheQ8);
    column->Add(m_kvCheck, 0, wxLEFT | wxRIGHT | wxTOP, side);
    column->Add(
        Explanation(p,
                    "Halves context memory use, so about twice the context fits in VRAM. Changing this "
                    "reloads the model.",
                    true),
        0, wxLEFT | wxRIGHT | wxTOP, side);
    m_mtpCheck = Check(p, "Multi-token prediction (auto)", m_mtpEnabled);
    column->Add(m_mtpCheck, 0, wxLEFT | wxRIGHT | wxTOP, side);
    column->Add(Explanation(p,
                            "Speeds up generation on models with built-in MTP heads (GLM 4.5/4.6, Qwen MTP "
                            "builds). Detected automatically; has no effect on other models. Changing this "
                            "reloads the model.",
                            true),
                0, wxLEFT | wxRIGHT | wxTOP, side);
    AddDivider(p, column);

    // Behavior
    AddSectionTitle(p, column, "Behavior", nullptr);
    m_agentCheck = Check(p, "Start new chats with agent mode enabled", m_agentDefaultOn);
    column->Add(m_agentCheck, 0, wxLEFT | wxRIGHT | wxTOP, side);
    column->Add(Explanation(p, "The robot button toggles agent mode for the current chat.", false), 0,
                wxLEFT | wxRIGHT | wxTOP, side);
    m_meterCheck = Check(p, "Show context meter in the top bar", m_contextMeterOn);
    column->Add(m_meterCheck, 0, wxLEFT | wxRIGHT | wxTOP, side);
    column->Add(Explanation(p, "Shows how full the model's context window is (tokens used / total).", false),
                0, wxLEFT | wxRIGHT | wxTOP, side);
    AddDivider(p, column);

    // Connections
    AddSectionTitle(p, column, "Connections", nullptr);
    auto* providers = new wxBoxSizer(wxHORIZONTAL);
    m_providersLine = new wxStaticText(p, wxID_ANY, "");
    SetFontOf(m_providersLine, 11, wxFONTWEIGHT_NORMAL);
    m_providersLine->SetMinSize(wxSize(FromDIP(120), -1));
    providers->Add(m_providersLine, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(8));
    m_manageConnectionsButton = AddAccentButton(p, "Manage", 26);
    m_manageConnectionsButton->Bind(wxEVT_BUTTON, &SettingsDialog::OnManageConnections, this);
    providers->Add(m_manageConnectionsButton, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(providers, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    column->Add(
        Explanation(p, "Add OpenRouter, OpenAI, or another AI provider. Manage other service keys here too.",
                    true),
        0, wxLEFT | wxRIGHT | wxTOP, side);
    AddDivider(p, column);

    // Appearance
    AddSectionTitle(p, column, "Appearance", nullptr);
    auto* themeRow = new wxBoxSizer(wxHORIZONTAL);
    auto* themeLabel = new wxStaticText(p, wxID_ANY, "Theme");
    themeLabel->SetMinSize(wxSize(FromDIP(90), -1));
    themeRow->Add(themeLabel, 0, wxALIGN_CENTER_VERTICAL);
    m_themeChoice = new wxChoice(p, wxID_ANY);
    // Entries are added in the order of GetThemeList, because Accept turns the selected index back
    // into an id through the same list. An id that is not in the list leaves index 0, so the first
    // theme is shown, and accepting the dialog then stores that theme.
    int themeIndex = 0;
    const std::vector<ThemeListEntry>& themes = GetThemeList();
    for (size_t i = 0; i < themes.size(); ++i) {
        m_themeChoice->Append(U(themes[i].second));
        if (themes[i].first == m_themeId)
            themeIndex = int(i);
    }
    m_themeChoice->SetSelection(themeIndex);
    themeRow->Add(m_themeChoice, 1, wxALIGN_CENTER_VERTICAL);
    column->Add(themeRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    auto* fontRow = new wxBoxSizer(wxHORIZONTAL);
    auto* fontLabel = new wxStaticText(p, wxID_ANY, "Chat font size");
    SetFontOf(fontLabel, 11, wxFONTWEIGHT_SEMIBOLD);
    fontRow->Add(fontLabel, 0, wxALIGN_CENTER_VERTICAL);
    fontRow->AddStretchSpacer();
    m_fontValue = new wxStaticText(p, wxID_ANY, wxString::Format("%dpt", m_chatFontSize));
    SetFontOf(m_fontValue, 10, wxFONTWEIGHT_SEMIBOLD);
    fontRow->Add(m_fontValue, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(fontRow, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, side);
    const cw_settings::Ticks& fonts = cw_settings::ChatFontSizeTicks();
    // Works like the context slider: m_chatFontSize is always current and Accept only compares it.
    m_fontSlider = new TickSlider(p, fonts.values, fonts.labels, m_chatFontSize, [this](int value) {
        m_chatFontSize = value;
        m_fontValue->SetLabel(wxString::Format("%dpt", value));
        RelayoutAfterLabelChange();
    });
    column->Add(m_fontSlider, 0, wxEXPAND | wxALL, side);
    m_scroll->SetContentSizer(column);

    // Buttons
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_cancelButton = PlainButton(this, kCancelId, "Cancel", 32);
    buttons->Add(m_cancelButton, 0, wxRIGHT, FromDIP(12));
    // Not made by AddAccentButton, which gives no fixed id; the event table needs kOkId. It is
    // therefore added to m_accentButtons by hand below.
    m_okButton = PlainButton(this, kOkId, "OK", 32);
    m_okButton->SetMinSize(wxSize(FromDIP(96), FromDIP(32)));
    m_okButton->SetDefault();
    m_accentButtons.push_back(m_okButton);
    buttons->Add(m_okButton, 0);

    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(m_scroll, 1, wxEXPAND);
    top->Add(buttons, 0, wxEXPAND | wxALL, FromDIP(16));
    SetSizer(top);

    // The content's height plus the button row and its margins, within the parent's display.
    const int needed = column->GetMinSize().y + buttons->GetMinSize().y + FromDIP(54);
    // These sizes stand only when no display is found. Otherwise the width is nine tenths of the
    // usable area held between 600 and 720, and the height is what the content needs, up to nine
    // tenths. At 100 % scaling an area of 1920 x 1040 gives a width of 720 and a height of at most
    // 936; an area 700 wide gives 630.
    int width = FromDIP(720);
    int height = std::min(FromDIP(840), needed);
    // Uses the parent's display, as the dialog is centred on the parent afterwards; without a
    // parent it asks for its own.
    const int index = wxDisplay::GetFromWindow(GetParent() ? GetParent() : this);
    if (index != wxNOT_FOUND) {
        const wxRect area = wxDisplay(unsigned(index)).GetClientArea();
        width = std::clamp(area.width * 9 / 10, FromDIP(600), FromDIP(720));
        height = std::min(area.height * 9 / 10, needed);
    }
    SetClientSize(width, height);
    // When the content needs less than 480 the minimum height follows it, so the dialog is not
    // forced taller than its content.
    SetMinSize(wxSize(FromDIP(600), std::min(needed, FromDIP(480))));
}

// Goes from general to specific: the recursive pass colours the whole window first, and the steps
// after it replace colours for single controls. Moved to the end, that pass could overwrite them.
void SettingsDialog::ApplyTheme() {
    const ThemeData& t = m_themeData;
    SetBackgroundColour(t.surface);
    m_scroll->SetBackgroundColour(t.surface);
    ApplyThemeRecursive(this, t.text, t.input_bg, t.text);
    // Of the direct children, the plain panels are the divider bands. Sliders are skipped because
    // they receive their colours through SetColours below. The thin lines sit one level deeper and
    // are not reached here.
    for (wxWindow* child : m_scroll->Content()->GetChildren())
        if (auto* panel = dynamic_cast<wxPanel*>(child); panel && !dynamic_cast<TickSlider*>(child))
            panel->SetBackgroundColour(t.surface);
    for (wxPanel* divider : m_dividers)
        divider->SetBackgroundColour(t.divider);
    for (wxChoice* choice : {m_modelChoice, m_themeChoice}) {
        choice->SetBackgroundColour(t.input_bg);
        choice->SetForegroundColour(t.text);
    }
    m_modelStatus->SetForegroundColour(t.text_muted);
    m_defaultFolderLine->SetForegroundColour(t.text_muted);
    for (wxCheckBox* box : {m_agentCheck, m_meterCheck, m_kvCheck, m_mtpCheck}) {
        box->SetForegroundColour(t.text);
        box->SetBackgroundColour(t.surface);
    }
    for (TickSlider* slider : {m_contextSlider, m_fontSlider})
        slider->SetColours(t.divider, t.accent, t.text, t.text_muted);
    for (wxButton* button : m_accentButtons) {
        button->SetBackgroundColour(t.accent);
        button->SetForegroundColour(t.on_accent);
    }
    m_cancelButton->SetBackgroundColour(t.surface);
    m_cancelButton->SetForegroundColour(t.text_muted);
    Refresh();
}

// Keeps m_modelPaths parallel to the entries of m_modelChoice: entry i stands for path i. Accept
// relies on this, so both are cleared and filled together.
void SettingsDialog::RefreshModelList() {
    m_modelChoice->Clear();
    m_modelPaths.clear();
    const std::vector<std::string> paths = ListLocalModelPaths();
    // The choice stays empty here, so its selection is wxNOT_FOUND and Accept leaves the model
    // path as it is.
    if (paths.empty()) {
        m_modelStatus->SetLabel(U("No .gguf files found in: " + ModelsFolderInUse()));
        return;
    }
    int selected = -1;
    for (const std::string& path : paths) {
        m_modelChoice->Append(U(ModelEntryText(path)));
        m_modelPaths.push_back(path);
        // The path was added just before, so its index is the size minus one: a match on the
        // second path gives 2 - 1 = 1.
        if (path == m_modelPath)
            selected = int(m_modelPaths.size()) - 1;
    }
    // Without a match the first entry is shown, but that alone does not choose it; Accept decides
    // whether the entry counts.
    m_modelChoice->SetSelection(selected >= 0 ? selected : 0);
    m_modelStatus->SetLabel(wxString::Format("Found %zu model(s)", paths.size()));
}

void SettingsDialog::RefreshModelsFolderLabels() {
    const std::string folder = ModelsFolderInUse();
    m_folderLine->SetLabel(U(folder));
    m_folderLine->SetToolTip(U(folder));
    // The Reset button and the line with the default folder make sense only while an override is
    // set, so both are hidden otherwise.
    const bool overridden = !ReadModelsFolderOverride().empty();
    m_resetButton->Show(overridden);
    m_defaultFolderLine->SetLabel(overridden ? U("Default:  " + GetDefaultModelsFolder()) : wxString());
    m_defaultFolderLine->Show(overridden);
    // Showing or hiding these controls changes the height of the content, so the dialog is laid
    // out again and the scrolled panel refitted after it.
    Layout();
    m_scroll->Refit();
}

// A null endpoint store counts as zero providers.
void SettingsDialog::RefreshProvidersLabel() {
    const size_t count = m_endpoints ? m_endpoints->Endpoints().size() : 0;
    m_providersLine->SetLabel(U(ProvidersLabelText(count)));
    m_providersLine->GetParent()->Layout();
}

// Opens the downloader on top of this dialog; the list is read again only if a file was fetched,
// so otherwise the current selection stays.
void SettingsDialog::OnDownloadModels(wxCommandEvent&) {
    ModelDownloaderDialog dialog(this, &m_themeData, false);
    CwShowModal(dialog);
    if (dialog.AnyDownloaded())
        RefreshModelList();
}

void SettingsDialog::OnManageModels(wxCommandEvent&) {
    // The empty last argument is the eject callback, so the manager shows no Eject button here. It
    // receives the model the dialog opened with, not the entry now shown in the list.
    ModelManagerDialog dialog(this, &m_themeData, m_loadedModelPath, m_openedModelPath, {});
    CwShowModal(dialog);
    // Unlike after the downloader, the list is always read again, since the manager can delete
    // models as well as add them.
    RefreshModelList();
}

void SettingsDialog::OnOpenModelsFolder(wxCommandEvent&) {
    EnsureAppFolders();
    OpenFolderInExplorer(this, ModelsFolderInUse(), "models folder");
}

// Takes effect at once, before OK. If the hook is set, it supplies the folder in place of the
// system's folder picker.
void SettingsDialog::OnChangeModelsFolder(wxCommandEvent&) {
    std::string chosen;
    if (m_hooks.chooseFolder) {
        chosen = m_hooks.chooseFolder(ModelsFolderInUse());
    } else {
        wxDirDialog dialog(this, "Choose models folder", U(ModelsFolderInUse()),
                           wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
        if (CwShowModal(dialog) == wxID_OK)
            chosen = dialog.GetPath().utf8_string();
    }
    // An empty path means that nothing was chosen, so the stored folder stays untouched.
    if (chosen.empty())
        return;
    // Choosing the default folder removes the override instead of storing that path. Reset then
    // stays hidden, and a dialog opened without an override reports no folder change.
    WriteModelsFolderOverride(PathsEqual(chosen, GetDefaultModelsFolder()) ? std::string() : chosen);
    RefreshModelsFolderLabels();
    RefreshModelList();
}

void SettingsDialog::OnResetModelsFolder(wxCommandEvent&) {
    WriteModelsFolderOverride("");
    RefreshModelsFolderLabels();
    RefreshModelList();
}

// The result starts as wxID_CANCEL, so when the store is missing or cannot be loaded, the method
// only refreshes the provider count.
void SettingsDialog::OnManageConnections(wxCommandEvent&) {
    std::string chosen;
    int result = wxID_CANCEL;
    if (m_hooks.connections) {
        result = m_hooks.connections(chosen);
    } else if (!m_endpoints) {
        ShowConnectionMessage(this, "Connection settings are not available. Restart Coralwing and try again.",
                              "Connections", wxICON_INFORMATION);
    } else if (EnsureConnectionStoresLoaded(this, m_endpoints, m_keys)) {
        EndpointsDialog dialog(this, m_endpoints, m_keys, m_themeData);
        result = CwShowModal(dialog);
        chosen = dialog.ChosenModelId();
    }
    // Choosing a model in the connections window accepts the whole settings dialog, together with
    // the other edits made so far. OK without a model just returns to the settings. The early
    // return skips the label refresh, as this dialog is already closing.
    if (result == wxID_OK && !chosen.empty()) {
        m_modelToSwitchTo = chosen;
        Accept();
        return;
    }
    RefreshProvidersLabel();
}

// Called by the OK button and by OnManageConnections. It first copies the controls into the edited
// values and then compares these with the opened ones; comparing earlier would miss changes made
// in check boxes and lists.
void SettingsDialog::Accept() {
    const int entry = m_modelChoice->GetSelection();
    // A conversation whose model is not a listed file (a remote one) keeps it unless the user
    // picks an entry. Without any model the entry shown is the one the user accepts.
    const bool noModel = m_openedModelPath.empty();
    // Example: the dialog opens with a remote model, so entry 0 is shown without being that model.
    // With no pick, all three conditions are false and the remote path stays. The range check
    // covers an empty list, where the selection is -1.
    if (entry >= 0 && size_t(entry) < m_modelPaths.size() && (m_openedModelListed || m_modelPicked || noModel))
        m_modelPath = m_modelPaths[size_t(entry)];
    const int themeEntry = m_themeChoice->GetSelection();
    if (themeEntry >= 0 && size_t(themeEntry) < GetThemeList().size())
        m_themeId = GetThemeList()[size_t(themeEntry)].first;
    m_agentDefaultOn = m_agentCheck->GetValue();
    m_contextMeterOn = m_meterCheck->GetValue();
    m_kvCacheQ8 = m_kvCheck->GetValue();
    m_mtpEnabled = m_mtpCheck->GetValue();

    // Compares final values, not user actions: a font size moved from 12 to 14 and back to 12
    // counts as unchanged.
    m_modelChanged = m_modelPath != m_openedModelPath;
    m_themeChanged = m_themeId != m_openedThemeId;
    m_contextLengthChanged = m_contextLength != m_openedContextLength;
    m_chatFontSizeChanged = m_chatFontSize != m_openedChatFontSize;
    // The folder has no edited copy here, so the stored override is read again and compared with
    // the one at opening.
    m_modelsFolderChanged = ReadModelsFolderOverride() != m_openedModelsFolderOverride;
    m_agentDefaultChanged = m_agentDefaultOn != m_openedAgentDefaultOn;
    m_contextMeterChanged = m_contextMeterOn != m_openedContextMeterOn;
    m_kvCacheChanged = m_kvCacheQ8 != m_openedKvCacheQ8;
    m_mtpChanged = m_mtpEnabled != m_openedMtpEnabled;
    // Tells the destructor to keep the new models folder; without it an accepted change would be
    // rolled back when the dialog is destroyed.
    m_accepted = true;
    EndModal(kOkId);
}

// Meant to be read after Accept, which computes the change flags. After a cancel the context
// length and font size can already hold slider moves that no flag reports. modelToSwitchTo is
// filled only by a choice in the connections window and is separate from modelPath.
SettingsResult SettingsDialog::Result() const {
    SettingsResult r;
    r.modelToSwitchTo = m_modelToSwitchTo;
    r.modelChanged = m_modelChanged;
    r.modelPath = m_modelPath;
    r.modelsFolderChanged = m_modelsFolderChanged;
    r.contextLengthChanged = m_contextLengthChanged;
    r.kvCacheChanged = m_kvCacheChanged;
    r.mtpChanged = m_mtpChanged;
    r.themeChanged = m_themeChanged;
    r.fontSizeChanged = m_chatFontSizeChanged;
    r.agentDefaultChanged = m_agentDefaultChanged;
    r.contextLength = m_contextLength;
    r.kvCacheQ8 = m_kvCacheQ8;
    r.mtpEnabled = m_mtpEnabled;
    r.fontSize = m_chatFontSize;
    r.agentDefaultOn = m_agentDefaultOn;
    r.contextMeterOn = m_contextMeterOn;
    r.themeId = m_themeId;
    return r;
}

void SettingsDialog::OnOK(wxCommandEvent&) {
    Accept();
}

// Leaves m_accepted unset, so the destructor puts back a changed models folder. Other edits need
// no undoing here, as they exist only in this dialog's members and controls.
void SettingsDialog::OnCancel(wxCommandEvent&) {
    EndModal(kCancelId);
}
