// The modal list of projects from which the user picks the open conversation's project; it
// can also create and delete a project and open a project's folder without leaving the list.
// It knows nothing of conversations: the project controller fills it and reads the project at
// the selected index when it ends with OK. GUI thread only.
#pragma once

#include "app/themes.h"
#include "projects/project_manager.h"

#include <wx/dialog.h>

#include <functional>
#include <vector>

class wxButton;
class wxContextMenuEvent;
class wxKeyEvent;
class wxListBox;
class wxMenu;
class wxMouseEvent;
class wxStaticText;

class ProjectAttachDialog : public wxDialog {
public:
    // Asks for a project over parent and fills the record; true when one was created.
    using CreateAction = std::function<bool(wxWindow* parent, ProjectInfo& out)>;
    // Confirms and deletes, reporting by itself.
    using DeleteAction = std::function<void(const ProjectInfo& project)>;

    ProjectAttachDialog(wxWindow* parent, const ThemeData& theme, std::vector<ProjectInfo> projects,
                        CreateAction create, DeleteAction remove);
    ~ProjectAttachDialog() override;

    // The selected row when it is a valid index into GetProjects(), else -1.
    int GetSelectedIndex() const;
    // The list as it is now (New... and a delete reload it).
    const std::vector<ProjectInfo>& GetProjects() const { return m_projects; }

    // The handlers, public so that tests drive the dialog as its events would.
    void RefillList();
    void SelectProject(const ProjectInfo& project);
    void UpdateButtons();
    void OnNew();
    void OnDeleteProject();
    void OnOpenProjectFolder();
    // A context menu at a list position (wxDefaultPosition: from the keyboard).
    void OnListContextMenu(const wxPoint& listPosition);
    void OnListDoubleClick();
    void OnListMotion(const wxPoint& listPosition);
    // Runs instead of PopupMenu when set (tests pick an item there).
    std::function<void(wxMenu& menu)> popupMenuForTesting;

    wxListBox* List() const { return m_list; }
    wxStaticText* EmptyText() const { return m_emptyText; }
    wxButton* SelectButton() const { return m_selectButton; }
    wxButton* NewButton() const { return m_newButton; }
    int HoverIndex() const { return m_hoverIndex; }

    static constexpr int kIdOpenFolder = wxID_HIGHEST + 310;
    static constexpr int kIdDeleteProject = wxID_HIGHEST + 311;

private:
    void BuildLayout();
    void OnCharHook(wxKeyEvent& event);
    void ReloadProjects();

    ThemeData m_theme;
    std::vector<ProjectInfo> m_projects;
    CreateAction m_create;
    DeleteAction m_delete;
    wxListBox* m_list = nullptr;
    wxStaticText* m_emptyText = nullptr;
    wxButton* m_selectButton = nullptr;
    wxButton* m_newButton = nullptr;
    int m_hoverIndex = -1;
};
