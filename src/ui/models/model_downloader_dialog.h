// ModelDownloaderDialog: the modal list of the built-in catalogue's models, one row each,
// whose button downloads the model file and then, for a vision model, its projector, one
// download at a time. In first-run mode ("Welcome to Coralwing") the recommended entries
// come first and a finished download ends the dialog with wxID_OK a second later, handing
// back the model's path; otherwise the opener learns only whether anything was downloaded.
//
// GUI thread only. The running DownloadThread shares the cancel flag and a weak copy of
// m_alive; its events carry the tag it was started with, and events of a thread the dialog
// gave up (cancelled, or followed by the projector phase) are dropped.
#pragma once

#include "app/post_event.h"
#include "app/themes.h"
#include "models/model_catalogue.h"
#include "models/model_download.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxButton;
class wxCloseEvent;
class wxGauge;
class wxPanel;
class wxScrolledWindow;
class wxSizer;
class wxStaticText;

// Where a catalogue entry's files go and come from. Without a models-folder override a
// model gets a folder of its own named after its file; its projector sits beside it.
std::string ModelFileStem(const DownloadableModel& entry);
std::string ModelDownloadPath(const DownloadableModel& entry);
std::string ProjectorDownloadPath(const DownloadableModel& entry); // "" without a projector
std::string ModelDownloadUrl(const DownloadableModel& entry);
std::string ProjectorDownloadUrl(const DownloadableModel& entry); // "" without a projector
// "1023 B", "1.5 KB", "5.0 GB"; "?" for a negative count.
std::string FormatDownloadSize(int64_t bytes);

class ModelDownloaderDialog : public wxDialog {
public:
    struct ModelRowWidgets {
        wxPanel* panel = nullptr;
        wxStaticText* titleText = nullptr;
        wxStaticText* sizeLabel = nullptr;
        wxStaticText* statusText = nullptr;
        wxGauge* gauge = nullptr;
        wxButton* button = nullptr;
        bool installed = false;
        bool downloading = false;
    };

    // theme may be null: the dark palette is used.
    ModelDownloaderDialog(wxWindow* parent, const ThemeData* theme, bool firstRun);
    ~ModelDownloaderDialog() override;

    bool AnyDownloaded() const { return m_anyDownloaded; }
    const std::string& DownloadedModelPath() const { return m_downloadedModelPath; }

    // For tests: the rows by catalogue index, the display order and the running download.
    const std::vector<ModelRowWidgets>& Rows() const { return m_rows; }
    const std::vector<size_t>& RowOrder() const { return m_rowOrder; }
    int ActiveRow() const { return m_activeRow; }
    int DownloadTag() const { return m_downloadTag; }
    bool ProjectorPhase() const { return m_projectorPhase; }
    // The row button's action (download, cancel or nothing).
    void ClickRow(size_t index) { OnRowButton(index); }
    // Replaces the "Download in Progress" message box.
    void SetBusyNoticeForTesting(std::function<void()> notice) { m_busyNotice = std::move(notice); }
    // Replaces the start of a DownloadThread: false when it "cannot run".
    void SetStartThreadForTesting(
        std::function<bool(const std::string& url, const std::string& path, int64_t size, int tag)> start) {
        m_startThread = std::move(start);
    }

private:
    void BuildLayout();
    void BuildModelRow(wxSizer* listSizer, size_t index, const DownloadableModel& entry);
    void OnRowButton(size_t index);
    void StartDownload(size_t index);
    bool StartProjectorDownload(size_t index);
    bool RunThread(const std::string& url, const std::string& path, int64_t size);
    void CancelDownload();
    void SetRowDownloading(size_t index);
    void SetRowDone(size_t index);
    void SetRowError(size_t index, const std::string& message);
    void StyleRowButton(wxButton* button, const wxString& label, const wxColour& bg, const wxColour& fg,
                        bool enabled);
    void RelayoutRow(size_t index);
    bool AcceptsEvent(const wxCommandEvent& event) const;
    void OnDownloadProgress(wxCommandEvent& event);
    void OnDownloadDone(wxCommandEvent& event);
    void OnDownloadFailed(wxCommandEvent& event);
    void OnCloseTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    const ThemeData& Palette() const { return m_theme ? *m_theme : m_dark; }

    const ThemeData* m_theme;
    ThemeData m_dark;
    wxScrolledWindow* m_list = nullptr;
    std::vector<ModelRowWidgets> m_rows;
    DownloadCancelFlag m_cancelFlag;
    AliveToken m_alive;
    int m_activeRow = -1;
    bool m_anyDownloaded = false;
    int m_downloadTag = 0;
    bool m_projectorPhase = false;
    bool m_firstRun = false;
    std::string m_downloadedModelPath;
    std::string m_ownedFolder; // the folder made for the running download; "" when it was there
    wxTimer m_closeTimer;
    std::vector<size_t> m_rowOrder;
    std::function<void()> m_busyNotice;
    std::function<bool(const std::string&, const std::string&, int64_t, int)> m_startThread;
};
