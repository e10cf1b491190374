/*
 * Builds the download window, maps catalogue entries to disk paths and hub URLs, and carries a
 * download from the button click to the row's final state. A click goes through OnRowButton to
 * StartDownload, which records the active row, a fresh cancel flag and a new tag before RunThread
 * starts the worker. The worker answers with progress, done and failed events, which AcceptsEvent
 * filters by active row and tag. When a model that has a projector is done, the same row goes
 * straight on into StartProjectorDownload under another tag. m_rows is addressed by catalogue
 * index, while m_rowOrder holds the order on screen.
 */
#include "ui/models/model_downloader_dialog.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "models/model_links.h"
#include "connections/service_hosts.h"
#include "ui/widgets/theme_helpers.h"
#include "ui/widgets/modal_loops.h"

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/scrolwin.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

// FromUTF8 gives an empty wxString for bytes that are not valid UTF-8, so a broken text shows as
// blank.
wxString U8(const std::string& text) { return wxString::FromUTF8(text); }

// With an override the files lie flat in that folder. Otherwise the subfolder comes from the
// model's file name even when file is the projector, which is what keeps the two together: model
// "a.gguf" with projector "p.gguf" gives "/a/a.gguf" and "/a/p.gguf" below the default folder.
std::string InModelsFolder(const DownloadableModel& entry, const std::string& file) {
    const std::string override = ReadModelsFolderOverride();
    if (!override.empty()) return override + "/" + file;
    return GetDefaultModelsFolder() + "/" + ModelFileStem(entry) + "/" + file;
}

// The "resolve/main" part follows the repository's main branch rather than a fixed revision, so
// the file behind the URL can change while the catalogue entry stays the same.
std::string HubUrl(const DownloadableModel& entry, const std::string& file) {
    return "https://" + GetServiceHosts().model_hub_host + "/" + entry.uploader + "/" + entry.repo +
           "/resolve/main/" + file;
}

// The error_code overload turns a missing or unreadable path into false instead of an exception. A
// folder of that name does not count, and neither size nor content is looked at.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(std::filesystem::u8path(path), ec);
}

// The folder it made, to be removed again if the download does not finish; "" when the
// folder was there. A failure surfaces as the thread's temporary-file error.
std::string CreateFolderOf(const std::string& path) {
    const std::filesystem::path folder = std::filesystem::u8path(path).parent_path();
    std::error_code ec;
    if (std::filesystem::is_directory(folder, ec)) return {};
    // create_directories can make several levels, but just the innermost is reported. It returns
    // false on an error too, so a failure and an existing folder both give "".
    return std::filesystem::create_directories(folder, ec) ? folder.string() : std::string();
}

// The number must fill the whole text: "2048" gives 2048, while "12x" stops after two characters
// and gives 0. stoll throws on empty text and on values outside long long, and the catch turns
// both into 0.
int64_t ParseCount(const std::string& text) {
    try {
        size_t used = 0;
        const long long value = std::stoll(text, &used, 10);
        return used == text.size() ? value : 0;
    } catch (...) {
        return 0;
    }
}

} // namespace

// Cuts at the last dot, so "phi.q4.gguf" becomes "phi.q4". The result names the model's folder, so
// a change here would make models already on disk in the default folder look not downloaded.
std::string ModelFileStem(const DownloadableModel& entry) {
    const size_t dot = entry.fileName.rfind('.');
    return dot == std::string::npos ? entry.fileName : entry.fileName.substr(0, dot);
}

std::string ModelDownloadPath(const DownloadableModel& entry) { return InModelsFolder(entry, entry.fileName); }

std::string ProjectorDownloadPath(const DownloadableModel& entry) {
    return entry.projectorFile.empty() ? std::string() : InModelsFolder(entry, entry.projectorFile);
}

std::string ModelDownloadUrl(const DownloadableModel& entry) { return HubUrl(entry, entry.fileName); }

std::string ProjectorDownloadUrl(const DownloadableModel& entry) {
    return entry.projectorFile.empty() ? std::string() : HubUrl(entry, entry.projectorFile);
}

std::string FormatDownloadSize(int64_t bytes) {
    if (bytes < 0) return "?";
    static const char* const kUnits[] = {"B", "KB", "MB", "GB"};
    double value = static_cast<double>(bytes);
    int unit = 0;
    // The unit < 3 test keeps the index inside kUnits, so bigger sizes stay in GB: 2 TB comes out
    // as "2048.0 GB".
    while (value >= 1024.0 && unit < 3) {
        value /= 1024.0;
        ++unit;
    }
    char text[64];
    std::snprintf(text, sizeof(text), unit == 0 ? "%.0f %s" : "%.1f %s", value, kUnits[unit]);
    return text;
}

ModelDownloaderDialog::ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun)
    : wxDialog(parent, wxID_ANY, firstRun ? "Welcome to Coralwing" : "Download Models", wxDefaultPosition,
               wxSize(660, 560), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      m_theme(theme), m_dark(BuildDarkTheme()), m_alive(MakeAliveToken()), m_firstRun(firstRun),
      m_closeTimer(this) {
    // Two passes keep the catalogue order inside each group: with four entries and startHere on
    // the third, the order is 2, 0, 1, 3. It must be complete before BuildLayout, which walks it.
    if (m_firstRun) {
        for (size_t i = 0; i < kDownloadableModels.size(); ++i)
            if (kDownloadableModels[i].startHere) m_rowOrder.push_back(i);
        for (size_t i = 0; i < kDownloadableModels.size(); ++i)
            if (!kDownloadableModels[i].startHere) m_rowOrder.push_back(i);
    } else {
        for (size_t i = 0; i < kDownloadableModels.size(); ++i) m_rowOrder.push_back(i);
    }
    BuildLayout();
    ApplyDarkTitleBar(this, Palette().name != "light");
    CentreOnParent(wxBOTH);
    Bind(EVT_MODEL_DOWNLOAD_PROGRESS, &ModelDownloaderDialog::OnDownloadProgress, this);
    Bind(EVT_MODEL_DOWNLOAD_DONE, &ModelDownloaderDialog::OnDownloadDone, this);
    Bind(EVT_MODEL_DOWNLOAD_FAILED, &ModelDownloaderDialog::OnDownloadFailed, this);
    Bind(wxEVT_CLOSE_WINDOW, &ModelDownloaderDialog::OnClose, this);
    Bind(wxEVT_TIMER, &ModelDownloaderDialog::OnCloseTimer, this, m_closeTimer.GetId());
}

ModelDownloaderDialog::~ModelDownloaderDialog() {
    // Close and Escape end the modal loop without a close event: stop the download here.
    ClearAliveToken(m_alive);
    // The flag is null while no download runs. The thread shares ownership of it, so it can still
    // read the flag after the dialog is gone.
    if (m_cancelFlag) m_cancelFlag->store(true);
    m_closeTimer.Stop();
}

void ModelDownloaderDialog::BuildLayout() {
    const ThemeData& p = Palette();
    // Without a theme the window's native colours are taken; p is then the dark palette, which the
    // buttons still use.
    const wxColour surface = m_theme ? p.surface : GetBackgroundColour();
    const wxColour text = m_theme ? p.text : GetForegroundColour();
    const wxColour muted = m_theme ? p.text_muted : wxColour(128, 128, 128);
    const wxColour divider = m_theme ? p.divider : wxColour(200, 200, 200);
    if (m_theme) SetBackgroundColour(surface);
    // A divider is a panel one pixel high; its width of -1 leaves the length to wxEXPAND.
    auto makeDivider = [&](wxWindow* parent) {
        auto* line = new wxPanel(parent, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
        line->SetBackgroundColour(divider);
        line->SetMinSize(wxSize(-1, 1));
        return line;
    };

    auto* outer = new wxBoxSizer(wxVERTICAL);
    auto* header = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    header->SetBackgroundColour(m_theme ? p.header_bg : GetBackgroundColour());
    auto* headerSizer = new wxBoxSizer(wxVERTICAL);
    auto* title = new wxStaticText(header, wxID_ANY, GetTitle());
    wxFont titleFont = title->GetFont();
    titleFont.SetPointSize(11);
    titleFont.SetNumericWeight(700);
    title->SetFont(titleFont);
    title->SetForegroundColour(text);
    headerSizer->Add(title, 0, wxLEFT | wxRIGHT | wxTOP, 14);
    headerSizer->AddSpacer(4);
    std::string subtitle;
    if (m_firstRun) {
        subtitle = "Coralwing runs AI models locally on your computer \xE2\x80\x94 nothing leaves this device.\n"
                   "Pick a model below to get started. We recommend the one marked \"Start here\".";
    } else {
        const std::string override = ReadModelsFolderOverride();
        subtitle = "All models are free to download. No HuggingFace account required.\nFiles are saved to:  " +
                   (override.empty() ? GetDefaultModelsFolder() : override);
    }
    auto* sub = new wxStaticText(header, wxID_ANY, U8(subtitle));
    sub->SetForegroundColour(muted);
    headerSizer->Add(sub, 0, wxLEFT | wxRIGHT | wxBOTTOM, 14);
    header->SetSizer(headerSizer);
    outer->Add(header, 0, wxEXPAND);
    outer->Add(makeDivider(this), 0, wxEXPAND);

    m_list = new wxScrolledWindow(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxVSCROLL | wxBORDER_NONE);
    m_list->SetScrollRate(0, 14);
    m_list->SetBackgroundColour(surface);
    auto* listSizer = new wxBoxSizer(wxVERTICAL);
    // The rows are created empty up front because BuildModelRow fills them in display order but by
    // catalogue index. The vector keeps this size afterwards, so references into it stay valid.
    m_rows.assign(kDownloadableModels.size(), ModelRowWidgets());
    for (size_t i = 0; i < m_rowOrder.size(); ++i) {
        const size_t index = m_rowOrder[i];
        BuildModelRow(listSizer, index, kDownloadableModels[index]);
        if (i + 1 < m_rowOrder.size()) listSizer->Add(makeDivider(m_list), 0, wxEXPAND);
    }
    listSizer->AddSpacer(8);
    m_list->SetSizer(listSizer);
    // Takes the scrollable size from the sizer; without it the list would not know how far it can
    // scroll.
    m_list->FitInside();
    outer->Add(m_list, 1, wxEXPAND);
    outer->Add(makeDivider(this), 0, wxEXPAND);

    auto* footer = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    footer->SetBackgroundColour(surface);
    auto* footerSizer = new wxBoxSizer(wxHORIZONTAL);
    footerSizer->AddStretchSpacer();
    // wxDialog itself handles wxID_CANCEL, for this button and for Escape, so no handler is bound
    // here.
    footerSizer->Add(MakeSecondaryButton(footer, wxID_CANCEL, "Close", p), 0, wxALL | wxALIGN_CENTER_VERTICAL, 14);
    footer->SetSizer(footerSizer);
    outer->Add(footer, 0, wxEXPAND);
    SetSizer(outer);
}

void ModelDownloaderDialog::BuildModelRow(wxSizer* listSizer, size_t index, const DownloadableModel& entry) {
    const ThemeData& p = Palette();
    const wxColour surface = m_theme ? p.surface : GetBackgroundColour();
    const wxColour text = m_theme ? p.text : GetForegroundColour();
    const wxColour muted = m_theme ? p.text_muted : wxColour(128, 128, 128);
    ModelRowWidgets& row = m_rows[index];
    row.panel = new wxPanel(m_list, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTAB_TRAVERSAL);
    row.panel->SetBackgroundColour(surface);
    auto* rowSizer = new wxBoxSizer(wxVERTICAL);
    auto* top = new wxBoxSizer(wxHORIZONTAL);

    auto* titleLine = new wxBoxSizer(wxHORIZONTAL);
    // EscapeMnemonics doubles an ampersand, which the label would otherwise swallow as a shortcut
    // mark: "A & B" would lose its sign.
    row.titleText = new wxStaticText(row.panel, wxID_ANY,
                                     wxControl::EscapeMnemonics(U8(entry.displayName + "  \xE2\x80\xA2  " + entry.tagline)));
    wxFont bold = row.titleText->GetFont();
    bold.SetNumericWeight(700);
    row.titleText->SetFont(bold);
    row.titleText->SetForegroundColour(text);
    titleLine->Add(row.titleText, 0, wxALIGN_CENTER_VERTICAL);
    if (m_firstRun && entry.startHere) {
        auto* badge = new wxStaticText(row.panel, wxID_ANY, "Start here");
        badge->SetFont(bold);
        badge->SetForegroundColour(m_theme ? p.accent : wxColour(60, 120, 220));
        titleLine->Add(badge, 0, wxLEFT | wxALIGN_CENTER_VERTICAL, 12);
    }
    top->Add(titleLine, 1, wxALIGN_CENTER_VERTICAL);
    row.sizeLabel = new wxStaticText(row.panel, wxID_ANY, U8(entry.sizeText));
    row.sizeLabel->SetForegroundColour(muted);
    top->Add(row.sizeLabel, 0, wxLEFT | wxRIGHT | wxALIGN_CENTER_VERTICAL, 14);

    // The starting state comes from the disk alone. Model and projector present, or a model that
    // needs no projector, means installed; model without its projector gives "Get vision"; a
    // missing model gives "Download", even if its projector is there.
    const bool modelPresent = FileExists(ModelDownloadPath(entry));
    const bool hasProjector = !entry.projectorFile.empty();
    const bool projectorPresent = hasProjector && FileExists(ProjectorDownloadPath(entry));
    row.installed = modelPresent && (!hasProjector || projectorPresent);
    const bool visionMissing = modelPresent && hasProjector && !projectorPresent;
    if (row.installed) {
        row.button = MakeSecondaryButton(row.panel, wxID_ANY, U8("\xE2\x9C\x93 Downloaded"), p);
        row.button->Disable();
    } else {
        row.button = new wxButton(row.panel, wxID_ANY, visionMissing ? "Get vision" : "Download", wxDefaultPosition,
                                  wxSize(-1, 32), wxBORDER_NONE);
        wxFont font = row.button->GetFont();
        font.SetPointSize(10);
        font.SetNumericWeight(600);
        row.button->SetFont(font);
        row.button->SetBackgroundColour(p.accent);
        row.button->SetForegroundColour(p.on_accent);
    }
    row.button->SetMinSize(wxSize(140, 32));
    // The index is captured, not the row's state, so the same handler serves Download, Get vision,
    // Cancel and Retry, and OnRowButton picks the action at click time.
    row.button->Bind(wxEVT_BUTTON, [this, index](wxCommandEvent&) { OnRowButton(index); });
    top->Add(row.button, 0, wxALIGN_CENTER_VERTICAL);
    rowSizer->Add(top, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 14);

    const std::string status = visionMissing ? "Model downloaded; vision component missing (" +
                                                   entry.projectorSizeText + "). Text chat works now."
                                             : entry.description;
    row.statusText = new wxStaticText(row.panel, wxID_ANY, U8(status), wxDefaultPosition, wxDefaultSize,
                                      wxST_ELLIPSIZE_END);
    row.statusText->SetForegroundColour(muted);
    rowSizer->Add(row.statusText, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 14);
    row.gauge = new wxGauge(row.panel, wxID_ANY, 100, wxDefaultPosition, wxSize(-1, 8), wxGA_HORIZONTAL);
    // A hidden gauge takes no room in the sizer, which is why showing or hiding it later is
    // followed by RelayoutRow.
    row.gauge->Hide();
    rowSizer->Add(row.gauge, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 8);
    rowSizer->AddSpacer(14);
    row.panel->SetSizer(rowSizer);
    listSizer->Add(row.panel, 0, wxEXPAND);
}

// The row's two flags decide: downloading cancels, installed does nothing, and otherwise a
// download starts. ClickRow comes here without passing through the button, so the installed test
// matters even though that button is disabled.
void ModelDownloaderDialog::OnRowButton(size_t index) {
    if (index >= m_rows.size()) return;
    if (m_rows[index].downloading)
        CancelDownload();
    else if (!m_rows[index].installed)
        StartDownload(index);
}

// m_ownedFolder, m_cancelFlag and m_downloadTag must already belong to this download, since they
// are read here and handed to the thread. Returns false if nothing was started; the caller then
// resets the active row and shows the error.
bool ModelDownloaderDialog::RunThread(const std::string& url, const std::string& path, int64_t size) {
    if (m_startThread) return m_startThread(url, path, size, m_downloadTag);
    // The catalogue's sizes are approximate: a tolerance, not an exact-size check.
    ModelDownloadJob job;
    job.url = url;
    job.destinationPath = path;
    job.expectedSize = size;
    job.sizeTolerance = CatalogueSizeTolerance(static_cast<uint64_t>(size));
    job.ownedFolder = m_ownedFolder;
    job.cancel = m_cancelFlag;
    // Once Run succeeds the dialog keeps no pointer to the thread and reaches it just through the
    // cancel flag and the alive token. If Run fails, the object still has to be deleted here, and
    // so does the empty folder made for it, because no thread will clean up.
    auto* thread = new DownloadThread(this, std::move(job), m_alive, m_downloadTag);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        RemoveFolderIfEmpty(m_ownedFolder);
        return false;
    }
    return true;
}

// m_activeRow is the lock that allows one download at a time. Past that test, folder, active row,
// flag and tag are set before the thread starts, because its events are judged by them.
void ModelDownloaderDialog::StartDownload(size_t index) {
    if (m_activeRow >= 0) {
        if (m_busyNotice)
            m_busyNotice();
        else
            CwMessageBox("Please wait for the current download to finish\nor cancel it before starting another.",
                         "Download in Progress", wxOK | wxICON_INFORMATION, this);
        return;
    }
    const DownloadableModel& entry = kDownloadableModels[index];
    // Happens for "Get vision" and for a Retry after the projector failed: the model file is kept
    // and the projector phase starts directly. StartProjectorDownload supplies its own flag and
    // tag, so they are not set in this branch.
    if (!entry.projectorFile.empty() && FileExists(ModelDownloadPath(entry)) &&
        !FileExists(ProjectorDownloadPath(entry))) {
        // Only the vision part is missing.
        m_ownedFolder = CreateFolderOf(ProjectorDownloadPath(entry));
        m_activeRow = static_cast<int>(index);
        SetRowDownloading(index);
        StartProjectorDownload(index);
        return;
    }
    m_ownedFolder = CreateFolderOf(ModelDownloadPath(entry));
    m_activeRow = static_cast<int>(index);
    // A new flag for each download. Setting the old one back to false would let a cancelled thread
    // that has not yet looked at it carry on.
    m_cancelFlag = std::make_shared<std::atomic<bool>>(false);
    m_projectorPhase = false;
    ++m_downloadTag;
    SetRowDownloading(index);
    if (!RunThread(ModelDownloadUrl(entry), ModelDownloadPath(entry), static_cast<int64_t>(entry.sizeBytes))) {
        m_cancelFlag.reset();
        m_activeRow = -1;
        SetRowError(index, "Failed to start download thread");
    }
}

// Expects m_activeRow to be index and the row to be in its downloading state already, as both
// callers arrange. The new tag shuts out late events of the model phase.
bool ModelDownloaderDialog::StartProjectorDownload(size_t index) {
    const DownloadableModel& entry = kDownloadableModels[index];
    m_projectorPhase = true;
    m_cancelFlag = std::make_shared<std::atomic<bool>>(false);
    ++m_downloadTag;
    ModelRowWidgets& row = m_rows[index];
    // Replaces the "Connecting..." or progress text left by the step before, and the gauge starts
    // again from zero for the second file.
    row.statusText->SetLabel(U8("Downloading vision component (" + entry.projectorSizeText + ")..."));
    row.gauge->SetValue(0);
    row.gauge->Show();
    RelayoutRow(index);
    if (!RunThread(ProjectorDownloadUrl(entry), ProjectorDownloadPath(entry),
                   static_cast<int64_t>(entry.projectorSizeBytes))) {
        m_cancelFlag.reset();
        m_projectorPhase = false;
        // Frees the dialog for another download. The row turns into an error with Retry, while a
        // model file fetched before stays on disk.
        m_activeRow = -1;
        SetRowError(index, "vision component could not start. The model works for text; Retry fetches only the "
                           "vision part.");
        return false;
    }
    return true;
}

// Signals the thread and does not wait for it: the flag is set, the dialog lets go of its
// reference, and the thread stops in its own time with the reference it holds. Clearing
// m_activeRow at once lets another download start immediately.
void ModelDownloaderDialog::CancelDownload() {
    if (m_activeRow < 0) return;
    if (m_cancelFlag) m_cancelFlag->store(true);
    m_cancelFlag.reset();
    const size_t index = static_cast<size_t>(m_activeRow);
    m_activeRow = -1;
    // The tag stays: late events of the cancelled thread fail the active-row test.
    ModelRowWidgets& row = m_rows[index];
    row.downloading = false;
    row.gauge->Hide();
    row.statusText->SetLabel(U8(kDownloadableModels[index].description));
    row.statusText->SetForegroundColour(m_theme ? m_theme->text_muted : wxColour(128, 128, 128));
    const ThemeData& p = Palette();
    StyleRowButton(row.button, "Download", p.accent, p.on_accent, true);
    RelayoutRow(index);
}

// Label, colours and enabled state change together here so that a button cannot show one state's
// text in another state's colours.
void ModelDownloaderDialog::StyleRowButton(wxButton* button, const wxString& label, const wxColour& bg,
                                           const wxColour& fg, bool enabled) {
    button->SetLabel(label);
    button->SetBackgroundColour(bg);
    button->SetForegroundColour(fg);
    button->Enable(enabled);
    button->Refresh();
}

// The panel is laid out first, then the list around it. FitInside renews the scroll range, since a
// shown or hidden gauge changes the row's height.
void ModelDownloaderDialog::RelayoutRow(size_t index) {
    if (m_rows[index].panel) m_rows[index].panel->Layout();
    if (m_list) {
        m_list->Layout();
        m_list->FitInside();
    }
}

// Changes the row's look and its downloading flag but starts nothing. The flag has to go with the
// "Cancel" label, because OnRowButton reads the flag and not the label.
void ModelDownloaderDialog::SetRowDownloading(size_t index) {
    const ThemeData& p = Palette();
    ModelRowWidgets& row = m_rows[index];
    row.downloading = true;
    row.gauge->SetValue(0);
    row.gauge->Show();
    row.statusText->SetLabel("Connecting...");
    row.statusText->SetForegroundColour(p.text_muted);
    StyleRowButton(row.button, "Cancel", p.danger, p.on_danger, true);
    RelayoutRow(index);
}

void ModelDownloaderDialog::SetRowDone(size_t index) {
    const ThemeData& p = Palette();
    ModelRowWidgets& row = m_rows[index];
    row.downloading = false;
    // Makes OnRowButton ignore further clicks on this row.
    row.installed = true;
    row.gauge->Hide();
    row.statusText->SetLabel(U8("\xE2\x9C\x93 Downloaded successfully"));
    row.statusText->SetForegroundColour(m_theme ? m_theme->assistant_accent : wxColour(80, 180, 80));
    StyleRowButton(row.button, U8("\xE2\x9C\x93 Downloaded"), p.surface, p.text_muted, false);
    RelayoutRow(index);
}

// installed is left alone, so for a row that was not installed the Retry button leads back into
// StartDownload, which looks at the disk again to choose between model and projector.
void ModelDownloaderDialog::SetRowError(size_t index, const std::string& message) {
    const ThemeData& p = Palette();
    ModelRowWidgets& row = m_rows[index];
    row.downloading = false;
    row.gauge->Hide();
    row.statusText->SetLabel(U8("Error: " + message));
    row.statusText->SetForegroundColour(wxColour(200, 60, 60));
    StyleRowButton(row.button, "Retry", p.accent, p.on_accent, true);
    RelayoutRow(index);
}

// Both tests are needed. Cancelling download 3 leaves the tag at 3, and the missing active row
// drops its late events; once download 4 runs there is an active row again, and 3 != 4 drops them.
bool ModelDownloaderDialog::AcceptsEvent(const wxCommandEvent& event) const {
    return m_activeRow >= 0 && event.GetInt() == m_downloadTag;
}

void ModelDownloaderDialog::OnDownloadProgress(wxCommandEvent& event) {
    if (!AcceptsEvent(event)) return;
    ModelRowWidgets& row = m_rows[static_cast<size_t>(m_activeRow)];
    const long percent = event.GetExtraLong();
    // The gauge's range is 0 to 100, so the percentage is clamped for it; the text below shows the
    // number as received.
    row.gauge->SetValue(static_cast<int>(std::clamp(percent, 0L, 100L)));
    const std::string text = WxStringToUtf8(event.GetString());
    // The event text is "received|total": "512|2048" with 25 percent shows "512 B / 2.0 KB
    // (25%)". Without a bar, substr takes the whole text as received and the total is 0, which
    // leads to the plain "downloaded" form.
    const size_t bar = text.find('|');
    const int64_t received = ParseCount(text.substr(0, bar));
    const int64_t total = bar == std::string::npos ? 0 : ParseCount(text.substr(bar + 1));
    std::string status;
    if (total < 1) {
        status = FormatDownloadSize(received) + " downloaded";
    } else {
        status = FormatDownloadSize(received) + " / " + FormatDownloadSize(total) + "  (" + std::to_string(percent) +
                 "%)";
    }
    row.statusText->SetLabel(U8(status));
}

void ModelDownloaderDialog::OnDownloadDone(wxCommandEvent& event) {
    if (!AcceptsEvent(event)) return;
    const size_t index = static_cast<size_t>(m_activeRow);
    const DownloadableModel& entry = kDownloadableModels[index];
    // A finished model file is half the work when the entry has a projector. m_anyDownloaded is
    // set already here, so the opener hears of the model even if the projector then fails or is
    // cancelled.
    if (!m_projectorPhase && !entry.projectorFile.empty()) {
        // The projector always follows, replacing one already on disk.
        m_anyDownloaded = true;
        m_ownedFolder.clear(); // it holds the model now
        StartProjectorDownload(index);
        return;
    }
    // Reached after the last file of the entry. The active row is released before the row is
    // redrawn as done.
    m_projectorPhase = false;
    m_activeRow = -1;
    m_cancelFlag.reset();
    m_anyDownloaded = true;
    SetRowDone(index);
    if (m_firstRun) {
        // Filled in first-run mode alone, and not before the projector is there too. The one-shot
        // timer leaves the success text visible for a second before OnCloseTimer ends the dialog.
        m_downloadedModelPath = ModelDownloadPath(entry);
        m_closeTimer.StartOnce(1000);
    }
}

// The row index is saved before m_activeRow is cleared. Afterwards the dialog is idle again, so
// Retry or another row can start at once.
void ModelDownloaderDialog::OnDownloadFailed(wxCommandEvent& event) {
    if (!AcceptsEvent(event)) return;
    const size_t index = static_cast<size_t>(m_activeRow);
    m_activeRow = -1;
    m_cancelFlag.reset();
    SetRowError(index, WxStringToUtf8(event.GetString()));
}

// EndModal is valid just inside a modal loop; a dialog shown modelessly is closed through OnClose
// instead.
void ModelDownloaderDialog::OnCloseTimer(wxTimerEvent&) {
    if (IsModal())
        EndModal(wxID_OK);
    else
        Close(false);
}

void ModelDownloaderDialog::OnClose(wxCloseEvent& event) {
    ClearAliveToken(m_alive);
    if (m_cancelFlag) m_cancelFlag->store(true);
    // Lets wxDialog's own close handling run; without Skip the window would stay open.
    event.Skip();
}
