// ModelManagerDialog: the modal "Manage Models" window. Lists the GGUF models of the models
// folder with their sizes and the loaded one marked; deletes a model after confirmation,
// ejects the loaded one when the opener gives an eject callback, opens the models folder in
// the file manager, and downloads a model from a pasted link (checked on a probe thread,
// confirmed with its size and the free space, then fetched by one DownloadThread).
//
// GUI thread only. Workers reach the dialog only through PostEventIfAlive with m_alive,
// which the destructor clears first; a running download is cancelled through its flag.
#pragma once

#include "app/post_event.h"
#include "app/themes.h"
#include "models/model_download.h"

#include <wx/dialog.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class wxButton;
class wxCloseEvent;
class wxContextMenuEvent;
class wxGauge;
class wxKeyEvent;
class wxListCtrl;
class wxMouseEvent;
class wxPanel;
class wxSizeEvent;
class wxStaticText;
class wxTextCtrl;

class ModelManagerDialog : public wxDialog {
public:
    enum class LinkState { Idle = 0, Checking = 1, Downloading = 2 };

    enum {
        kIdDeleteModel = 6200,
        kIdRefresh = 6202,
        kIdOpenFolder = 6204,
        kIdDownload = 6206,
        kIdEject = 6208,
        kIdClose = 5001,
    };

    // What the dialog asks of the desktop; tests replace them.
    struct Services {
        // A message box; returns wxYES, wxNO or wxOK.
        std::function<int(const wxString& message, const wxString& title, long style)> ask;
        // Free bytes on the drive of a folder; false when that cannot be asked.
        std::function<bool(const std::string& folder, uint64_t& bytes)> freeSpace;
        // Starts the link probe thread (StartModelLinkProbe); false when it could not start.
        std::function<bool(wxEvtHandler* target, WeakAliveToken alive, std::string url, int generation)>
            startProbe;
    };

    // theme may be null (the dark palette is used, without a theme pass). ejectModel may be
    // empty: then the dialog has no Eject button.
    ModelManagerDialog(wxWindow* parent, const ThemeData* theme, std::string loadedModelPath,
                       std::string selectedModel, std::function<bool(std::string& error)> ejectModel);
    ~ModelManagerDialog() override;

    void RefreshList();
    // Selects, focuses and shows the first row whose path equals path.
    void SelectModelPath(const std::string& path);
    void CancelDownload();
    // Asks before a close would cancel a running download; true when the dialog may close.
    bool ConfirmCloseDuringDownload();

    Services& GetServices() { return m_services; }
    LinkState GetLinkState() const { return m_linkState; }
    const std::vector<std::string>& ListedPaths() const { return m_paths; }
    wxListCtrl* GetList() const { return m_list; }
    wxButton* GetEjectButton() const { return m_ejectButton; }
    wxButton* GetDownloadButton() const { return m_downloadButton; }
    wxTextCtrl* GetLinkField() const { return m_linkField; }
    wxGauge* GetProgressGauge() const { return m_progressGauge; }
    wxStaticText* GetStatusText() const { return m_statusText; }
    wxStaticText* GetNoteText() const { return m_noteText; }
    // The note line's text before wrapping, and whether it shows as an error.
    const std::string& NoteValue() const { return m_noteValue; }
    bool NoteIsError() const { return m_noteIsError; }
    const std::string& StatusValue() const { return m_statusValue; }

private:
    void BuildLayout();
    void FitListColumns();
    void SetLinkState(LinkState state);
    void SetNote(const std::string& text, bool error);
    void SetStatus(const std::string& text);
    const ThemeData& Palette() const { return m_palette; }

    void OnRefresh(wxCommandEvent& event);
    void OnEject(wxCommandEvent& event);
    void OnOpenFolder(wxCommandEvent& event);
    void OnCloseButton(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnCharHook(wxKeyEvent& event);
    void OnListContextMenu(wxContextMenuEvent& event);
    void OnListSize(wxSizeEvent& event);
    void OnListMotion(wxMouseEvent& event);
    void OnDeleteModel(wxCommandEvent& event);
    void OnDownloadClicked(wxCommandEvent& event);
    void OnLinkProbed(wxThreadEvent& event);
    void OnDownloadProgress(wxCommandEvent& event);
    void OnDownloadDone(wxCommandEvent& event);
    void OnDownloadFailed(wxCommandEvent& event);

    wxListCtrl* m_list = nullptr;
    wxButton* m_refreshButton = nullptr;
    wxButton* m_ejectButton = nullptr;
    wxStaticText* m_statusText = nullptr;
    int m_hoverRow = -1;
    wxTextCtrl* m_linkField = nullptr;
    wxButton* m_downloadButton = nullptr;
    wxGauge* m_progressGauge = nullptr;
    wxStaticText* m_noteText = nullptr;
    LinkState m_linkState = LinkState::Idle;
    AliveToken m_alive;
    DownloadCancelFlag m_cancelFlag;
    int m_probeGeneration = 0;
    int m_downloadTag = 0;
    std::string m_pendingFileName;
    std::string m_destinationPath;
    std::string m_createdFolder;
    const ThemeData* m_theme;
    std::string m_loadedModelPath;
    std::string m_selectedModel;
    std::function<bool(std::string& error)> m_ejectModel;
    std::vector<std::string> m_paths;

    ThemeData m_palette; // the opener's theme, or the dark palette
    Services m_services;
    wxPanel* m_contentPanel = nullptr;
    wxButton* m_openFolderButton = nullptr;
    wxButton* m_closeButton = nullptr;
    std::string m_noteValue;
    bool m_noteIsError = false;
    std::string m_statusValue;

    wxDECLARE_EVENT_TABLE();
};
