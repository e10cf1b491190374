/*
 * Lists the local models, lets the user eject or delete them, and downloads a model from a pasted
 * link. RefreshList fills the list and m_paths together; selection, tooltips and deletion rely on
 * list row i being m_paths[i]. The link part is a state machine shown by SetLinkState:
 * OnDownloadClicked goes from Idle to Checking and starts a probe, OnLinkProbed asks the user and
 * goes on to Downloading, and done, failure or cancel return to Idle. Answers of an earlier probe
 * or download are told apart by m_probeGeneration and m_downloadTag. m_createdFolder names a
 * folder made for the running download and is cleared once that is settled.
 */
#include "ui/models/model_manager_dialog.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "models/model_links.h"
#include "models/model_manager_texts.h"
#include "platform/fs.h"
#include "app/local_models.h"
#include "ui/projects/folder_actions.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/modal_loops.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/listctrl.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace {

// Text that is not valid UTF-8 becomes an empty wxString.
wxString U8(const std::string& text) {
    return wxString::FromUTF8(text);
}

wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, const wxColour& colour, bool italic = false,
                        int weight = wxFONTWEIGHT_NORMAL) {
    auto* label = new wxStaticText(parent, wxID_ANY, text);
    wxFont font = label->GetFont();
    font.SetPointSize(10);
    font.SetNumericWeight(weight);
    if (italic)
        font.SetStyle(wxFONTSTYLE_ITALIC);
    label->SetFont(font);
    label->SetForegroundColour(colour);
    return label;
}

// Accepts a null window, so callers need not test for an optional control.
void Colour(wxWindow* window, const wxColour& background, const wxColour& text) {
    if (!window)
        return;
    window->SetBackgroundColour(background);
    window->SetForegroundColour(text);
}

// Splits at forward slashes: "m/a/a.gguf" gives "a.gguf". A path without one comes back whole, and
// one that ends in a slash gives "".
std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Handlers reached by button id. The download button is not among them: BuildLayout binds it
// beside the link field's Enter key, as both share one handler.
wxBEGIN_EVENT_TABLE(ModelManagerDialog, wxDialog) EVT_BUTTON(ModelManagerDialog::kIdRefresh,
                                                             ModelManagerDialog::OnRefresh)
    EVT_BUTTON(ModelManagerDialog::kIdEject, ModelManagerDialog::OnEject)
        EVT_BUTTON(ModelManagerDialog::kIdOpenFolder, ModelManagerDialog::OnOpenFolder)
            EVT_BUTTON(ModelManagerDialog::kIdClose, ModelManagerDialog::OnCloseButton) wxEND_EVENT_TABLE()

                ModelManagerDialog::ModelManagerDialog(wxWindow* parent, const ThemeData* theme,
                                                       std::string loadedModelPath, std::string selectedModel,
                                                       std::function<bool(std::string& error)> ejectModel)
    : wxDialog(parent, wxID_ANY, "Manage Models", wxDefaultPosition, wxSize(660, 580),
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER),
      m_alive(MakeAliveToken()), m_theme(theme), m_loadedModelPath(std::move(loadedModelPath)),
      m_selectedModel(std::move(selectedModel)), m_ejectModel(std::move(ejectModel)),
      m_palette(theme ? *theme : BuildDarkTheme()) {
    // The questions, the disk-space query and the link probe are called through m_services, so
    // each can be replaced without touching the handlers that use it.
    m_services.ask = [this](const wxString& message, const wxString& title, long style) {
        return CwMessageBox(message, title, style, this);
    };
    m_services.freeSpace = [](const std::string& folder, uint64_t& bytes) {
        return cw_platform::FreeDiskSpace(folder, bytes);
    };
    m_services.startProbe = StartModelLinkProbe;

    // Set before BuildLayout because child windows take over the dialog's font when they are
    // created.
    wxFont font = GetFont();
    font.SetPointSize(11);
    font.SetWeight(wxFONTWEIGHT_NORMAL);
    SetFont(font);
    // Makes Escape act as the Close button, so it passes through OnCloseButton and its question
    // about a running download.
    SetEscapeId(kIdClose);

    BuildLayout();
    // Needs the controls that BuildLayout has just made.
    RefreshList();

    Bind(wxEVT_CLOSE_WINDOW, &ModelManagerDialog::OnClose, this);
    Bind(EVT_MODEL_LINK_PROBED, &ModelManagerDialog::OnLinkProbed, this);
    Bind(EVT_MODEL_DOWNLOAD_PROGRESS, &ModelManagerDialog::OnDownloadProgress, this);
    Bind(EVT_MODEL_DOWNLOAD_DONE, &ModelManagerDialog::OnDownloadDone, this);
    Bind(EVT_MODEL_DOWNLOAD_FAILED, &ModelManagerDialog::OnDownloadFailed, this);

    if (m_theme)
        ApplyDarkTitleBar(this, m_theme->name != "light");
    Centre(wxBOTH);
}

ModelManagerDialog::~ModelManagerDialog() {
    // The thread may outlive the dialog. Clearing the token tells it that the window is gone, and
    // the flag asks it to stop; the flag is null when nothing is downloading.
    ClearAliveToken(m_alive);
    if (m_cancelFlag)
        m_cancelFlag->store(true);
}

// Creates the controls once, then binds their events, and applies the theme last. Later changes go
// through RefreshList, SetLinkState, SetStatus and SetNote.
void ModelManagerDialog::BuildLayout() {
    const ThemeData& t = Palette();
    auto* outer = new wxBoxSizer(wxVERTICAL);
    m_contentPanel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    auto* buttonPanel =
        new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    m_contentPanel->SetBackgroundColour(t.surface);
    buttonPanel->SetBackgroundColour(t.surface);
    wxPanel* content = m_contentPanel;
    auto* column = new wxBoxSizer(wxVERTICAL);

    auto* folderLine = MakeLabel(content, U8("Models folder: " + EffectiveModelsFolder()), t.text_muted);
    column->Add(folderLine, 0, wxBOTTOM, 12);

    // 260 is a starting height; the list has the column's one stretch factor, so it takes up the
    // extra height when the dialog grows.
    m_list = new wxListCtrl(content, wxID_ANY, wxDefaultPosition, wxSize(-1, 260),
                            wxLC_REPORT | wxLC_SINGLE_SEL | wxBORDER_NONE);
    Colour(m_list, t.input_bg, t.text);
    m_list->InsertColumn(0, "Model", wxLIST_FORMAT_LEFT, 380);
    m_list->InsertColumn(1, "Size", wxLIST_FORMAT_RIGHT, 100);
    column->Add(m_list, 1, wxEXPAND | wxBOTTOM, 12);

    auto* actions = new wxBoxSizer(wxHORIZONTAL);
    m_refreshButton = MakeAccentButton(content, kIdRefresh, "Refresh", t);
    actions->Add(m_refreshButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, m_ejectModel ? 8 : 14);
    // Without an eject callback there is no button, and RefreshList tests the pointer before using
    // it.
    if (m_ejectModel) {
        m_ejectButton = MakeAccentButton(content, kIdEject, "Eject", t);
        actions->Add(m_ejectButton, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, 14);
    }
    auto* hint = MakeLabel(content, "Press Del or right-click to delete", t.text_muted, true);
    actions->Add(hint, 0, wxALIGN_CENTER_VERTICAL);
    actions->AddStretchSpacer();
    m_openFolderButton = MakeAccentButton(content, kIdOpenFolder, "Open folder", t);
    actions->Add(m_openFolderButton, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(actions, 0, wxEXPAND | wxBOTTOM, 10);

    m_statusText = MakeLabel(content, wxEmptyString, t.text_muted);
    column->Add(m_statusText, 0, wxBOTTOM, 4);

    auto* heading = MakeLabel(content, "Add a model from a link", t.text, false, 600);
    column->Add(heading, 0, wxTOP | wxBOTTOM, 6);

    auto* linkRow = new wxBoxSizer(wxHORIZONTAL);
    // wxTE_PROCESS_ENTER is what makes the field send wxEVT_TEXT_ENTER, bound further down to the
    // download handler.
    m_linkField = new wxTextCtrl(content, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, 30),
                                 wxTE_PROCESS_ENTER | wxBORDER_NONE);
    m_linkField->SetHint("Paste a Hugging Face link to a .gguf file");
    Colour(m_linkField, t.input_bg, t.text);
    linkRow->Add(m_linkField, 1, wxALIGN_CENTER_VERTICAL | wxRIGHT, 10);
    m_downloadButton = MakeAccentButton(content, kIdDownload, "Download", t);
    linkRow->Add(m_downloadButton, 0, wxALIGN_CENTER_VERTICAL);
    column->Add(linkRow, 0, wxEXPAND | wxBOTTOM, 6);

    m_progressGauge =
        new wxGauge(content, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 6), wxGA_HORIZONTAL | wxGA_SMOOTH);
    // Takes no room while hidden; SetLinkState shows it and lays the panel out again.
    m_progressGauge->Hide();
    column->Add(m_progressGauge, 0, wxEXPAND | wxBOTTOM, 4);

    // Written directly rather than through SetNote, which needs m_noteText to exist and the panel
    // to be laid out.
    m_noteValue = "The file is saved to the models folder above.";
    m_noteText = MakeLabel(content, U8(m_noteValue), t.text_muted);
    // A small minimum width keeps a long note from forcing the column wider; SetNote wraps the
    // text to the panel instead.
    m_noteText->SetMinSize(wxSize(40, -1));
    column->Add(m_noteText, 0, wxEXPAND | wxBOTTOM, 4);
    content->SetSizer(column);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_closeButton = MakeSecondaryButtonSized(buttonPanel, kIdClose, "Close", t, 32);
    buttons->Add(m_closeButton, 0);
    buttonPanel->SetSizer(buttons);

    outer->Add(m_contentPanel, 1, wxEXPAND | wxALL, 18);
    outer->Add(buttonPanel, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 18);
    SetSizer(outer);

    m_downloadButton->Bind(wxEVT_BUTTON, &ModelManagerDialog::OnDownloadClicked, this);
    m_linkField->Bind(wxEVT_TEXT_ENTER, &ModelManagerDialog::OnDownloadClicked, this);
    // The dialog sees keys here before the focused control does, so OnCharHook must pass on what
    // it does not use.
    Bind(wxEVT_CHAR_HOOK, &ModelManagerDialog::OnCharHook, this);
    m_list->Bind(wxEVT_CONTEXT_MENU, &ModelManagerDialog::OnListContextMenu, this);
    m_list->Bind(wxEVT_SIZE, &ModelManagerDialog::OnListSize, this);
    m_list->Bind(wxEVT_MOTION, &ModelManagerDialog::OnListMotion, this);
    // Catches the context menu's command; the Delete key calls the same handler directly.
    Bind(wxEVT_MENU, &ModelManagerDialog::OnDeleteModel, this, kIdDeleteModel);

    if (m_theme) {
        SetBackgroundColour(t.surface);
        // The recursive pass recolours the controls, so the accent buttons, muted labels and input
        // fields get their own colours back afterwards. The eject button is left out because
        // RefreshList colours it by whether a model is loaded.
        ApplyThemeRecursive(this, t.text, t.input_bg, t.text);
        for (wxButton* accent : {m_refreshButton, m_openFolderButton, m_downloadButton})
            Colour(accent, t.accent, t.on_accent);
        Colour(m_closeButton, t.surface, t.text_muted);
        for (wxStaticText* muted : {folderLine, hint, m_statusText, m_noteText})
            muted->SetForegroundColour(t.text_muted);
        Colour(m_linkField, t.input_bg, t.text);
        Colour(m_list, t.input_bg, t.text);
        Refresh();
    }
}

// Rebuilds list and m_paths from disk in the same order. It drops the selection and overwrites the
// status line, so a caller with its own message or selection has to set it after this call.
void ModelManagerDialog::RefreshList() {
    m_list->DeleteAllItems();
    m_paths.clear();
    const std::vector<std::string> paths = ListLocalModelPaths();
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        // A file whose size cannot be read stays in the list with "?".
        uint64_t bytes = 0;
        const std::string size = cw_platform::FileSize(path, bytes) ? FormatModelSize(bytes) : "?";
        const long row = m_list->InsertItem(long(i), U8(ModelListRowName(path, m_loadedModelPath)));
        m_list->SetItem(row, 1, U8(size));
        m_paths.push_back(path);
    }
    SetStatus(ModelListStatusText(m_list->GetItemCount(), m_loadedModelPath));

    // The button is usable just while a model is loaded, and its colours and tooltip follow the
    // same test.
    if (m_ejectButton) {
        const ThemeData& t = Palette();
        const bool loaded = !m_loadedModelPath.empty();
        m_ejectButton->Enable(loaded);
        if (loaded)
            Colour(m_ejectButton, t.accent, t.on_accent);
        else
            Colour(m_ejectButton, t.input_bg, t.text_muted);
        m_ejectButton->SetToolTip(loaded ? "Unload the model from VRAM. It reloads on your next message."
                                         : "No local model is loaded.");
        m_ejectButton->Refresh();
    }
    // -2 differs from any row and from the -1 for "no row", so the next mouse movement sets the
    // tooltip anew even if the pointer has not left its row.
    m_hoverRow = -2;
    m_list->UnsetToolTip();
    FitListColumns();
}

// Gives the name column what the size column leaves, with room reserved for a vertical scroll bar:
// 620 wide, 100 for the size and 17 for the bar leave 503. GetMetric can return -1, which max
// turns into 0, and the name column does not shrink below 160 DIP.
void ModelManagerDialog::FitListColumns() {
    if (!m_list || m_list->GetColumnCount() < 2)
        return;
    const int scrollBar = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, m_list);
    const int rest = m_list->GetClientSize().x - m_list->GetColumnWidth(1) - std::max(scrollBar, 0);
    m_list->SetColumnWidth(0, std::max(FromDIP(160), rest));
}

// Selects the first row whose path matches and scrolls to it. If no row matches, the selection
// stays as it was.
void ModelManagerDialog::SelectModelPath(const std::string& path) {
    for (size_t i = 0; i < m_paths.size(); ++i) {
        if (!PathsEqual(m_paths[i], path))
            continue;
        const long row = long(i);
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
        m_list->EnsureVisible(row);
        return;
    }
}

void ModelManagerDialog::SetStatus(const std::string& text) {
    m_statusValue = text;
    // SetLabelText shows an ampersand in a file name as it is, where SetLabel would take it for a
    // shortcut mark.
    m_statusText->SetLabelText(U8(text));
}

// The one place that changes m_linkState, so controls and state stay in step. Idle enables field
// and button, Checking disables both, and Downloading locks the field but keeps the button active
// as Cancel.
void ModelManagerDialog::SetLinkState(LinkState state) {
    m_linkState = state;
    m_linkField->Enable(state == LinkState::Idle);
    m_downloadButton->Enable(state != LinkState::Checking);
    const ThemeData& t = Palette();
    switch (state) {
    case LinkState::Idle:
        m_downloadButton->SetLabel("Download");
        break;
    case LinkState::Checking:
        m_downloadButton->SetLabel("Checking...");
        break;
    case LinkState::Downloading:
        m_downloadButton->SetLabel("Cancel");
        break;
    }
    if (state == LinkState::Downloading)
        Colour(m_downloadButton, t.danger, t.on_danger);
    else
        Colour(m_downloadButton, t.accent, t.on_accent);
    m_downloadButton->Refresh();
    m_progressGauge->Show(state == LinkState::Downloading);
    // The next download then starts from an empty gauge.
    if (state != LinkState::Downloading)
        m_progressGauge->SetValue(0);
    // Showing or hiding the gauge changes the space it needs, so its panel has to be laid out
    // again.
    m_progressGauge->GetParent()->Layout();
}

// Wrap writes line breaks into the label, so the full text is set again first and m_noteValue
// keeps the unwrapped form. The layout that follows gives a note of several lines its height.
void ModelManagerDialog::SetNote(const std::string& text, bool error) {
    m_noteValue = text;
    m_noteIsError = error;
    const ThemeData& t = Palette();
    m_noteText->SetForegroundColour(error ? t.danger : t.text_muted);
    m_noteText->SetLabelText(U8(text));
    // The floor of 200 DIP avoids wrapping to a sliver while the panel is still very narrow.
    m_noteText->Wrap(std::max(FromDIP(200), m_contentPanel->GetClientSize().x));
    m_contentPanel->Layout();
    m_noteText->Refresh();
}

void ModelManagerDialog::OnRefresh(wxCommandEvent&) {
    RefreshList();
}

// The callback does the unloading and fills error when it returns false; the loaded path is then
// kept.
void ModelManagerDialog::OnEject(wxCommandEvent&) {
    if (!m_ejectModel || m_loadedModelPath.empty())
        return;
    std::string error;
    if (m_ejectModel(error)) {
        // Cleared before RefreshList, which uses the path for row names, status and the eject
        // button. The message follows the refresh, or the refresh would overwrite it.
        m_loadedModelPath.clear();
        RefreshList();
        SetStatus("Model unloaded. VRAM freed. It reloads on your next message.");
    } else {
        SetStatus(error);
    }
}

void ModelManagerDialog::OnOpenFolder(wxCommandEvent&) {
    EnsureAppFolders();
    OpenFolderInExplorer(this, EffectiveModelsFolder(), "models folder");
}

// Outside a modal loop the window is hidden rather than destroyed, with the return code set as
// EndModal would have done.
void ModelManagerDialog::OnCloseButton(wxCommandEvent&) {
    if (!ConfirmCloseDuringDownload())
        return;
    if (IsModal()) {
        EndModal(kIdClose);
    } else {
        SetReturnCode(kIdClose);
        Hide();
    }
}

void ModelManagerDialog::OnClose(wxCloseEvent& event) {
    // A close that cannot be vetoed skips the question, since a "no" could not be honoured; the
    // destructor then stops a running download.
    if (event.CanVeto() && !ConfirmCloseDuringDownload()) {
        event.Veto();
        return;
    }
    event.Skip();
}

// True means the window may close. Checking needs no question, as nothing is being written yet.
// After a "yes" the state is Idle, so a second call in the same close does not ask again.
bool ModelManagerDialog::ConfirmCloseDuringDownload() {
    if (m_linkState != LinkState::Downloading)
        return true;
    const int answer = m_services.ask("A model is still downloading. Closing this window cancels the "
                                      "download.\n\nCancel the download and close?",
                                      "Download in Progress", wxYES_NO | wxICON_WARNING);
    if (answer != wxYES)
        return false;
    CancelDownload();
    return true;
}

// Delete is taken over just when the list has the focus and a selected row; in the link field it
// must go on deleting text. Other keys are skipped on, which also keeps Escape working.
void ModelManagerDialog::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if ((key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && m_list->GetItemCount() > 0 &&
        wxWindow::FindFocus() == m_list &&
        m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED) >= 0) {
        wxCommandEvent dummy;
        OnDeleteModel(dummy);
        return;
    }
    event.Skip();
}

void ModelManagerDialog::OnListContextMenu(wxContextMenuEvent& event) {
    if (!m_list || m_list->GetItemCount() == 0)
        return;
    wxPoint at = event.GetPosition();
    long row = -1;
    // A mouse click carries a screen position, while the menu key gives wxDefaultPosition. The
    // keyboard case uses the selected row and opens the menu at its corner, or at (8, 8) if the
    // rectangle is not available.
    if (at != wxDefaultPosition) {
        at = m_list->ScreenToClient(at);
        int flags = 0;
        row = m_list->HitTest(at, flags);
        if (row < 0 || size_t(row) >= m_paths.size())
            return;
        // OnDeleteModel works on the selection, so the row under the pointer must be selected
        // before the menu opens.
        m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                             wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    } else {
        row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
        if (row < 0 || size_t(row) >= m_paths.size())
            return;
        wxRect rect;
        at = m_list->GetItemRect(row, rect) ? rect.GetPosition() : wxPoint(8, 8);
    }
    wxMenu menu;
    menu.Append(kIdDeleteModel, "Delete model");
    // The item's command travels up from the list to the dialog, where OnDeleteModel is bound.
    m_list->PopupMenu(&menu, at);
}

void ModelManagerDialog::OnListSize(wxSizeEvent& event) {
    event.Skip();
    // Deferred until the resize has been handled, because setting column widths inside the size
    // event could set off another one.
    CallAfter([this] { FitListColumns(); });
}

// Shows the file name of the row under the pointer. The tooltip is changed just when the row
// changes, not on each movement.
void ModelManagerDialog::OnListMotion(wxMouseEvent& event) {
    event.Skip();
    int flags = 0;
    long row = m_list->HitTest(event.GetPosition(), flags);
    // A hit beside the icon and label counts as no row.
    if (!(flags & (wxLIST_HITTEST_ONITEMICON | wxLIST_HITTEST_ONITEMLABEL | wxLIST_HITTEST_ONITEMSTATEICON)))
        row = -1;
    if (row == m_hoverRow)
        return;
    m_hoverRow = int(row);
    if (row >= 0 && size_t(row) < m_paths.size())
        m_list->SetToolTip(U8(LeafOf(m_paths[size_t(row)])));
    else
        m_list->UnsetToolTip();
}

// Serves both the menu and the Delete key, so it reads the row from the selection and ignores the
// event.
void ModelManagerDialog::OnDeleteModel(wxCommandEvent&) {
    const long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) {
        SetStatus("Select a model to delete");
        return;
    }
    if (size_t(row) >= m_paths.size())
        return;
    // A copy, not a reference: the questions below run their own event loop, and a download
    // finishing meanwhile calls RefreshList, which empties m_paths.
    const std::string path = m_paths[size_t(row)];
    const std::string name = SplitFileExtension(LeafOf(path)).first;
    // The loaded model is refused before any confirmation; the user has to eject it or switch
    // first.
    if (!m_loadedModelPath.empty() && PathsEqual(path, m_loadedModelPath)) {
        m_services.ask(
            "This model is currently loaded by llama-server.\n\nEject it or switch to another model "
            "before deleting it.",
            "Model In Use", wxOK | wxICON_INFORMATION);
        SetStatus("Cannot delete loaded model: " + name);
        return;
    }
    // The model chosen in the picker may be deleted even so; the flag just lets the question
    // mention it.
    const bool selected = !m_selectedModel.empty() && PathsEqual(m_selectedModel, path);
    if (m_services.ask(U8(DeleteModelQuestion(name, path, selected)), "Confirm Delete",
                       wxYES_NO | wxICON_WARNING) != wxYES)
        return;
    if (cw_platform::RemoveFile(path)) {
        RefreshList(); // first: the refresh writes the count into the status line
        SetStatus("Deleted: " + name);
    } else {
        SetStatus("Failed to delete: " + name + " - file may be in use by llama-server");
    }
}

// One handler for three states: Downloading cancels, Checking does nothing, and Idle starts a new
// link. The work then continues in OnLinkProbed once the probe answers.
void ModelManagerDialog::OnDownloadClicked(wxCommandEvent&) {
    if (m_linkState == LinkState::Downloading) {
        CancelDownload();
        SetNote("Download cancelled.", false);
        return;
    }
    if (m_linkState == LinkState::Checking)
        return;

    const ParsedModelLink link = ParseModelLink(WxStringToUtf8(m_linkField->GetValue()));
    if (!link.ok) {
        SetNote(link.error, true);
        m_linkField->SetFocus();
        return;
    }
    EnsureAppFolders();
    const std::string modelsFolder = EffectiveModelsFolder();
    // Subfolders are searched just with the default folder, where models have folders of their
    // own, and not for companion files, whose name alone does not tell which model they belong to.
    const bool searchSubfolders = ReadModelsFolderOverride().empty() && !IsCompanionModelFile(link.fileName);
    const std::string existing = FindExistingModelFile(modelsFolder, link.fileName, searchSubfolders);
    // A file that is already there ends the request: its row is selected and nothing is fetched.
    if (!existing.empty()) {
        SelectModelPath(existing);
        SetNote(ExistingModelNote(link.fileName, existing, modelsFolder), false);
        return;
    }

    // Kept in members because the probe answers later, when link no longer exists.
    m_pendingFileName = link.fileName;
    m_destinationPath = ChooseModelDestination(modelsFolder, link.fileName);
    m_createdFolder.clear();
    // The new number makes a late answer to an earlier probe fail the test in OnLinkProbed.
    const int generation = ++m_probeGeneration;
    // Set before the probe starts, because OnLinkProbed drops an answer that arrives in any other
    // state.
    SetLinkState(LinkState::Checking);
    SetNote("Checking " + link.fileName + "...", false);
    if (!m_services.startProbe(this, m_alive, link.url, generation)) {
        SetLinkState(LinkState::Idle);
        SetNote("Could not start the download.", true);
    }
}

// Second half of a link request: checks the probe, weighs the size against free space, asks the
// user, prepares the folder and starts the thread. Each early exit returns to Idle so the field
// can be used again.
void ModelManagerDialog::OnLinkProbed(wxThreadEvent& event) {
    if (event.GetInt() != m_probeGeneration || m_linkState != LinkState::Checking)
        return;
    const ModelUrlProbe probe = event.GetPayload<ModelUrlProbe>();
    if (!probe.ok) {
        SetLinkState(LinkState::Idle);
        SetNote(probe.error, true);
        return;
    }
    uint64_t freeBytes = 0;
    // If the free space cannot be read, hasFree is false and the offer is built without a usable
    // figure; freeBytes is then 0 and must not be taken for a full disk.
    const bool hasFree = m_services.freeSpace && m_services.freeSpace(EffectiveModelsFolder(), freeBytes);
    const LinkDownloadOffer offer =
        BuildLinkDownloadOffer(m_pendingFileName, probe.size, hasFree, freeBytes, m_destinationPath);
    if (offer.refused) {
        SetLinkState(LinkState::Idle);
        SetNote(offer.text, true);
        return;
    }
    // The state stays Checking while the question is open, which keeps field and button disabled
    // and so prevents a second request.
    if (m_services.ask(U8(offer.text), "Download Model", wxYES_NO | wxICON_QUESTION) != wxYES) {
        SetLinkState(LinkState::Idle);
        SetNote("Download not started.", false);
        return;
    }
    // The folder is made after the user has agreed, so a declined offer leaves nothing behind.
    // m_createdFolder is set just if the folder was made here; one that already existed must not
    // be cleaned up later.
    const std::string folder = ParentDirectory(m_destinationPath);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        if (!CreateAppFolder(folder)) {
            SetLinkState(LinkState::Idle);
            SetNote("Could not create the folder " + folder, true);
            return;
        }
        m_createdFolder = folder;
    }

    // Flag, tag and state are in place before the thread runs, since its events are accepted just
    // with this tag in the Downloading state.
    m_cancelFlag = std::make_shared<std::atomic<bool>>(false);
    ++m_downloadTag;
    SetLinkState(LinkState::Downloading);
    SetNote("Downloading " + m_pendingFileName + "...", false);
    ModelDownloadJob job;
    job.url = WxStringToUtf8(event.GetString());
    job.destinationPath = m_destinationPath;
    // A known size, say 5000000, must be matched exactly. A size of 0 or less means unknown: 0 is
    // passed on and the exact check is off.
    job.expectedSize = probe.size > 0 ? probe.size : 0;
    job.requireExactSize = probe.size > 0;
    job.ownedFolder = m_createdFolder; // a cancelled download empties and removes it
    job.cancel = m_cancelFlag;
    auto* thread = new DownloadThread(this, std::move(job), m_alive, m_downloadTag);
    // No thread will clean up after a failed start, so the object, the flag and the new folder are
    // dealt with here.
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        m_cancelFlag.reset();
        SetLinkState(LinkState::Idle);
        RemoveFolderIfEmpty(m_createdFolder);
        m_createdFolder.clear();
        SetNote("Could not start the download.", true);
    }
}

void ModelManagerDialog::OnDownloadProgress(wxCommandEvent& event) {
    if (event.GetInt() != m_downloadTag || m_linkState != LinkState::Downloading)
        return;
    // Clamped for the gauge; the note receives the percentage as the event carried it.
    const int percent = int(std::clamp<long>(event.GetExtraLong(), 0, 100));
    m_progressGauge->SetValue(percent);
    int64_t received = 0, total = 0;
    ParseDownloadProgressText(WxStringToUtf8(event.GetString()), received, total);
    SetNote(DownloadProgressNote(m_pendingFileName, received, total, int(event.GetExtraLong())), false);
}

void ModelManagerDialog::OnDownloadDone(wxCommandEvent& event) {
    if (event.GetInt() != m_downloadTag || m_linkState != LinkState::Downloading)
        return;
    // Dropped first, so the destructor has no flag left to set for a finished download.
    m_cancelFlag.reset();
    m_createdFolder.clear(); // it holds the model now
    SetLinkState(LinkState::Idle);
    m_linkField->Clear();
    // The new file has no row until the list is rebuilt, so the refresh must come before the
    // selection.
    RefreshList();
    SelectModelPath(m_destinationPath);
    SetNote("Downloaded " + m_pendingFileName + ". It's now in your model picker.", false);
}

// The link stays in the field, so the user can try again without pasting it. The folder made for
// this download is removed if nothing is left in it.
void ModelManagerDialog::OnDownloadFailed(wxCommandEvent& event) {
    if (event.GetInt() != m_downloadTag || m_linkState != LinkState::Downloading)
        return;
    m_cancelFlag.reset();
    SetLinkState(LinkState::Idle);
    RemoveFolderIfEmpty(m_createdFolder);
    m_createdFolder.clear();
    SetNote(FlattenDownloadError(WxStringToUtf8(event.GetString())), true);
}

// Signals the thread without waiting for it. The raised tag makes late events fail even if another
// download starts right away: after cancelling 5 the tag is 6, and the next download runs as 7.
// The note is left to the caller.
void ModelManagerDialog::CancelDownload() {
    if (m_cancelFlag)
        m_cancelFlag->store(true);
    m_cancelFlag.reset();
    // The thread removes the folder it was given once its part-file is gone.
    m_createdFolder.clear();
    ++m_downloadTag;
    SetLinkState(LinkState::Idle);
}
