/*
 * Writes a chat transcript into a rich text control: user bubbles, notices, live and replayed
 * replies, a spinner and animation frames. Answer text goes through the Markdown renderer, while
 * reasoning is written directly in its own colour. Cards, toggles, buttons and live blocks are
 * remembered as character positions, so text inserted or removed ahead of them has to be followed
 * by ShiftRanges. m_followEnd and the ScrollAnchor scopes govern whether the view stays with the
 * end, and a replay batch keeps the control frozen until its outermost end. A live reply goes from
 * BeginAssistantMessage through AppendAssistantDelta to EndAssistantMessage or
 * DiscardAssistantMessage.
 */
#include "ui/transcript/chat_display.h"

#include "app/fonts.h"
#include "app/themes.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/markdown_stream_renderer.h"
#include "transcript/image_thumbnails.h"
#include "transcript/transcript_colours.h"
#include "ui/widgets/modal_loops.h"

#include <wx/caret.h>
#include <wx/dcmemory.h>
#include <wx/filedlg.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/richtext/richtextctrl.h>

#include <algorithm>

namespace {

// A replayed reply's lines go into paragraphs of at most about this many characters, so that
// a long chat opened from its end lays out the rest a paragraph at a time in idle steps.
constexpr long kReplayLinesParagraphChars = 262144;

// One list for both the constructor and the destructor, so that what is bound is also unbound.
const wxEventTypeTag<wxScrollWinEvent> kScrollEvents[] = {
    wxEVT_SCROLLWIN_TOP,      wxEVT_SCROLLWIN_BOTTOM,   wxEVT_SCROLLWIN_LINEUP,     wxEVT_SCROLLWIN_LINEDOWN,
    wxEVT_SCROLLWIN_PAGEUP,   wxEVT_SCROLLWIN_PAGEDOWN, wxEVT_SCROLLWIN_THUMBTRACK, wxEVT_SCROLLWIN_THUMBRELEASE,
};

// The table holds pointers to members of ThemeData, so n must be a valid index into it.
const wxColour& Slot(const ThemeData& theme, int n) { return theme.*ThemeSlots()[size_t(n)]; }

// ASCII blanks only. Bytes of a multi-byte UTF-8 character are all above 0x7F and cannot match, so
// a character is not cut in half.
bool IsWs(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Gives the index of the first visible byte, or the string's size when there is none: "\n  Hi"
// gives 3.
size_t LeadingBlanks(const std::string& s) {
    size_t p = 0;
    while (p < s.size() && IsWs(s[p])) ++p;
    return p;
}

} // namespace

void ChatDisplay::ThinkingTimer::Notify() { m_owner->AdvanceThinkingIndicator(); }

// m_chatCtrl is null when the control is a plain wxRichTextCtrl. The faster paths and the bubbles
// need it; the other writing falls back to the base control.
ChatDisplay::ChatDisplay(wxRichTextCtrl* ctrl)
    : m_ctrl(ctrl), m_chatCtrl(dynamic_cast<ChatDisplayCtrl*>(ctrl)),
      m_renderer(std::make_unique<MarkdownStreamRenderer>(ctrl)), m_alive(std::make_shared<int>(0)) {
    // The renderer and the control keep these callbacks. The weak pointer lets them notice that
    // this object is gone before they touch a member; m_alive is its sole strong owner here.
    std::weak_ptr<int> alive = m_alive;
    m_renderer->m_showLocalImage = [this, alive](const std::string& path) {
        return !alive.expired() && AppendLocalImage(path);
    };
    m_renderer->m_isFollowingEnd = [this, alive] { return !alive.expired() && m_followEnd; };
    if (m_chatCtrl) {
        m_chatCtrl->onUserScroll = [this, alive] {
            if (!alive.expired()) m_followEnd = false;
        };
        m_chatCtrl->onViewportChanged = [this, alive] {
            if (!alive.expired()) UpdateStickiness();
        };
        m_chatCtrl->isFollowingEnd = [this, alive] { return !alive.expired() && m_followEnd; };
        // Select All while older messages are still to come can cover just what is loaded. It is
        // remembered here, and PrependTranscript repeats it over the whole text.
        m_chatCtrl->selectAllWanted = [this, alive] {
            if (!alive.expired() && m_earlierPending) m_selectAllHeld = true;
        };
        // True tells the control that the copy is put off. PrependTranscript carries it out once
        // the older messages are in, so the clipboard gets them too.
        m_chatCtrl->copyHeld = [this, alive] {
            if (alive.expired() || !m_earlierPending || !m_selectAllHeld) return false;
            long from = 0, to = 0;
            m_ctrl->GetSelection(&from, &to);
            // Only while the selection is still the Select All's.
            m_selectAllHeld = from <= 0 && to >= m_ctrl->GetLastPosition();
            if (m_selectAllHeld) m_copyHeld = true;
            return m_copyHeld;
        };
    }
    // The prompts are stored callables, so each can be replaced without a change to the code that
    // asks.
    prompts.bell = [] { wxBell(); };
    prompts.popupMenu = [this](wxMenu& menu, const wxPoint& at) {
        return m_ctrl->GetPopupMenuSelectionFromUser(menu, at);
    };
    prompts.message = [this](const wxString& message, const wxString& title, long style) {
        CwMessageBox(message, title, style, m_ctrl);
    };
    prompts.savePath = [this](const wxString& title, const wxString& defaultName, const wxString& wildcard) {
        wxFileDialog dialog(m_ctrl, title, wxEmptyString, defaultName, wildcard,
                            wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
        // A cancelled dialog gives an empty path.
        return CwShowModal(dialog) == wxID_OK ? dialog.GetPath() : wxString();
    };
    if (!m_ctrl) return;
    for (const auto& type : kScrollEvents) m_ctrl->Bind(type, &ChatDisplay::HandleScroll, this);
    m_ctrl->Bind(wxEVT_CONTEXT_MENU, &ChatDisplay::OnContextMenu, this);
    m_ctrl->Bind(wxEVT_LEFT_UP, &ChatDisplay::HandleClick, this);
    m_ctrl->Bind(wxEVT_MOTION, &ChatDisplay::HandleHover, this);
}

ChatDisplay::~ChatDisplay() {
    // The timer calls back through a raw pointer to this object, so it stops before anything else
    // goes.
    if (m_thinkingTimer) m_thinkingTimer->Stop();
    // The window's members die before the base window destroys the control; an event in
    // between must not reach this object.
    if (m_ctrl) {
        for (const auto& type : kScrollEvents) m_ctrl->Unbind(type, &ChatDisplay::HandleScroll, this);
        m_ctrl->Unbind(wxEVT_CONTEXT_MENU, &ChatDisplay::OnContextMenu, this);
        m_ctrl->Unbind(wxEVT_LEFT_UP, &ChatDisplay::HandleClick, this);
        m_ctrl->Unbind(wxEVT_MOTION, &ChatDisplay::HandleHover, this);
    }
    if (m_chatCtrl) {
        m_chatCtrl->onUserScroll = nullptr;
        m_chatCtrl->onViewportChanged = nullptr;
        m_chatCtrl->isFollowingEnd = nullptr;
    }
}

// --- helpers ---------------------------------------------------------------------------------

void ChatDisplay::HideCaret() {
    if (m_ctrl && m_ctrl->GetCaret() && m_ctrl->GetCaret()->IsVisible()) m_ctrl->GetCaret()->Hide();
}

// Moving the insertion point can bring the caret back into view, so it is hidden again afterwards.
void ChatDisplay::MoveInsertionToEnd() {
    if (!m_ctrl) return;
    if (m_chatCtrl) m_chatCtrl->MoveCaretToEnd();
    else m_ctrl->SetInsertionPointEnd();
    HideCaret();
}

// At the very end the text goes through AppendStyled. Anywhere else, or in a plain control, it is
// written at the insertion point between BeginStyle and EndStyle, so the style does not leak into
// later text.
void ChatDisplay::Write(const wxString& text, const wxRichTextAttr& attr) {
    if (!m_ctrl || text.empty()) return;
    if (m_chatCtrl && m_ctrl->GetInsertionPoint() == m_ctrl->GetLastPosition()) {
        m_chatCtrl->AppendStyled(text, attr);
        return;
    }
    m_ctrl->BeginStyle(attr);
    m_ctrl->WriteText(text);
    m_ctrl->EndStyle();
}

void ChatDisplay::AppendStyledText(const std::string& utf8, const wxColour& colour) {
    if (utf8.empty() || !m_ctrl) return;
    MoveInsertionToEnd();
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
    Write(wxString::FromUTF8(utf8), attr);
    HideCaret();
}

// A font without a usable point size, or no control at all, gives 14.
int ChatDisplay::CardPointSize() const {
    const int size = m_ctrl ? m_ctrl->GetFont().GetPointSize() : 0;
    return size < 1 ? 14 : size;
}

wxRichTextAttr ChatDisplay::MakeMonoAttr(const wxColour& colour, int pointSize, int style) const {
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontPointSize(pointSize);
    attr.SetFontStyle(wxFontStyle(style));
    attr.SetFontFaceName(wxString::FromUTF8(CwFontFaceName("Consolas")));
    return attr;
}

void ChatDisplay::ThinkingStyle(wxRichTextAttr& attr) const {
    attr.SetTextColour(m_reasoningColour);
    attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(wxFONTSTYLE_NORMAL);
}

// --- bookkeeping -----------------------------------------------------------------------------

void ChatDisplay::ShiftRanges(const DetailsToggle* except, int from, int delta) {
    auto shift = [from, delta](int& p) {
        if (p >= from) p += delta;
    };
    for (auto& card : m_fileCards) {
        shift(card.start);
        shift(card.end);
    }
    for (auto& t : m_detailsToggles) {
        if (&t == except) continue;
        shift(t.bodyStart);
        shift(t.bodyEnd);
        shift(t.labelStart);
        shift(t.labelEnd);
        shift(t.markerStart);
        shift(t.markerEnd);
    }
    for (auto& b : m_approvalButtons) {
        shift(b.start);
        shift(b.end);
    }
    // Text inserted right after a card or frame is not part of it.
    auto shiftEnd = [from, delta](int& p) {
        // An end equal to from stays put on insertion but moves on removal. Five characters
        // inserted at 100 leave a frame of 80 to 100 as it is; cutting its last ten, given as from
        // 100 and delta -10, brings its end to 90.
        if (p > from || (p == from && delta < 0)) p += delta;
    };
    shift(m_approvalStart);
    shiftEnd(m_approvalEnd);
    if (m_animationActive) {
        shift(m_animationStart);
        shiftEnd(m_animationEnd);
    }
    if (delta != 0) {
        for (auto& b : m_renderer->m_copyButtons) {
            if (b.start >= from) b.start += delta;
            if (b.end >= from) b.end += delta;
        }
        // The renderer's provisional line moves too, or its removal would cut the wrong text.
        if (m_renderer->m_provisionalStart >= from) m_renderer->m_provisionalStart += delta;
    }
    if (m_runningActive) {
        shift(m_runningStart);
        shift(m_runningEnd);
    }
    if (m_thinkingActive) {
        shift(m_thinkingStart);
        shift(m_thinkingEnd);
    }
    // -1 means that no reply is open, and it must stay -1.
    if (m_replyStart >= 0) shift(m_replyStart);
}

// Decides from the view's position whether new text should pull the view along. A view held by the
// mouse, as in a drag selection, is not followed, since scrolling would move the text under the
// pointer.
void ChatDisplay::UpdateStickiness() {
    if (!m_ctrl || m_ctrl->HasCapture()) {
        m_followEnd = false;
        return;
    }
    int ppx = 0, ppy = 0, vx = 0, vy = 0, vw = 0, vh = 0, cw = 0, ch = 0;
    m_ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
    m_ctrl->GetViewStart(&vx, &vy);
    m_ctrl->GetVirtualSize(&vw, &vh);
    m_ctrl->GetClientSize(&cw, &ch);
    // The view start is in scroll units and the sizes are in pixels. With 10 pixels a unit, a view
    // start of 140, a virtual height of 2000 and a client height of 600, the distance is 2000 -
    // 1400 - 600 = 0, which counts as at the end.
    const int top = ppy < 1 ? vy : vy * ppy;
    const int distance = vh - top - ch;
    // Less than one scroll unit, or 4 DIPs if that is more, still counts as the end: a view that
    // can move only in whole units may be unable to reach the last pixels.
    m_followEnd = distance < std::max(ppy, m_ctrl->FromDIP(4));
}

// The event comes before the control has scrolled. Skip lets the control do so, and the new
// position is measured afterwards from the event loop; until then nothing pulls the view back
// down.
void ChatDisplay::HandleScroll(wxScrollWinEvent& event) {
    m_followEnd = false;
    event.Skip();
    if (!m_ctrl) return;
    std::weak_ptr<int> alive = m_alive;
    m_ctrl->CallAfter([this, alive] {
        if (!alive.expired()) UpdateStickiness();
    });
}

void ChatDisplay::ScrollToEnd() {
    if (!m_ctrl) return;
    // Inside a batch the wish is just noted, and EndReplayBatch scrolls once for all of them.
    if (m_batchDepth > 0) {
        m_scrollAfterBatch = true;
        return;
    }
    if (m_followEnd) {
        // The anchor does its work as it is built and destroyed, so this otherwise empty scope is
        // the scroll.
        ScrollAnchor anchor(m_ctrl, true, true);
    }
    HideCaret();
}

// Unlike ScrollToEnd, this moves the view even when the user has scrolled away, and turns
// following back on.
void ChatDisplay::ForceScrollToEnd() {
    if (!m_ctrl) return;
    if (m_batchDepth > 0) {
        m_scrollAfterBatch = true;
        return;
    }
    m_followEnd = true;
    {
        ScrollAnchor anchor(m_ctrl, true, true);
    }
    HideCaret();
}

// --- user bubble and notices -----------------------------------------------------------------

void ChatDisplay::BeforeWrite() {
    if (!m_beforeWrite) return;
    const std::function<void()> hook = m_beforeWrite; // it may clear itself while it runs
    hook();
}

// Writes the header, the text and the images, then marks the paragraphs they landed in as one
// bubble for the control to lay out. The widest of them, measured unwrapped, becomes the bubble's
// natural width.
void ChatDisplay::AppendUserMessage(const std::string& text, const std::string& modelLabel,
                                    const std::vector<std::string>& imagePaths) {
    BeforeWrite();
    if (!m_ctrl) return;
    // Sending a message brings the view back to the end. In a batch that is left to
    // EndReplayBatch.
    if (m_batchDepth < 1) m_followEnd = true;
    {
        ScrollAnchor anchor(m_ctrl, true, m_batchDepth < 1);
        HideThinkingIndicator();
        MoveInsertionToEnd();
        const long start = m_ctrl->GetInsertionPoint();

        wxFont font = m_ctrl->GetFont();
        wxFont bold = font;
        bold.SetWeight(wxFONTWEIGHT_BOLD);
        // A memory DC needs a bitmap selected before it can measure; one pixel is enough, as
        // nothing is drawn.
        wxBitmap measureBitmap(1, 1);
        wxMemoryDC dc(measureBitmap);
        dc.SetFont(font);
        wxCoord w = 0, h = 0;
        dc.GetMultiLineTextExtent(wxString::FromUTF8(text), &w, &h);
        // A very short message still gets a bubble 120 DIPs wide. The header and the images below
        // can widen it further.
        int natural = std::max(int(w), m_ctrl->FromDIP(120));

        std::string header = "YOU\n";
        if (!modelLabel.empty()) {
            std::string name = modelLabel;
            // A label such as "group/name" is shown as "name". One that ends in a slash is shown
            // whole, as nothing would be left of it.
            size_t slash = modelLabel.rfind('/');
            if (slash != std::string::npos && slash + 1 < modelLabel.size()) name = modelLabel.substr(slash + 1);
            header = "YOU \xE2\x86\x92 " + name + "\n";
            dc.SetFont(bold);
            // The final line break is left out, since GetTextExtent measures a single line.
            dc.GetTextExtent(wxString::FromUTF8(header.substr(0, header.size() - 1)), &w, &h);
            natural = std::max(natural, int(w));
        }
        wxRichTextAttr headerAttr;
        headerAttr.SetTextColour(m_userHeaderColour);
        headerAttr.SetFontWeight(wxFONTWEIGHT_BOLD);
        Write(wxString::FromUTF8(header), headerAttr);
        wxRichTextAttr bodyAttr;
        bodyAttr.SetTextColour(m_textColour);
        bodyAttr.SetFontWeight(wxFONTWEIGHT_NORMAL);
        Write(wxString::FromUTF8(text + "\n"), bodyAttr);

        for (const auto& path : imagePaths) {
            wxImage image;
            {
                wxLogNull quiet; // a missing or broken attachment is left out silently
                if (!LoadThumbnail(path, image))
                    continue;
            }
            natural = std::max(natural, image.GetWidth());
            WriteImageBlock(image, path);
        }
        MoveInsertionToEnd();
        // Taken before the next line break is written, so that break separates the bubble from
        // what follows and is not part of it. The bubble's last character is at end - 1.
        const long end = m_ctrl->GetInsertionPoint();
        Write("\n", bodyAttr);

        if (m_chatCtrl && end - 1 >= start) {
            const long group = ++m_chatCtrl->m_nextUserGroup;
            // The bubble's paragraphs are the last few: walk back from the end.
            std::vector<wxRichTextParagraph*> paras;
            wxRichTextBuffer& buffer = m_chatCtrl->GetBuffer();
            for (auto node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
                auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
                if (!para) continue;
                const wxRichTextRange r = para->GetRange();
                // Paragraphs are in text order, so the first one wholly before the bubble ends the
                // walk, and a long transcript is not searched from its top.
                if (r.GetEnd() < start) break;
                if (r.GetStart() > end - 1) continue;
                paras.push_back(para);
            }
            // They were gathered from last to first; front and back below rely on text order.
            std::reverse(paras.begin(), paras.end());
            for (auto* para : paras) {
                para->GetProperties().SetProperty("cw_user_group", group);
                para->GetProperties().SetProperty("cw_user_natural_width", long(natural));
            }
            if (!paras.empty()) {
                // A bubble of a single paragraph carries both marks.
                paras.front()->GetProperties().SetProperty("cw_user_first", true);
                paras.back()->GetProperties().SetProperty("cw_user_last", true);
            }
            m_chatCtrl->QueueBubble(group);
        }
    }
    // Comes after the anchor's scope has closed, so that this scroll decides where the view ends
    // up.
    ForceScrollToEnd();
}

// Tags the image directly before the insertion point, so it has to be called right after the image
// is written and before the point moves. If something else stands there, nothing is tagged.
void ChatDisplay::SetImageSource(const std::string& path) {
    if (path.empty() || !m_ctrl) return;
    const long pos = m_ctrl->GetInsertionPoint();
    if (pos <= 0) return;
    wxRichTextObject* obj = m_ctrl->GetFocusObject()->GetLeafObjectAtPosition(pos - 1);
    if (auto* image = dynamic_cast<wxRichTextImage*>(obj)) {
        image->GetProperties().SetProperty("cw:src", wxString::FromUTF8(path));
        m_hasImageSources = true;
    }
}

// The spinner and the running tool card go first, so the notice follows finished text. The view
// moves if it was following already or the caller asks for it with pullToEnd.
void ChatDisplay::AppendSystemMessage(const std::string& text, bool pullToEnd) {
    BeforeWrite();
    if (!m_ctrl) return;
    HideThinkingIndicator();
    RemoveRunningToolBlock();
    {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        MoveInsertionToEnd();
        wxRichTextAttr attr;
        attr.SetTextColour(m_mutedColour);
        attr.SetFontStyle(wxFONTSTYLE_ITALIC);
        Write(wxString::FromUTF8(text + "\n\n"), attr);
    }
    if (pullToEnd || m_followEnd) ForceScrollToEnd();
}

// Puts a notice above whatever is still in progress, so that the spinner, the running card or the
// streaming reply stays last. With nothing in progress it is appended like any other notice.
void ChatDisplay::InsertSystemMessageAboveActive(const std::string& text) {
    BeforeWrite();
    if (!m_ctrl) return;
    int a = -1;
    if (m_runningActive && m_runningStart < m_runningEnd && m_runningStart >= 0) a = m_runningStart;
    if (m_thinkingActive && m_thinkingStart < m_thinkingEnd) {
        int candidate = -1;
        // While a reply shows just its label and spinner, the notice goes above the label, not
        // between the two. With a running card at 500, a reply at 420 and its spinner at 430, a
        // becomes 420.
        if (m_replyStart >= 0 && m_replyStart <= m_thinkingStart && !m_replyHasContent) candidate = m_replyStart;
        else if (m_thinkingStart >= 0) candidate = m_thinkingStart;
        if (candidate >= 0) a = a < 0 ? candidate : std::min(a, candidate);
    }
    // A reply that is streaming goes on at the end: a notice there would split it, and the
    // renderer's next line would take the notice away with its provisional text.
    if (a < 0 && m_replyStart >= 0 && m_replyStart <= m_ctrl->GetLastPosition())
        a = m_replyStart;
    if (a < 0) {
        AppendSystemMessage(text);
        return;
    }
    {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        // The inserted length is measured by the end position: after text that ends in a line
        // break the insertion point reads one short.
        const long lastBefore = m_ctrl->GetLastPosition();
        m_ctrl->SetInsertionPoint(a);
        wxRichTextAttr attr;
        attr.SetTextColour(m_mutedColour);
        attr.SetFontStyle(wxFONTSTYLE_ITALIC);
        attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
        m_ctrl->BeginStyle(attr);
        m_ctrl->WriteText(wxString::FromUTF8(text + "\n\n"));
        m_ctrl->EndStyle();
        const int written = int(m_ctrl->GetLastPosition() - lastBefore);
        // The reply's own start equals a or lies after it, so it moves as well: 30 characters
        // written at 420 put the start at 450. A later discard then leaves the notice in place.
        if (written > 0) ShiftRanges(nullptr, a, written);
        MoveInsertionToEnd();
    }
    ScrollToEnd();
    HideCaret();
}

// Removes the card of a running tool, if there is one. The callback comes last, when text and
// positions are settled, and it runs whenever the block was active, even if there was no text to
// cut.
void ChatDisplay::RemoveRunningToolBlock() {
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    const bool wasActive = m_runningActive;
    const int start = m_runningStart, end = m_runningEnd;
    // Cleared before the text is cut, so that ShiftRanges passes over the block; the locals keep
    // its old range.
    m_runningActive = false;
    m_runningStart = m_runningEnd = -1;
    if (m_ctrl && start >= 0 && start < end) {
        m_ctrl->Remove(start, end);
        // Normally the card is last; what was written after it (an animation frame) moves up.
        ShiftRanges(nullptr, end, start - end);
        HideCaret();
    }
    if (wasActive && onActivityEnded) onActivityEnded();
}

// --- batches, clear, theme -------------------------------------------------------------------

void ChatDisplay::BeginReplayBatch() {
    if (!m_ctrl) return;
    if (++m_batchDepth == 1) {
        m_scrollAfterBatch = false;
        m_ctrl->Freeze();
        m_batchFrozen = true;
        m_renderer->m_batchMode = true;
        if (m_chatCtrl) m_chatCtrl->SetLinesParagraphLimit(kReplayLinesParagraphChars);
    }
}

void ChatDisplay::EndReplayBatch() {
    // An end without a matching begin is ignored, so the depth cannot drop below zero.
    if (m_batchDepth < 1) return;
    if (--m_batchDepth > 0) return;
    m_renderer->m_batchMode = false;
    if (m_chatCtrl) m_chatCtrl->SetLinesParagraphLimit(0);
    if (m_ctrl) {
        HideCaret();
        if (m_batchFrozen) {
            m_ctrl->Thaw();
            m_batchFrozen = false;
        }
        if (m_scrollAfterBatch) {
            m_followEnd = true;
            ForceScrollToEnd();
            std::weak_ptr<int> alive = m_alive;
            // Scrolls once more from the event loop, after the work in hand, unless the user has
            // scrolled away in the meantime.
            m_ctrl->CallAfter([this, alive] {
                if (!alive.expired() && m_followEnd) ScrollToEnd();
            });
        }
        if (m_chatCtrl) m_chatCtrl->MarkFullRefresh();
        m_ctrl->Refresh(true);
    }
    m_scrollAfterBatch = false;
}

// Clears the transcript and has draw write it anew. A view that followed the end does so again;
// any other view returns to the same share of the scroll range, since heights may differ after the
// redraw.
void ChatDisplay::Redraw(const std::function<void()>& draw) {
    if (!m_ctrl) return;
    // Read first, because Clear turns following on.
    const bool follow = m_followEnd;
    const auto scrollable = [this](int& top, int& ppy) {
        int ppx = 0, vx = 0, vy = 0, vw = 0, vh = 0, cw = 0, ch = 0;
        m_ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
        m_ctrl->GetViewStart(&vx, &vy);
        m_ctrl->GetVirtualSize(&vw, &vh);
        m_ctrl->GetClientSize(&cw, &ch);
        top = ppy < 1 ? vy : vy * ppy;
        // Content shorter than the window has no scroll range, and the share is then taken as 0.
        return std::max(0, vh - ch);
    };
    int top = 0, ppy = 0;
    const int range = scrollable(top, ppy);
    const double share = range > 0 ? double(top) / range : 0.0;
    BeginReplayBatch();
    Clear();
    draw();
    EndReplayBatch();
    if (follow) return;
    // Clear, and possibly the end of the batch, set this to true. Turning it off also stops the
    // scroll that EndReplayBatch may have queued.
    m_followEnd = false;
    // The new virtual height has to be known before the share is applied to it.
    m_ctrl->LayoutContent();
    const int newRange = scrollable(top, ppy);
    // At 300 of a range of 1200 the share is 0.25. A new range of 2000 gives y = 500, which is
    // scroll unit 50 at 10 pixels a unit.
    const int y = int(share * newRange + 0.5);
    m_ctrl->Scroll(0, ppy < 1 ? y : y / ppy);
    if (m_chatCtrl) m_chatCtrl->MarkFullRefresh();
    m_ctrl->Refresh(true);
}

// Forgets the current reply without touching its text. A start of -1 means that no reply is open.
void ChatDisplay::ResetLiveState() {
    m_think.Reset();
    m_replyHasContent = false;
    m_reasoningLineOpen = false;
    m_replyStart = -1;
}

void ChatDisplay::Clear() {
    ++m_clears;
    m_earlierPending = m_selectAllHeld = m_copyHeld = false;
    m_followEnd = true;
    // These two cut text by position, so they run while the old text is still there. Removing the
    // running block also tells onActivityEnded that the activity is over.
    HideThinkingIndicator();
    RemoveRunningToolBlock();
    m_fileCards.clear();
    m_detailsToggles.clear();
    m_hasImageSources = false;
    m_approvalButtons.clear();
    m_approvalStart = m_approvalEnd = -1;
    ResetLiveState();
    m_animationStart = m_animationEnd = -1;
    m_animationActive = false;
    m_artifacts = ArtifactsTarget();
    if (m_ctrl) {
        m_ctrl->Clear();
        HideCaret();
    }
    // Follows the control's own clearing, so that the renderer starts again with an empty text.
    // The copy buttons hold indexes into the code blocks, so both lists are emptied together.
    m_renderer->Reset();
    m_renderer->CodeBlocks().clear();
    m_renderer->m_copyButtons.clear();
}

// The display goes before its control, because its destructor unbinds handlers from it. If the
// control is already gone, the display's pointers are cleared first, so that destructor has
// nothing to unbind.
ChatDisplay::EarlierTranscript::~EarlierTranscript() {
    if (display && !ctrl) display->m_ctrl = display->m_chatCtrl = nullptr;
    display.reset();
    if (ctrl) ctrl->Destroy();
}

wxSize ChatDisplay::ClientSize() const { return m_ctrl ? m_ctrl->GetClientSize() : wxSize(); }

// The earlier transcript needs a second control under the same parent, so a control without one
// will not do.
bool ChatDisplay::CanWriteEarlier() const { return m_chatCtrl && m_chatCtrl->GetParent(); }

// Makes a hidden twin of this control, with a display of its own, for older messages to be written
// into. PrependTranscript later moves the result above the present text. Returns null when no twin
// can be made.
std::unique_ptr<ChatDisplay::EarlierTranscript> ChatDisplay::Earlier(const wxSize& clientSize) const {
    if (!CanWriteEarlier()) return nullptr;
    auto earlier = std::make_unique<EarlierTranscript>();
    // The same width, font and styles: what a write measures (a bubble's width, the columns of
    // a code frame) comes out as it did here for the messages below (written at clientSize).
    auto* ctrl = new ChatDisplayCtrl(m_chatCtrl->GetParent(), wxID_ANY, wxEmptyString, wxDefaultPosition,
                                     m_chatCtrl->GetSize(), m_chatCtrl->GetWindowStyle());
    earlier->ctrl = ctrl;
    ctrl->Hide();
    ctrl->SetSize(m_chatCtrl->GetSize());
    // A size that is not fully given falls back to the present client size.
    ctrl->SetClientSize(clientSize.IsFullySpecified() ? clientSize : m_chatCtrl->GetClientSize());
    ctrl->SetFont(m_chatCtrl->GetFont());
    ctrl->SetBackgroundColour(m_chatCtrl->GetBackgroundColour());
    ctrl->SetForegroundColour(m_chatCtrl->GetForegroundColour());
    ctrl->SetBasicStyle(m_chatCtrl->GetBasicStyle());
    ctrl->SetDefaultStyle(m_chatCtrl->GetDefaultStyle());
    ctrl->GetBuffer().SetAttributes(m_chatCtrl->GetBuffer().GetAttributes());
    // Text written into the twin needs no undo history.
    ctrl->BeginSuppressUndo();
    ctrl->m_bubbleColour = m_chatCtrl->m_bubbleColour;
    auto display = std::make_unique<ChatDisplay>(ctrl);
    // Colours are copied as they are now, so the older messages match the ones already shown.
    display->m_userHeaderColour = m_userHeaderColour;
    display->m_mutedColour = m_mutedColour;
    display->m_reasoningColour = m_reasoningColour;
    display->m_textColour = m_textColour;
    display->m_toggleColour = m_toggleColour;
    display->m_replyColour = m_replyColour;
    display->m_renderer->m_codeColour = m_renderer->m_codeColour;
    display->m_renderer->m_headingColour = m_renderer->m_headingColour;
    display->m_renderer->m_frameColour = m_renderer->m_frameColour;
    display->m_renderer->m_ruleColour = m_renderer->m_ruleColour;
    display->m_renderer->m_buttonColour = m_renderer->m_buttonColour;
    display->m_renderer->m_buttonStyled = m_renderer->m_buttonStyled;
    display->displayPath = displayPath;
    earlier->display = std::move(display);
    return earlier;
}

ChatDisplay& ChatDisplay::WriterOf(EarlierTranscript& earlier) { return *earlier.display; }

// Once nothing is pending, a held Select All or copy has nothing left to wait for and is dropped.
void ChatDisplay::SetEarlierPending(bool pending) {
    m_earlierPending = pending;
    if (!pending) m_selectAllHeld = m_copyHeld = false;
}

// Moves the text of the earlier transcript in front of this one and joins the bookkeeping of both.
// Does nothing unless both sides have a ChatDisplayCtrl.
void ChatDisplay::PrependTranscript(EarlierTranscript& earlier) {
    ChatDisplay& e = *earlier.display;
    if (!m_chatCtrl || !e.m_chatCtrl) return;
    // Saved now, because SetEarlierPending(false) clears both flags before they are acted on.
    const bool selectAll = m_selectAllHeld, copy = m_copyHeld;
    const long moved = m_chatCtrl->PrependParagraphsOf(*e.m_chatCtrl);
    // With 5000 positions moved in, a card at 120 is now at 5120. This has to happen before the
    // lists are joined: the earlier entries count from the start of the text and are right as they
    // stand.
    ShiftRanges(nullptr, 0, int(moved));
    auto before = [](auto& mine, auto& theirs) {
        // Earlier entries go to the front, which keeps each list in the order of the text.
        mine.insert(mine.begin(), std::make_move_iterator(theirs.begin()), std::make_move_iterator(theirs.end()));
        theirs.clear();
    };
    before(m_fileCards, e.m_fileCards);
    before(m_detailsToggles, e.m_detailsToggles);
    before(m_approvalButtons, e.m_approvalButtons);
    // Copy buttons point into the renderer's list of code blocks, the earlier ones first now.
    const int32_t blocks = int32_t(e.m_renderer->CodeBlocks().size());
    for (auto& b : m_renderer->m_copyButtons)
        if (b.blockIndex >= 0) b.blockIndex += blocks;
    // The count of earlier blocks was taken above, before this moves them out.
    m_renderer->CodeBlocks().Prepend(std::move(e.m_renderer->CodeBlocks()));
    before(m_renderer->m_copyButtons, e.m_renderer->m_copyButtons);
    m_hasImageSources = m_hasImageSources || e.m_hasImageSources;
    SetEarlierPending(false);
    // Select All, and the copy if one was asked for, now cover the whole transcript.
    if (selectAll) {
        m_ctrl->SelectAll();
        if (copy) m_ctrl->Copy();
    }
}

// Sets the colours for later writes. Attributes already in the buffer are not rewritten; of what
// is on show, the bubbles change with the new bubble colour.
void ChatDisplay::ApplyTheme(const ThemeData& theme) {
    m_mutedColour = Slot(theme, 22);
    m_reasoningColour = Slot(theme, 23);
    m_textColour = Slot(theme, 7);
    m_userHeaderColour = MixColours(Slot(theme, 19), Slot(theme, 7), 45);
    m_toggleColour = ReadableOn(wxColour(170, 190, 230), Slot(theme, 0));
    if (m_chatCtrl) {
        m_chatCtrl->m_bubbleColour = MixColours(Slot(theme, 0), Slot(theme, 19), 27);
        // No real width is -1, so the stored width cannot match the next one. The buffer is
        // invalidated along with it.
        m_chatCtrl->m_layoutWidth = -1;
        m_chatCtrl->GetBuffer().Invalidate(wxRICHTEXT_ALL);
        m_chatCtrl->MarkFullRefresh();
        m_chatCtrl->Refresh(false);
    }
    if (m_renderer) {
        m_renderer->m_codeColour = Slot(theme, 24);
        m_renderer->m_headingColour = Slot(theme, 25);
        m_renderer->m_frameColour = Slot(theme, 26);
        m_renderer->m_ruleColour = Slot(theme, 27);
        const wxColour base = theme.name == "dark" ? wxColour(170, 190, 230) : Slot(theme, 9);
        m_renderer->m_buttonColour = ReadableOn(base, Slot(theme, 0));
        // Without a valid colour the buttons are left unstyled.
        m_renderer->m_buttonStyled = m_renderer->m_buttonColour.IsOk();
    }
}

// --- animation -------------------------------------------------------------------------------

void ChatDisplay::WriteAnimationRow(const std::vector<AsciiCell>& row,
                                     const std::function<void(const wxString&, const wxRichTextAttr&)>& write) const {
    // The row is set one point smaller than the control's font, with 11 standing in for a font
    // without a size.
    int size = m_ctrl->GetFont().GetPointSize();
    if (size < 1) size = 11;
    wxFont font(wxFontInfo(size - 1).Family(wxFONTFAMILY_TELETYPE).FaceName(wxString::FromUTF8(CwFontFaceName("Consolas"))));
    size_t i = 0;
    while (i < row.size()) {
        size_t j = i;
        std::string glyphs;
        while (j < row.size() && row[j].colour == row[i].colour) glyphs += row[j++].glyph;
        wxRichTextAttr attr;
        attr.SetTextColour(row[i].colour);
        attr.SetFontWeight(wxFONTWEIGHT_NORMAL);
        attr.SetFontStyle(wxFONTSTYLE_NORMAL);
        attr.SetFont(font);
        write(wxString::FromUTF8(glyphs), attr);
        i = j;
    }
    // Written even for an empty row, so a frame keeps its number of lines.
    write("\n", wxRichTextAttr());
}

void ChatDisplay::AppendAnimationLine(const std::vector<AsciiCell>& row) {
    BeforeWrite();
    if (!m_ctrl) return;
    WriteAnimationRow(row, [this](const wxString& text, const wxRichTextAttr& attr) { Write(text, attr); });
}

// Puts the new frame where the previous one was, or at the end if there is none. The control is
// frozen meanwhile, so the gap between removal and rewriting is not painted.
void ChatDisplay::ReplaceAnimationFrame(const AsciiFrame& frame) {
    BeforeWrite();
    if (!m_ctrl) return;
    m_ctrl->Freeze();
    // Only the previous frame goes: a notice written below it while the animation plays stays.
    const long last = m_ctrl->GetLastPosition();
    // The remembered range must still lie within the text; otherwise the frame starts afresh at
    // the end.
    const bool inPlace = m_animationActive && m_animationStart >= 0 && m_animationStart < m_animationEnd &&
                         m_animationEnd <= last;
    int start = int(last);
    int oldEnd = int(last);
    if (inPlace) {
        start = m_animationStart;
        oldEnd = m_animationEnd;
        // RemoveTail cuts everything from start on, so it is tried just when the frame is the last
        // thing in the text. If it declines, the ordinary Remove does the work.
        if (oldEnd < last || !m_chatCtrl || !m_chatCtrl->RemoveTail(start)) m_ctrl->Remove(start, oldEnd);
    }
    MoveInsertionToEnd();
    int pos = start;
    for (const auto& row : frame)
        WriteAnimationRow(row, [this, &pos](const wxString& text, const wxRichTextAttr& attr) {
            pos += InsertAt(pos, text, attr);
        });
    // Text below the frame moves by the difference in length. If the old frame was 100 to 300 and
    // the new one ends at 280, a card at 300 moves to 280. The frame's own range is set right
    // after.
    if (inPlace) ShiftRanges(nullptr, oldEnd, pos - oldEnd);
    m_animationStart = start;
    m_animationEnd = pos;
    m_animationActive = true;
    MoveInsertionToEnd();
    m_ctrl->Thaw();
    ScrollToEnd();
    HideCaret();
}

// The last frame stays in the text as ordinary content. With its range forgotten, the next
// animation begins at the end and does not overwrite it.
void ChatDisplay::EndAnimation() {
    m_animationActive = false;
    m_animationStart = m_animationEnd = -1;
}

// --- live reply ------------------------------------------------------------------------------

void ChatDisplay::BeginAssistantMessage(const std::string& label, const wxColour& colour) {
    BeforeWrite();
    if (!m_ctrl) return;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    RemoveRunningToolBlock();
    // Comes before the label is written, so that the reply's start includes the label and a
    // discard removes it too.
    StartReplyAtEnd(colour);
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontWeight(wxFONTWEIGHT_BOLD);
    attr.SetFontStyle(wxFONTSTYLE_NORMAL);
    const wxFont font = m_ctrl->GetFont();
    attr.SetFontPointSize(font.GetPointSize() < 1 ? 14 : font.GetPointSize());
    if (!font.GetFaceName().empty()) attr.SetFontFaceName(font.GetFaceName());
    Write(wxString::FromUTF8(label), attr);
    wxRichTextAttr plain;
    plain.SetTextColour(colour);
    plain.SetFontWeight(wxFONTWEIGHT_NORMAL);
    Write("  ", plain);
    // Adds nothing in a batch, or when a spinner is already shown.
    ShowThinkingIndicator();
    MoveInsertionToEnd();
    Write("\n", plain);
    HideCaret();
}

void ChatDisplay::ShowThinkingIndicator() {
    BeforeWrite();
    if (m_thinkingActive || !m_ctrl) return;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    // A replay needs no spinner, and leaving here keeps the timer from starting.
    if (m_batchDepth > 0) return;
    m_thinkingActive = true;
    m_thinkingFrame = 0;
    MoveInsertionToEnd();
    m_thinkingStart = int(m_ctrl->GetInsertionPoint());
    wxRichTextAttr attr;
    ThinkingStyle(attr);
    Write("|", attr);
    m_thinkingEnd = int(m_ctrl->GetLastPosition());
    // The insertion point, once it has moved past the start, is the better end. The last position
    // is the fallback for when it has not.
    if (m_ctrl->GetInsertionPoint() > m_thinkingStart) m_thinkingEnd = int(m_ctrl->GetInsertionPoint());
    ScrollToEnd();
    if (!m_thinkingTimer) m_thinkingTimer = std::make_unique<ThinkingTimer>(this);
    // One step every 120 ms, so the four frames take 480 ms.
    m_thinkingTimer->Start(120);
}

void ChatDisplay::AdvanceThinkingIndicator() {
    if (!m_thinkingActive || !m_ctrl) return;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    static const wchar_t* const kFrames[] = {L"|", L"/", L"-", L"\\"};
    // The frame runs 0, 1, 2, 3 and back to 0. Each glyph is a single character, so swapping one
    // for another moves nothing behind it and ShiftRanges is not needed.
    m_thinkingFrame = (m_thinkingFrame + 1) % 4;
    wxRichTextAttr attr;
    ThinkingStyle(attr);
    const wxString glyph(kFrames[m_thinkingFrame]);
    // The control may decline the quick replacement; the glyph is then removed and written again
    // at the same position.
    if (m_chatCtrl && m_thinkingStart < m_thinkingEnd &&
        m_chatCtrl->ReplaceNearEnd(m_thinkingStart, m_thinkingEnd, glyph, attr)) {
        m_thinkingEnd = m_thinkingStart + int(glyph.length());
    } else {
        if (m_thinkingStart < m_thinkingEnd) m_ctrl->Remove(m_thinkingStart, m_thinkingEnd);
        m_ctrl->SetInsertionPoint(m_thinkingStart);
        m_ctrl->BeginStyle(attr);
        m_ctrl->WriteText(glyph);
        m_ctrl->EndStyle();
        m_thinkingEnd = m_thinkingStart + int(glyph.length());
    }
    MoveInsertionToEnd();
}

// Can be called at any time and does nothing when no spinner is shown, so writers call it without
// checking.
void ChatDisplay::HideThinkingIndicator() {
    if (!m_thinkingActive) return;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    if (m_thinkingTimer) m_thinkingTimer->Stop();
    if (m_ctrl && m_thinkingStart >= 0 && m_thinkingStart < m_thinkingEnd) {
        // An empty replacement deletes the glyph.
        if (!m_chatCtrl || !m_chatCtrl->ReplaceNearEnd(m_thinkingStart, m_thinkingEnd, wxString(), wxRichTextAttr()))
            m_ctrl->Remove(m_thinkingStart, m_thinkingEnd);
        MoveInsertionToEnd();
    }
    m_thinkingActive = false;
    m_thinkingStart = m_thinkingEnd = -1;
    m_thinkingFrame = 0;
}

// Remembers whether the reasoning stopped in the middle of a line, which BelowReasoning needs to
// know for the text that comes next.
void ChatDisplay::WriteReasoning(const std::string& text) {
    if (text.empty()) return;
    AppendStyledText(text, m_reasoningColour);
    m_reasoningLineOpen = text.back() != '\n';
}

// Makes text after reasoning start on a line of its own. After an open line, "  Hi" becomes
// "\nHi", while "\nHi" already brings its break and passes unchanged. Text of spaces alone gives
// an empty string and leaves the line open.
std::string ChatDisplay::BelowReasoning(std::string text) {
    if (!m_reasoningLineOpen || text.empty()) return text;
    if (text[0] == '\n' || text[0] == '\r') {
        m_reasoningLineOpen = false;
        return text;
    }
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return std::string(); // the break waits for visible text
    m_reasoningLineOpen = false;
    return "\n" + text.substr(first);
}

void ChatDisplay::WriteReasoningText(const std::string& input) {
    // Blanks before the reply's first text are dropped; only then is the text copied.
    const size_t skip = m_replyHasContent ? 0 : LeadingBlanks(input);
    const std::string stripped = skip > 0 ? input.substr(skip) : std::string();
    const std::string& part = skip > 0 ? stripped : input;
    if (part.empty()) return;
    // Blank text neither takes the spinner away nor counts as content. It is written just when
    // visible text came before it, where it may be a paragraph break.
    if (HasNonWhitespace(part)) {
        HideThinkingIndicator();
        WriteReasoning(part);
        m_replyHasContent = true;
    } else if (m_replyHasContent) {
        WriteReasoning(part);
    }
}

void ChatDisplay::WriteAnswerText(const std::string& input) {
    // Blanks before the reply's first text are dropped; a step of a long reply is copied only
    // when they are, or when it starts the line below reasoning.
    const size_t skip = m_replyHasContent ? 0 : LeadingBlanks(input);
    // As the first text of a reply, "\n\nHi" has a skip of 2 and is written as "Hi". Later in the
    // reply the skip is 0, so the same text keeps its breaks.
    if (skip == 0 && !m_reasoningLineOpen) { // the text as it came, not copied
        if (input.empty()) return;
        HideThinkingIndicator();
        m_renderer->AppendText(input, m_replyColour);
        m_replyHasContent = true; // it starts with visible text, or follows some
        return;
    }
    const std::string part = BelowReasoning(input.substr(skip));
    if (part.empty()) return;
    HideThinkingIndicator();
    m_renderer->AppendText(part, m_replyColour);
    if (HasNonWhitespace(part)) m_replyHasContent = true;
}

// Takes the next chunk of a live reply, cut at any point. m_think carries its state from one chunk
// to the next and sorts the text into reasoning and answer, and each kind takes its own way into
// the control.
void ChatDisplay::AppendAssistantDelta(const std::string& chunk) {
    BeforeWrite();
    if (!m_ctrl) return;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    MoveInsertionToEnd();
    if (m_think.PassesThrough()) { // answer text only from here on: no copy of it
        WriteAnswerText(chunk);
        HideCaret();
        return;
    }
    std::vector<ThinkPiece> pieces;
    m_think.Feed(chunk, pieces);
    for (const auto& piece : pieces) {
        if (piece.reasoning) {
            WriteReasoningText(piece.text);
            ScrollToEnd();
        } else {
            WriteAnswerText(piece.text);
        }
    }
    HideCaret();
}

// Closes a live reply: text still held back is written, a blank line is added and the reply's
// state is dropped.
void ChatDisplay::EndAssistantMessage() {
    if (!m_ctrl) return;
    {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        HideThinkingIndicator();
        std::vector<ThinkPiece> pieces;
        bool endedInThink = false;
        // Gives up what was held while it was undecided whether it opened a reasoning block, and
        // reports whether the reply ended inside one.
        m_think.Finish(pieces, &endedInThink);
        for (const auto& piece : pieces) {
            if (piece.reasoning) AppendStyledText(piece.text, m_reasoningColour);
            else m_renderer->AppendText(piece.text, m_replyColour); // undecided opening, untrimmed
        }
        if (endedInThink) {
            AppendStyledText("\n\n", m_reasoningColour);
        } else {
            // The renderer may hold text for an unfinished line. It has to come out before the
            // closing breaks, or it would end up below them.
            m_renderer->Flush(m_replyColour);
            AppendStyledText("\n\n", m_replyColour);
        }
        ResetLiveState();
    }
    HideCaret();
}

// Takes back the open reply, label included, with everything written after its start. With no
// reply open, no text is removed.
void ChatDisplay::DiscardAssistantMessage() {
    HideThinkingIndicator();
    if (m_ctrl && m_replyStart >= 0) {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        MoveInsertionToEnd();
        const int end = int(m_ctrl->GetLastPosition());
        if (m_replyStart < end) {
            const int from = m_replyStart;
            // Entries that begin inside the removed text go with it. With a reply start of 420, a
            // card at 300 stays and one at 450 is dropped. The cut reaches the end of the text, so
            // no position is left behind it to shift.
            std::erase_if(m_fileCards, [from](const FileCardAction& c) { return c.start >= from; });
            std::erase_if(m_detailsToggles, [from](const DetailsToggle& t) { return t.bodyStart >= from; });
            if (m_approvalStart >= from) {
                m_approvalButtons.clear();
                m_approvalStart = m_approvalEnd = -1;
            }
            std::erase_if(m_renderer->m_copyButtons, [from](const CodeCopyButton& b) { return b.start >= from; });
            if (!m_chatCtrl || !m_chatCtrl->RemoveTail(from)) m_ctrl->Remove(from, end);
        }
    }
    // Also drops text the renderer still holds, which would otherwise turn up in the next reply.
    m_renderer->Reset();
    ResetLiveState();
    ScrollToEnd();
    HideCaret();
}

// Starts a finished reply that is written in steps: the returned pieces go one by one, whole or in
// parts, to AppendReplayedPiece, and EndReplayedReply closes it.
std::vector<ThinkPiece> ChatDisplay::BeginReplayedReply(const std::string& label, const std::string& text,
                                                        const wxColour& colour) {
    if (!m_ctrl) return {};
    HideThinkingIndicator();
    BeginAssistantMessage(label, colour);
    // Outside a batch BeginAssistantMessage has just shown the spinner, and a finished reply has
    // nothing to wait for.
    HideThinkingIndicator();
    std::vector<ThinkPiece> pieces = SplitCompleteReply(text);
    for (ThinkPiece& piece : pieces) piece.text = BelowReasoning(std::move(piece.text));
    return pieces;
}

// Writes one piece, or a part of one; continued is true for each part after the first.
void ChatDisplay::AppendReplayedPiece(bool reasoning, const std::string& text, const wxColour& colour,
                                      bool continued) {
    if (!m_ctrl) return;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    // A piece after reasoning whose last line is open starts on a line of its own, as
    // AppendAssistantMessage writes it; only its first part can need that.
    if (reasoning) {
        // Reasoning goes straight into the control, so answer text the renderer still holds must
        // be written first to keep the order. Later parts follow reasoning and have nothing to
        // flush.
        if (!continued) m_renderer->Flush(colour);
        WriteReasoning(!continued && m_reasoningLineOpen ? BelowReasoning(text) : text);
    } else if (!continued && m_reasoningLineOpen) {
        m_renderer->AppendText(BelowReasoning(text), colour);
    } else {
        m_renderer->AppendText(text, colour);
    }
}

// Opens a further stretch of a reply at the end of the text, without a label. It counts as a new
// start, so m_replyStart points at this stretch and not at an earlier one.
void ChatDisplay::ContinueReplayedReply(const wxColour& colour) {
    BeforeWrite();
    if (!m_ctrl) return;
    HideThinkingIndicator();
    RemoveRunningToolBlock();
    StartReplyAtEnd(colour);
}

// A reply's text starts at the transcript's end, with nothing of the last reply's state.
void ChatDisplay::StartReplyAtEnd(const wxColour& colour) {
    MoveInsertionToEnd();
    // Text from here on belongs to the reply: a discard cuts from this position, and a notice put
    // above the reply goes in at it.
    m_replyStart = int(m_ctrl->GetInsertionPoint());
    m_think.Reset();
    m_replyHasContent = false;
    m_reasoningLineOpen = false;
    m_replyColour = colour;
    m_renderer->Reset();
}

// Ends a first stretch of a reply without the closing blank line, so that what is written next can
// follow on directly.
void ChatDisplay::EndReplayedReplyHead(const wxColour& colour) {
    if (!m_ctrl) return;
    {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        m_renderer->Flush(colour); // at a line's start outside a block: only what is held
        ResetLiveState();
    }
    HideCaret();
}

// hadPieces is false for a reply without text; the renderer then has nothing to write out, and
// just the blank line is added.
void ChatDisplay::EndReplayedReply(bool hadPieces, const wxColour& colour) {
    if (!m_ctrl) return;
    {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        if (hadPieces) m_renderer->Flush(colour);
        AppendStyledText("\n\n", colour);
        ResetLiveState();
    }
    ScrollToEnd();
    HideCaret();
}

// Writes a finished reply in one call, with the same steps as the replay functions: label, pieces,
// flush, blank line.
void ChatDisplay::AppendAssistantMessage(const std::string& label, const std::string& text, const wxColour& colour) {
    BeforeWrite();
    if (!m_ctrl) return;
    HideThinkingIndicator();
    BeginAssistantMessage(label, colour);
    HideThinkingIndicator();
    {
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        // Shown as the live road shows it: each reasoning block on lines of its own.
        const auto pieces = SplitCompleteReply(text);
        for (const auto& piece : pieces) {
            if (piece.reasoning) {
                // Held answer text goes out before the reasoning that follows it, which does not
                // pass through the renderer.
                m_renderer->Flush(colour);
                WriteReasoning(BelowReasoning(piece.text));
            } else {
                m_renderer->AppendText(BelowReasoning(piece.text), colour);
            }
        }
        if (!pieces.empty()) m_renderer->Flush(colour);
        AppendStyledText("\n\n", colour);
        // The reply is finished, so notices that come later are appended below it and not placed
        // above it.
        ResetLiveState();
    }
    ScrollToEnd();
    HideCaret();
}
