/*
 * Lets the user pick, create or delete a project for the current chat in a modal dialog.
 * m_projects and the list box run in parallel: row i shows m_projects[i], and handlers turn the
 * selection into a project through that index. Creating and deleting are left to the callbacks
 * passed in; afterwards the list is read again from ProjectManager, a row is selected and the
 * buttons are brought up to date. The choice is the row still selected when the dialog ends with
 * wxID_OK.
 */
#include "ui/projects/project_attach_dialog.h"

#include "platform/browser.h"
#include "ui/widgets/theme_helpers.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>

namespace {

constexpr int kBorder = 12;

} // namespace

// The project list and callbacks are taken by value and moved into members. BuildLayout runs last
// because it fills the list from m_projects and enables New... according to m_create.
ProjectAttachDialog::ProjectAttachDialog(wxWindow* parent, const ThemeData& theme,
                                         std::vector<ProjectInfo> projects, CreateAction create,
                                         DeleteAction remove)
    : wxDialog(parent, wxID_ANY, "Attach / Manage Project", wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxRESIZE_BORDER),
      m_theme(theme), m_projects(std::move(projects)), m_create(std::move(create)),
      m_delete(std::move(remove)) {
    BuildLayout();
}

ProjectAttachDialog::~ProjectAttachDialog() = default;

void ProjectAttachDialog::BuildLayout() {
    SetBackgroundColour(m_theme.surface);
    wxFont font = GetFont();
    font.SetPointSize(11);
    SetFont(font);

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    auto* heading =
        new wxStaticText(this, wxID_ANY, "Select a project for the current chat, or create a new one:");
    heading->SetForegroundColour(m_theme.text);
    sizer->Add(heading, 0, wxLEFT | wxRIGHT | wxTOP, kBorder);
    auto* hint = new wxStaticText(
        this, wxID_ANY, "An attached project shares its Workflows, Documents, and context with this chat.");
    hint->SetForegroundColour(m_theme.text_muted);
    wxFont small = font;
    small.SetPointSize(10);
    hint->SetFont(small);
    sizer->Add(hint, 0, wxALL, kBorder);

    m_list = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxSize(320, 140), 0, nullptr, wxLB_SINGLE);
    m_list->SetBackgroundColour(m_theme.input_bg);
    m_list->SetForegroundColour(m_theme.text);
    sizer->Add(m_list, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    // Shares the list's place in the sizer with the same proportion. RefillList shows exactly one
    // of the two, and a sizer gives hidden windows no space.
    m_emptyText =
        new wxStaticText(this, wxID_ANY,
                         "No projects yet.\n\nA project is a folder of Workflows, Documents, and context "
                         "that any chat can attach to and build on over time.\n\nClick New... to create "
                         "your first one.");
    m_emptyText->SetForegroundColour(m_theme.text_muted);
    m_emptyText->Wrap(420);
    sizer->Add(m_emptyText, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    auto* divider = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxSize(-1, 1));
    divider->SetBackgroundColour(m_theme.divider);
    sizer->Add(divider, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->AddStretchSpacer();
    m_newButton = MakeAccentButton(this, wxID_ANY, "New...", m_theme);
    m_newButton->SetMinSize(wxSize(96, 32));
    buttons->Add(m_newButton, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, kBorder);
    m_selectButton = MakeAccentButton(this, wxID_OK, "Select", m_theme);
    m_selectButton->SetMinSize(wxSize(96, 32));
    buttons->Add(m_selectButton, 0, wxRIGHT | wxALIGN_CENTER_VERTICAL, kBorder);
    buttons->Add(MakeSecondaryButton(this, wxID_CANCEL, "Cancel", m_theme), 0, wxALIGN_CENTER_VERTICAL);
    sizer->Add(buttons, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, kBorder);

    SetSizerAndFit(sizer);
    SetMinSize(wxSize(460, 320));
    wxSize size = GetSize();
    // IncTo only enlarges: a fitted size of 500x300 becomes 500x320, so a wide layout is not cut
    // down to the minimum.
    size.IncTo(wxSize(460, 320));
    SetSize(size);
    CentreOnParent(wxBOTH);
    // Any theme not named "light" gets the dark title bar.
    ApplyDarkTitleBar(this, m_theme.name != "light");
    m_selectButton->SetDefault();
    SetAffirmativeId(wxID_OK);
    SetEscapeId(wxID_CANCEL);

    Bind(wxEVT_CHAR_HOOK, &ProjectAttachDialog::OnCharHook, this);
    // A menu opened from the keyboard carries wxDefaultPosition instead of a point. It is passed
    // on unconverted, since ScreenToClient would turn it into ordinary coordinates and
    // OnListContextMenu could no longer recognise it.
    m_list->Bind(wxEVT_CONTEXT_MENU, [this](wxContextMenuEvent& e) {
        const wxPoint at = e.GetPosition();
        OnListContextMenu(at == wxDefaultPosition ? at : m_list->ScreenToClient(at));
    });
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnDeleteProject(); }, kIdDeleteProject);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { OnOpenProjectFolder(); }, kIdOpenFolder);
    m_newButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnNew(); });
    m_list->Bind(wxEVT_LISTBOX, [this](wxCommandEvent&) { UpdateButtons(); });
    m_list->Bind(wxEVT_LISTBOX_DCLICK, [this](wxCommandEvent&) { OnListDoubleClick(); });
    m_list->Bind(wxEVT_MOTION, [this](wxMouseEvent& e) {
        OnListMotion(e.GetPosition());
        // Skip lets the list box go on with its own mouse handling.
        e.Skip();
    });

    // Both calls use the list, the empty text and the buttons, so they must follow the creation of
    // all of these.
    RefillList();
    UpdateButtons();
}

// Gives an index that is valid in m_projects, or -1 for no selection, so callers need only test
// the sign.
int ProjectAttachDialog::GetSelectedIndex() const {
    const int sel = m_list ? m_list->GetSelection() : wxNOT_FOUND;
    return sel >= 0 && sel < static_cast<int>(m_projects.size()) ? sel : -1;
}

// Rebuilds the rows in m_projects order, which keeps row and index equal. The first project
// becomes selected, but the buttons are not touched: SetSelection sends no wxEVT_LISTBOX, so
// callers run UpdateButtons themselves.
void ProjectAttachDialog::RefillList() {
    m_list->Clear();
    for (const ProjectInfo& p : m_projects)
        m_list->Append(wxString::FromUTF8(p.name));
    if (!m_projects.empty())
        m_list->SetSelection(0);
    m_list->Show(!m_projects.empty());
    m_emptyText->Show(m_projects.empty());
    Layout();
    // The row under the pointer may now be another project, so the remembered row and its tooltip
    // are dropped.
    m_hoverIndex = -1;
    m_list->UnsetToolTip();
}

// Looks for the id first, and for the root path when the id is empty or matches nothing. If
// neither is found, the selection stays as it was, which after a reload is the first row.
void ProjectAttachDialog::SelectProject(const ProjectInfo& project) {
    for (size_t i = 0; i < m_projects.size(); ++i) {
        const bool sameId = !project.id.empty() && m_projects[i].id == project.id;
        const bool sameRoot =
            project.id.empty() && !project.root_path.empty() && m_projects[i].root_path == project.root_path;
        if (sameId || sameRoot) {
            m_list->SetSelection(static_cast<int>(i));
            return;
        }
    }
    // No id match: the root alone decides.
    if (!project.root_path.empty())
        for (size_t i = 0; i < m_projects.size(); ++i)
            if (m_projects[i].root_path == project.root_path) {
                m_list->SetSelection(static_cast<int>(i));
                return;
            }
}

void ProjectAttachDialog::UpdateButtons() {
    m_selectButton->Enable(GetSelectedIndex() >= 0);
    m_newButton->Enable(static_cast<bool>(m_create));
}

void ProjectAttachDialog::ReloadProjects() {
    m_projects = ProjectManager::ListProjects();
    RefillList();
}

// A false result from the callback leaves list and selection alone. On success the reload must
// come before SelectProject, because the new project is not in the old m_projects.
void ProjectAttachDialog::OnNew() {
    if (!m_create)
        return;
    ProjectInfo created;
    if (!m_create(this, created))
        return;
    ReloadProjects();
    SelectProject(created);
    UpdateButtons();
}

void ProjectAttachDialog::OnDeleteProject() {
    const int i = GetSelectedIndex();
    if (i < 0)
        return;
    // A copy, because ReloadProjects replaces the vector that a reference would point into.
    const ProjectInfo project = m_projects[static_cast<size_t>(i)];
    if (m_delete)
        m_delete(project);
    ReloadProjects();
    // Keeps the selection at the same place, clamped to the last row. Deleting index 2 of three
    // projects leaves two, and min(2, 1) selects index 1. If the project is still listed after the
    // callback, the same index is selected again.
    if (!m_projects.empty())
        m_list->SetSelection(std::min(i, static_cast<int>(m_projects.size()) - 1));
    UpdateButtons();
}

void ProjectAttachDialog::OnOpenProjectFolder() {
    const int i = GetSelectedIndex();
    if (i < 0)
        return;
    const std::string& root = m_projects[static_cast<size_t>(i)].root_path;
    std::string error;
    if (!root.empty())
        cw_platform::OpenPathWithDefaultApp(root, error); // a failure is not reported
}

void ProjectAttachDialog::OnListContextMenu(const wxPoint& listPosition) {
    if (m_projects.empty())
        return;
    // With a real point, the row under it is selected first, so the menu acts on what was clicked;
    // a click below the rows opens no menu. Without a point, the current selection is used.
    if (listPosition != wxDefaultPosition) {
        const int row = m_list->HitTest(listPosition);
        if (row == wxNOT_FOUND)
            return;
        m_list->SetSelection(row);
        UpdateButtons();
    }
    if (GetSelectedIndex() < 0)
        return;
    wxMenu menu;
    menu.Append(kIdOpenFolder, "Open folder in file manager");
    menu.AppendSeparator();
    // The chosen items arrive at the wxEVT_MENU handlers bound in BuildLayout. The Del key itself
    // is handled in OnCharHook, as this menu exists only while it is open.
    menu.Append(kIdDeleteProject, "Delete project\tDel");
    if (popupMenuForTesting)
        popupMenuForTesting(menu);
    else
        PopupMenu(&menu);
}

// Sees keys before the focused control does, so Delete works wherever the focus is in the dialog.
// Returning without Skip consumes the key; others, and Delete with nothing selected, pass on.
void ProjectAttachDialog::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    if ((key == WXK_DELETE || key == WXK_NUMPAD_DELETE) && GetSelectedIndex() >= 0) {
        OnDeleteProject();
        return;
    }
    event.Skip();
}

void ProjectAttachDialog::OnListDoubleClick() {
    if (!m_selectButton || !m_selectButton->IsEnabled())
        return;
    // EndModal may be called only while a modal loop runs; otherwise just the return code is set.
    if (IsModal())
        EndModal(wxID_OK);
    else
        SetReturnCode(wxID_OK);
}

void ProjectAttachDialog::OnListMotion(const wxPoint& listPosition) {
    const int row = m_list->HitTest(listPosition);
    // Motion events come in quick succession, so the tooltip changes only when the row does. Off
    // the rows, HitTest gives wxNOT_FOUND, which is -1 and equals the reset value of m_hoverIndex.
    if (row == m_hoverIndex)
        return;
    m_hoverIndex = row;
    if (row >= 0 && row < static_cast<int>(m_projects.size()) &&
        !m_projects[static_cast<size_t>(row)].root_path.empty())
        m_list->SetToolTip(wxString::FromUTF8(m_projects[static_cast<size_t>(row)].root_path));
    else
        m_list->UnsetToolTip();
}
