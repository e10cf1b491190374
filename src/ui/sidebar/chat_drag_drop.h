// Dragging conversation rows onto project headers of the sidebar: the data object in the
// chat paths format and the list's drop target, which finds the header under the pointer.
// Files dragged from elsewhere onto the list go to the window like any dropped file.
// GUI thread only.
#pragma once

#include <wx/dataobj.h>
#include <wx/dnd.h>

#include <string>
#include <vector>

class ConversationSidebar;
class SidebarListCanvas;

// The one format object of the process ("application/x-coralwing-chats").
const wxDataFormat& ChatPathsFormat();

class ChatPathsDataObject : public wxCustomDataObject {
public:
    ChatPathsDataObject();
    std::vector<std::string> GetPaths() const;
};

class HeaderDropTarget : public wxDropTarget {
public:
    HeaderDropTarget(ConversationSidebar* sidebar, SidebarListCanvas* list);
    ~HeaderDropTarget() override;

    wxDragResult OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) override;
    wxDragResult OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) override;
    void OnLeave() override;
    wxDragResult OnData(wxCoord x, wxCoord y, wxDragResult suggested) override;

    // OnData once the data is fetched: hands the paths to the header at (x, y).
    wxDragResult Deliver(wxCoord x, wxCoord y, wxDragResult suggested);
    ChatPathsDataObject& Data() { return *m_data; }
    // The target takes dragged files as well as chat rows.
    bool AcceptsFiles() const;
    // The group key of the header under the pointer ("" over anything else).
    const std::string& GroupKey() const { return m_groupKey; }

private:
    std::string HeaderAt(wxCoord x, wxCoord y) const;
    void Track(const std::string& key);
    // The drag under way carries files (not chat rows).
    bool DraggingFiles();

    ConversationSidebar* m_sidebar;
    SidebarListCanvas* m_list;
    ChatPathsDataObject* m_data; // owned by the target's composite
    wxFileDataObject* m_files;   // owned by the target's composite
    std::string m_groupKey;
};
