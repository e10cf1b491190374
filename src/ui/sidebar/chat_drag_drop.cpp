#include "ui/sidebar/chat_drag_drop.h"

#include "sidebar/chat_drag_payload.h"
#include "ui/sidebar/conversation_sidebar.h"

const wxDataFormat& ChatPathsFormat() {
    static const wxDataFormat format(kChatPathsFormatId);
    return format;
}

ChatPathsDataObject::ChatPathsDataObject() : wxCustomDataObject(ChatPathsFormat()) {}

std::vector<std::string> ChatPathsDataObject::GetPaths() const {
    return ParseChatPathsPayload(static_cast<const char*>(GetData()), GetSize());
}

HeaderDropTarget::HeaderDropTarget(ConversationSidebar* sidebar, SidebarListCanvas* list)
    : wxDropTarget(new ChatPathsDataObject), m_sidebar(sidebar), m_list(list) {
    m_data = static_cast<ChatPathsDataObject*>(GetDataObject());
}

HeaderDropTarget::~HeaderDropTarget() = default;

std::string HeaderDropTarget::HeaderAt(wxCoord x, wxCoord y) const {
    const SidebarListCanvas::Hit hit = m_list->HitTest(m_list->CalcUnscrolledPosition(wxPoint(x, y)));
    return hit.part == SidebarListCanvas::Part::ProjectHeader && hit.item ? hit.item->key : std::string();
}

void HeaderDropTarget::Track(const std::string& key) {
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
    if (!GetData()) // the data object takes only the chat paths format
        return wxDragNone;
    return Deliver(x, y, suggested);
}

wxDragResult HeaderDropTarget::Deliver(wxCoord x, wxCoord y, wxDragResult suggested) {
    Track("");
    const std::string key = HeaderAt(x, y);
    if (key.empty())
        return wxDragNone;
    m_sidebar->DropChatPaths(m_data->GetPaths(), key);
    return suggested;
}
