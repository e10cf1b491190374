/*
 * Lets chat rows be dropped on the sidebar's project headers, and files anywhere on its list.
 * While a drag moves, the target finds the header under the pointer and keeps one highlight in
 * step through Track; on a drop it fetches the data and hands the sidebar either file names or
 * chat paths with the header's key.
 */
#include "ui/sidebar/chat_drag_drop.h"

#include "sidebar/chat_drag_payload.h"
#include "ui/sidebar/conversation_sidebar.h"

// Built on the first call, not during static initialisation, and shared from then on.
const wxDataFormat& ChatPathsFormat() {
    static const wxDataFormat format(kChatPathsFormatId);
    return format;
}

ChatPathsDataObject::ChatPathsDataObject() : wxCustomDataObject(ChatPathsFormat()) {}

std::vector<std::string> ChatPathsDataObject::GetPaths() const {
    // The payload is passed with its size, so its end doesn't depend on a terminating zero.
    return ParseChatPathsPayload(static_cast<const char*>(GetData()), GetSize());
}

HeaderDropTarget::HeaderDropTarget(ConversationSidebar* sidebar, SidebarListCanvas* list)
    : wxDropTarget(new wxDataObjectComposite), m_sidebar(sidebar), m_list(list) {
    // The drop target owns the composite and the composite owns both parts, so the raw pointers
    // kept here must not be deleted. Chat paths are added as the preferred format.
    auto* composite = static_cast<wxDataObjectComposite*>(GetDataObject());
    m_data = new ChatPathsDataObject;
    m_files = new wxFileDataObject;
    composite->Add(m_data, true);
    composite->Add(m_files);
}

bool HeaderDropTarget::AcceptsFiles() const {
    return GetDataObject()->IsSupported(wxDataFormat(wxDF_FILENAME), wxDataObject::Set);
}

bool HeaderDropTarget::DraggingFiles() {
    // The matching format is known only inside a drag the system delivers.
    return m_dragContext && GetMatchingPair() == wxDataFormat(wxDF_FILENAME);
}

HeaderDropTarget::~HeaderDropTarget() = default;

std::string HeaderDropTarget::HeaderAt(wxCoord x, wxCoord y) const {
    // Pointer positions are relative to the visible area, the hit test to the whole list: scrolled
    // down by 200 pixels, y = 30 is looked up at 230.
    const SidebarListCanvas::Hit hit = m_list->HitTest(m_list->CalcUnscrolledPosition(wxPoint(x, y)));
    return hit.part == SidebarListCanvas::Part::ProjectHeader && hit.item ? hit.item->key : std::string();
}

void HeaderDropTarget::Track(const std::string& key) {
    // Drag events repeat while the pointer stays on one header; returning here avoids redoing the
    // highlight. Going from "a" to "b" turns a off, then b on, so at most one is lit.
    if (key == m_groupKey)
        return;
    if (!m_groupKey.empty())
        m_sidebar->SetHeaderDropHighlight(m_groupKey, false);
    m_groupKey = key;
    if (!m_groupKey.empty())
        m_sidebar->SetHeaderDropHighlight(m_groupKey, true);
}

wxDragResult HeaderDropTarget::OnEnter(wxCoord x, wxCoord y, wxDragResult suggested) {
    return OnDragOver(x, y, suggested);
}

wxDragResult HeaderDropTarget::OnDragOver(wxCoord x, wxCoord y, wxDragResult suggested) {
    if (DraggingFiles()) {
        // Files belong to no project header, so any highlight is dropped and a copy is offered
        // across the whole list.
        Track("");
        return suggested == wxDragNone ? wxDragNone : wxDragCopy;
    }
    Track(HeaderAt(x, y));
    if (suggested == wxDragNone || m_groupKey.empty())
        return wxDragNone;
    return wxDragMove;
}

void HeaderDropTarget::OnLeave() {
    Track("");
}

wxDragResult HeaderDropTarget::OnData(wxCoord x, wxCoord y, wxDragResult suggested) {
    Track("");
    // GetData fills the composite's parts, so it has to succeed before m_files or m_data is read.
    if (!GetData()) // the data object takes only chat paths and files
        return wxDragNone;
    if (static_cast<wxDataObjectComposite*>(GetDataObject())->GetReceivedFormat() ==
        wxDataFormat(wxDF_FILENAME)) {
        m_sidebar->DropFiles(m_files->GetFilenames());
        return wxDragCopy;
    }
    return Deliver(x, y, suggested);
}

wxDragResult HeaderDropTarget::Deliver(wxCoord x, wxCoord y, wxDragResult suggested) {
    Track("");
    // The header is looked up afresh from the drop point, since Track has just emptied m_groupKey.
    // A drop beside the headers gives an empty key and moves nothing.
    const std::string key = HeaderAt(x, y);
    if (key.empty())
        return wxDragNone;
    m_sidebar->DropChatPaths(m_data->GetPaths(), key);
    return suggested;
}
