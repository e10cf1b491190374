#include "ui/transcript/chat_display_ctrl.h"

#include "app/post_event.h"
#include "platform/text_shaping.h"
#include "ui/transcript/narrow_text.h"
#include "ui/transcript/repeat_run.h"
#include "ui/transcript/styled_text.h"
#include "ui/transcript/transcript_paragraph.h"

#include <wx/app.h>
#include <wx/caret.h>
#include <wx/clipbrd.h>
#include <wx/dcbuffer.h>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/graphics.h>
#include <wx/scrolwin.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace {

constexpr int kDragTimerId = 6101;
constexpr int kPanTimerId = 6102;
constexpr int kPanDeadZone = 12;
// A run of text is kept in children of at most this many characters: the toolkit copies a
// child's whole text to measure or draw any part of it.
constexpr size_t kRunChars = 4096;
// A transcript this long is laid out from its end, the rest in idle time, however few its
// paragraphs.
constexpr long kLazyLayoutChars = 2'000'000;

int MarginPixels(const wxTextAttrDimension& dim, wxRichTextObject& obj, wxDC& dc) {
    if (!dim.IsValid()) return 0;
    if (dim.GetUnits() == wxTEXT_ATTR_UNITS_PIXELS) return dim.GetValue();
    if (dim.GetUnits() == wxTEXT_ATTR_UNITS_TENTHS_MM) return obj.ConvertTenthsMMToPixels(dc, dim.GetValue());
    return 0;
}

// text[0, length) as a string; narrow text is all ASCII.
template <class C> wxString Widen(const C* text, size_t length) {
    if constexpr (std::is_same_v<C, char>) return CwNarrowText::Widen(text, length);
    else return wxString(text, length);
}

// Keeps a full piece of ASCII text one byte a character; other text stays as it is.
void NarrowIfAscii(wxRichTextParagraph* para, wxRichTextObjectList::compatibility_iterator node) {
    auto* text = dynamic_cast<wxRichTextPlainText*>(node->GetData());
    if (!text) return;
    const wxString& value = text->GetText();
    if (!CwNarrowText::AllNarrow(value.wx_str(), value.length())) return;
    auto* narrow = new CwNarrowText(value.wx_str(), value.length(), para, &text->GetAttributes());
    narrow->SetProperties(text->GetProperties());
    narrow->SetRange(text->GetRange());
    node->SetData(narrow);
    delete text;
}

// The toolkit edits text only in its own text objects: the children of para that touch
// [from, to] and keep their characters otherwise (runs of one character when withRuns,
// narrow text) become text.
void WidenAt(wxRichTextParagraph* para, long from, long to, bool withRuns) {
    for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext()) {
        wxRichTextObject* child = c->GetData();
        const wxRichTextRange r = child->GetRange();
        if (r.GetEnd() + 1 < from || r.GetStart() > to) continue;
        if (auto* styled = dynamic_cast<CwStyledText*>(child)) {
            // A text object for each styled run, in its place.
            std::vector<wxRichTextObject*> texts = styled->AsTexts(para);
            if (texts.empty()) continue;
            c->SetData(texts.front());
            for (size_t i = texts.size(); i-- > 1;) {
                if (c->GetNext()) para->GetChildren().Insert(c->GetNext(), texts[i]);
                else para->GetChildren().Append(texts[i]);
            }
            for (size_t i = 1; i < texts.size(); ++i) c = c->GetNext();
            delete child;
            continue;
        }
        if (!dynamic_cast<CwNarrowText*>(child) && !(withRuns && dynamic_cast<CwRepeatRun*>(child))) continue;
        wxRichTextAttr attr(child->GetAttributes());
        auto* text = new wxRichTextPlainText(child->GetTextForRange(r), nullptr, &attr);
        text->SetProperties(child->GetProperties());
        text->SetParent(para);
        text->SetRange(r);
        c->SetData(text);
        delete child;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------
// PanOriginIcon

PanOriginIcon::PanOriginIcon(wxWindow* parent) : wxPopupWindow(parent, wxBORDER_NONE) {
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    SetSize(34, 34);
    Bind(wxEVT_PAINT, &PanOriginIcon::OnPaint, this);
}

void PanOriginIcon::OnPaint(wxPaintEvent&) {
    wxAutoBufferedPaintDC dc(this);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    std::unique_ptr<wxGraphicsContext> gc(wxGraphicsContext::Create(dc));
    if (!gc) return;
    const wxColour grey(96, 96, 96);
    gc->SetPen(wxPen(grey, 1));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->DrawEllipse(1.5, 1.5, 31, 31);
    gc->SetPen(*wxTRANSPARENT_PEN);
    gc->SetBrush(wxBrush(grey));
    wxPoint2DDouble up[] = {{17, 5}, {12.5, 11}, {21.5, 11}};
    wxPoint2DDouble down[] = {{17, 29}, {12.5, 23}, {21.5, 23}};
    gc->DrawLines(3, up);
    gc->DrawLines(3, down);
    gc->SetPen(wxPen(grey, 1));
    gc->SetBrush(*wxTRANSPARENT_BRUSH);
    gc->DrawEllipse(14.5, 14.5, 5, 5);
}

// ---------------------------------------------------------------------------------------------
// ChatDisplayCtrl

ChatDisplayCtrl::ChatDisplayCtrl(wxWindow* parent, int, const wxString& value, const wxPoint& pos,
                                 const wxSize& size, long)
    : wxRichTextCtrl(parent, wxID_ANY, value, pos, size, wxRE_MULTILINE | wxRE_READONLY | wxBORDER_NONE),
      m_dragScrollTimer(this, kDragTimerId), m_panTimer(this, kPanTimerId) {
    // The transcript keeps no undo history: nothing in it is edited by the user.
    BeginSuppressUndo();
    // Explicit font and colours: asking the theme for the defaults on every call is slow.
    SetFont(GetFont());
    SetBackgroundColour(GetBackgroundColour());
    SetForegroundColour(GetForegroundColour());
    SetDelayedLayoutThreshold(0x7fffffff);
    Bind(wxEVT_PAINT, &ChatDisplayCtrl::OnPaintFast, this);
    Bind(wxEVT_SET_FOCUS, &ChatDisplayCtrl::OnSetFocus, this);
    Bind(wxEVT_LEFT_DOWN, &ChatDisplayCtrl::OnLeftDown, this);
    Bind(wxEVT_MOTION, &ChatDisplayCtrl::OnMotion, this);
    Bind(wxEVT_LEFT_UP, &ChatDisplayCtrl::OnLeftUp, this);
    Bind(wxEVT_MOUSE_CAPTURE_LOST, &ChatDisplayCtrl::OnMouseCaptureLost, this);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnDragScrollTimer, this, kDragTimerId);
    Bind(wxEVT_MOUSEWHEEL, &ChatDisplayCtrl::OnMouseWheel, this);
    Bind(wxEVT_KEY_DOWN, &ChatDisplayCtrl::OnKeyDown, this);
    Bind(wxEVT_SIZE, &ChatDisplayCtrl::OnSize, this);
    Bind(wxEVT_SYS_COLOUR_CHANGED, &ChatDisplayCtrl::OnSysColourChanged, this);
    Bind(wxEVT_MIDDLE_DOWN, &ChatDisplayCtrl::OnMiddleDown, this);
    Bind(wxEVT_MIDDLE_UP, &ChatDisplayCtrl::OnMiddleUp, this);
    Bind(wxEVT_TIMER, &ChatDisplayCtrl::OnPanTimer, this, kPanTimerId);
    Bind(wxEVT_IDLE, &ChatDisplayCtrl::OnIdleLayout, this);
    // Told by the window itself: a close lays nothing out again (the sink is unbound when the
    // control goes).
    if (wxWindow* top = wxGetTopLevelParent(this); top && top != this)
        top->Bind(wxEVT_CLOSE_WINDOW, &ChatDisplayCtrl::OnTopLevelClose, this);
    m_measureBitmap.Create(1, 1);
    CallAfter([this] { HideOwnCaret(); });
}

ChatDisplayCtrl::~ChatDisplayCtrl() {
    m_dragScrollTimer.Stop();
    m_panTimer.Stop();
    if (HasCapture()) ReleaseMouse();
    onUserScroll = nullptr;
    isFollowingEnd = nullptr;
    onViewportChanged = nullptr;
}

void ChatDisplayCtrl::HideOwnCaret() {
    if (GetCaret() && GetCaret()->IsVisible()) GetCaret()->Hide();
}

int ChatDisplayCtrl::PixelsPerUnitY() const {
    int x = 0, y = 0;
    GetScrollPixelsPerUnit(&x, &y);
    return y;
}

void ChatDisplayCtrl::SuppressCaretSoon() {
    CallAfter([this] { HideOwnCaret(); });
}

void ChatDisplayCtrl::PinToBottomSoon() {
    if (m_pinPending) return;
    m_pinPending = true;
    CallAfter([this] {
        m_pinPending = false;
        if (Deferred()) return;
        if (isFollowingEnd && isFollowingEnd()) ScrollToBottomNow();
    });
}

void ChatDisplayCtrl::NotifyViewportChangedSoon() {
    if (onUserScroll) onUserScroll();
    if (m_viewportNotifyPending) return;
    m_viewportNotifyPending = true;
    CallAfter([this] {
        m_viewportNotifyPending = false;
        if (onViewportChanged) onViewportChanged();
    });
}

void ChatDisplayCtrl::ScrollToBottomNow() {
    const int ppu = PixelsPerUnitY();
    if (ppu < 1) return;
    int vw = 0, vh = 0, cw = 0, ch = 0;
    GetVirtualSize(&vw, &vh);
    GetClientSize(&cw, &ch);
    const int target = int(std::ceil(std::max(0, vh - ch) / double(ppu)));
    int vx = 0, vy = 0;
    GetViewStart(&vx, &vy);
    if (vy != target) {
        m_ownScroll = true;
        Scroll(vx, target);
        m_ownScroll = false;
    }
}

// --- fast paths ------------------------------------------------------------------------------

void ChatDisplayCtrl::MoveCaretToEnd() {
    SetCaretPosition(GetLastPosition() - 1);
    SetCaretPositionForDefaultStyle(-2);
}

void ChatDisplayCtrl::SelectAll() {
    wxRichTextCtrl::SelectAll();
    if (selectAllWanted) selectAllWanted();
}

void ChatDisplayCtrl::Copy() {
    if (!CanCopy()) return;
    if (copyHeld && copyHeld()) return;
    wxString text = GetBuffer().GetTextForRange(GetInternalSelectionRange());
    if (text.find(wxUniChar(0)) == wxString::npos) {
        wxRichTextCtrl::Copy();
        return;
    }
    text.Replace(wxString(wxUniChar(0)), wxString(wxUniChar(0xFFFD)));
    if (wxTheClipboard->Open()) {
        wxTheClipboard->SetData(new wxTextDataObject(text));
        wxTheClipboard->Close();
    }
}

void ChatDisplayCtrl::AppendStyled(const wxString& text, const wxRichTextAttr& attr, bool shareLines) {
    AppendChars(text.wx_str(), text.length(), attr, shareLines);
}

void ChatDisplayCtrl::AppendStyled(std::wstring_view text, const wxRichTextAttr& attr, bool shareLines) {
    AppendChars(text.data(), text.size(), attr, shareLines);
}

void ChatDisplayCtrl::AppendStyledAscii(std::string_view text, const wxRichTextAttr& attr, bool shareLines) {
    AppendChars(text.data(), text.size(), attr, shareLines);
}

namespace {

// A paragraph of lines the stream may write on: its last child keeps characters.
bool TakesLines(wxRichTextParagraph* para) {
    auto* lines = dynamic_cast<CwTranscriptParagraph*>(para);
    if (!lines || !lines->HoldsLines() || para->GetChildren().IsEmpty()) return false;
    wxRichTextObject* last = para->GetChildren().GetLast()->GetData();
    return dynamic_cast<wxRichTextPlainText*>(last) || dynamic_cast<CwTextRun*>(last);
}

// The last character of a paragraph of lines, 0 when it has none.
wchar_t LastLinesChar(wxRichTextParagraph* para) {
    if (!TakesLines(para)) return 0;
    wxRichTextObject* last = para->GetChildren().GetLast()->GetData();
    if (auto* text = dynamic_cast<wxRichTextPlainText*>(last))
        return text->GetText().empty() ? 0 : wchar_t(text->GetText().Last().GetValue());
    if (auto* narrow = dynamic_cast<CwNarrowText*>(last)) return narrow->Bytes().empty() ? 0 : narrow->Bytes().back();
    if (auto* styled = dynamic_cast<CwStyledText*>(last)) return styled->Length() ? styled->CharAt(styled->Length() - 1) : 0;
    return 0;
}

// The empty paragraph a line break of the stream left at the end.
bool EmptyLinesTail(wxRichTextParagraph* para) {
    if (!TakesLines(para) || para->GetChildCount() != 1) return false;
    auto* text = dynamic_cast<wxRichTextPlainText*>(para->GetChildren().GetFirst()->GetData());
    return text && text->GetText().empty();
}

} // namespace

template <class C>
void ChatDisplayCtrl::AppendChars(const C* chars, size_t length, const wxRichTextAttr& attr, bool shareLines) {
    if (length == 0) return;
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextAttr style(attr);
    if (buffer.GetChildren().IsEmpty()) {
        auto* p = new CwTranscriptParagraph(&buffer);
        p->AppendChild(new wxRichTextPlainText(wxEmptyString, p, &style));
        buffer.AppendChild(p);
    }
    auto* para = dynamic_cast<wxRichTextParagraph*>(buffer.GetChildren().GetLast()->GetData());
    if (!para) { // not ours to patch: the ordinary path
        MoveCaretToEnd();
        BeginStyle(attr);
        WriteText(Widen(chars, length));
        EndStyle();
        return;
    }
    long changeAt = GetLastPosition();
    if (!shareLines && LastLinesChar(para) == L'\n') {
        // Text other than lines starts a paragraph of its own: the line break a paragraph of
        // lines ends with (left by a line cut off behind it) becomes that paragraph's start.
        wxRichTextObject* last = para->GetChildren().GetLast()->GetData();
        if (auto* text = dynamic_cast<wxRichTextPlainText*>(last)) text->SetText(text->GetText().Left(text->GetText().length() - 1));
        else if (auto* narrow = dynamic_cast<CwNarrowText*>(last)) narrow->Truncate(narrow->Length() - 1);
        else if (auto* styled = dynamic_cast<CwStyledText*>(last)) styled->Truncate(styled->Length() - 1);
        if (last->GetRange().GetLength() <= 1 && para->GetChildCount() > 1) {
            para->GetChildren().Erase(para->GetChildren().GetLast());
            delete last;
        }
        auto* next = new CwTranscriptParagraph(&buffer);
        next->AppendChild(new wxRichTextPlainText(wxEmptyString, next, &style));
        buffer.AppendChild(next);
        TailChanged(para, changeAt - 1);
        para = next;
    }
    // Appends text[from, end) to p in the given style. A full piece of ASCII text is kept
    // narrow; the last piece stays text while it grows (each append adds to it in place) and is
    // narrowed when full.
    auto appendPlain = [](wxRichTextParagraph* p, const C* text, size_t from, size_t end, wxRichTextAttr& st) {
        wxRichTextObjectList& kids = p->GetChildren();
        wxRichTextPlainText* last =
            kids.IsEmpty() ? nullptr : dynamic_cast<wxRichTextPlainText*>(kids.GetLast()->GetData());
        size_t at = from;
        if (last && last->GetText().empty()) {
            at = std::min(end, from + kRunChars);
            last->SetText(Widen(text + from, at - from));
            last->SetAttributes(st);
        } else if (last && last->GetAttributes() == st && last->GetText().length() < kRunChars) {
            at = std::min(end, from + kRunChars - last->GetText().length());
            last->SetText(last->GetText() + Widen(text + from, at - from));
        }
        if (at > from && last->GetText().length() == kRunChars) NarrowIfAscii(p, kids.GetLast());
        for (; at < end; at += kRunChars) {
            const size_t n = std::min(kRunChars, end - at);
            if (n == kRunChars && CwNarrowText::AllNarrow(text + at, n))
                p->AppendChild(new CwNarrowText(text + at, n, p, &st));
            else
                p->AppendChild(new wxRichTextPlainText(Widen(text + at, n), p, &st));
        }
    };
    // The same in a paragraph of lines, whose styled runs share pieces of styled text.
    auto appendStyled = [](wxRichTextParagraph* p, const C* text, size_t from, size_t end, wxRichTextAttr& st) {
        wxRichTextObjectList& kids = p->GetChildren();
        wxRichTextObject* lastChild = kids.IsEmpty() ? nullptr : kids.GetLast()->GetData();
        auto* last = dynamic_cast<CwStyledText*>(lastChild);
        if (auto* empty = dynamic_cast<wxRichTextPlainText*>(lastChild); empty && empty->GetText().empty()) {
            kids.Erase(kids.GetLast()); // the empty text a new paragraph starts with
            delete empty;
        }
        for (size_t at = from; at < end;) {
            if (!last || size_t(last->Length()) >= CwStyledText::kMaxChars || last->StylesFull()) {
                if (last) last->Compact();
                last = new CwStyledText(p, st);
                p->AppendChild(last);
            }
            const size_t n = std::min(end - at, CwStyledText::kMaxChars - size_t(last->Length()));
            last->Append(text + at, n, st);
            at += n;
        }
    };
    // Lines written on a paragraph of lines continue it: the empty paragraph the last line
    // break left becomes a line break in the text before it.
    // The first paragraph's children up to this one keep their ranges (null: none does).
    wxRichTextObjectList::compatibility_iterator keptChild;
    bool keptKnown = false;
    if (shareLines && EmptyLinesTail(para)) {
        auto tailNode = buffer.GetChildren().GetLast();
        auto prevNode = tailNode->GetPrevious();
        auto* prev = prevNode ? dynamic_cast<wxRichTextParagraph*>(prevNode->GetData()) : nullptr;
        if (prev && TakesLines(prev) && prev->GetRange().GetEnd() + 1 == changeAt &&
            (m_linesParagraphLimit <= 0 || prev->GetRange().GetLength() < m_linesParagraphLimit)) {
            wxRichTextAttr breakStyle(para->GetChildren().GetFirst()->GetData()->GetAttributes());
            if (m_tailDirty == para) m_tailDirty = nullptr;
            if (m_lazyEnd == tailNode) m_lazyEnd = prevNode;
            // The tail is laid out (at the layout's width) with what joins it.
            if (m_settleRest == tailNode) m_settleRest = wxRichTextObjectList::compatibility_iterator();
            if (m_lazyNode == tailNode && m_settleSteps && !m_lazyEnd) {
                m_lazyPending = m_settleSteps = false;
                m_lazyNode = wxRichTextObjectList::compatibility_iterator();
            }
            if (m_lazyNode == tailNode) ForgetLazyNodes();
            buffer.GetChildren().Erase(tailNode);
            delete para;
            para = prev;
            changeAt = prev->GetRange().GetEnd();
            keptChild = prev->GetChildren().GetLast()->GetPrevious();
            keptKnown = true;
            static const C kBreak[1] = {C('\n')};
            appendStyled(prev, kBreak, 0, 1, breakStyle);
        }
    }
    wxRichTextParagraph* first = para;
    if (!keptKnown && shareLines && TakesLines(para)) {
        keptChild = para->GetChildren().GetLast()->GetPrevious();
        keptKnown = true;
    }
    // Appends n of c to p as a run of one character.
    auto appendRepeat = [&style](wxRichTextParagraph* p, wchar_t c, size_t n) {
        wxRichTextObjectList& kids = p->GetChildren();
        wxRichTextObject* last = kids.IsEmpty() ? nullptr : kids.GetLast()->GetData();
        auto* run = dynamic_cast<CwRepeatRun*>(last);
        if (run && run->Char() == c && run->GetAttributes() == style) {
            run->SetCount(run->Count() + long(n));
            return;
        }
        if (auto* empty = dynamic_cast<wxRichTextPlainText*>(last); empty && empty->GetText().empty()) {
            kids.Erase(kids.GetLast());
            delete empty;
        }
        p->AppendChild(new CwRepeatRun(c, long(n), p, &style));
    };
    // Appends text[from, end) to p, long runs of one character as such.
    auto appendRun = [&](wxRichTextParagraph* p, size_t from, size_t end) {
        const bool lines = shareLines && TakesLines(p);
        auto appendText = [&](wxRichTextParagraph* q, const C* text, size_t a, size_t b, wxRichTextAttr& st) {
            if (lines) appendStyled(q, text, a, b, st);
            else appendPlain(q, text, a, b, st);
        };
        const size_t minRun = size_t(CwRepeatRun::kMinChars);
        size_t at = from; // text from here on is not written yet
        for (size_t i = from; i < end;) {
            size_t j = i + 1;
            while (j < end && chars[j] == chars[i]) ++j;
            if (j - i >= minRun && CwRepeatRun::Repeatable(wchar_t(chars[i]))) {
                if (i > at) appendText(p, chars, at, i, style);
                appendRepeat(p, wchar_t(chars[i]), j - i);
                at = j;
            }
            i = j;
        }
        if (end > at) appendText(p, chars, at, end, style);
    };
    for (size_t start = 0;;) {
        size_t nl = size_t(std::find(chars + start, chars + length, C('\n')) - chars);
        if (shareLines && TakesLines(para)) {
            // The lines go into this paragraph; a line break that ends the text ends it too, so
            // whatever comes next other than lines starts a paragraph of its own.
            nl = chars[length - 1] == C('\n') ? length - 1 : length;
            if (nl > start) appendRun(para, start, nl);
        } else if (nl > start) {
            appendRun(para, start, nl);
        }
        if (nl == length) break;
        auto* next = new CwTranscriptParagraph(&buffer);
        if (shareLines) next->SetHoldsLines();
        next->AppendChild(new wxRichTextPlainText(wxEmptyString, next, &style));
        buffer.AppendChild(next);
        para = next;
        start = nl + 1;
        if (start == length) break;
    }
    long firstEnd = -1;
    if (keptKnown) {
        // Only the children written on or added need their ranges worked out.
        long pos = keptChild ? keptChild->GetData()->GetRange().GetEnd() + 1 : first->GetRange().GetStart();
        long end = pos - 1;
        for (auto c = keptChild ? keptChild->GetNext() : first->GetChildren().GetFirst(); c; c = c->GetNext()) {
            c->GetData()->CalculateRange(pos, end);
            c->GetData()->Invalidate(wxRICHTEXT_ALL);
            pos = end + 1;
        }
        firstEnd = pos; // the paragraph's own end follows its text
    }
    TailChanged(first, changeAt, firstEnd);
}

bool ChatDisplayCtrl::AppendPad(int width, const wxRichTextAttr& attr) {
    wxRichTextBuffer& buffer = GetBuffer();
    if (buffer.GetChildren().IsEmpty()) return false;
    auto* para = dynamic_cast<CwTranscriptParagraph*>(buffer.GetChildren().GetLast()->GetData());
    if (!para || !TakesLines(para) || !dynamic_cast<CwStyledText*>(para->GetChildren().GetLast()->GetData()))
        return false;
    const long at = GetLastPosition();
    AppendChars(" ", 1, attr, true);
    auto* styled = dynamic_cast<CwStyledText*>(para->GetChildren().GetLast()->GetData());
    if (styled) {
        styled->PadLast(width);
        para->TextChangedFrom(at);
    }
    return true;
}

bool ChatDisplayCtrl::RemoveTail(long from) {
    wxRichTextBuffer& buffer = GetBuffer();
    if (buffer.GetChildren().IsEmpty()) return false;
    auto* para = dynamic_cast<wxRichTextParagraph*>(buffer.GetChildren().GetLast()->GetData());
    if (!para || from < para->GetRange().GetStart()) return false;
    if (from >= GetLastPosition()) return true;
    wxRichTextObjectList& kids = para->GetChildren();
    wxRichTextAttr endStyle;
    bool haveStyle = false;
    while (!kids.IsEmpty()) {
        wxRichTextObject* child = kids.GetLast()->GetData();
        const wxRichTextRange r = child->GetRange();
        if (r.GetStart() >= from) {
            endStyle = child->GetAttributes();
            haveStyle = true;
            kids.Erase(kids.GetLast()); // from the end: RemoveChild searches from the front
            delete child;
            continue;
        }
        if (r.GetEnd() >= from) {
            if (auto* t = dynamic_cast<wxRichTextPlainText*>(child))
                t->SetText(t->GetText().Left(from - r.GetStart()));
            else if (auto* run = dynamic_cast<CwRepeatRun*>(child))
                run->SetCount(from - r.GetStart());
            else if (auto* narrow = dynamic_cast<CwNarrowText*>(child))
                narrow->Truncate(from - r.GetStart());
            else if (auto* styled = dynamic_cast<CwStyledText*>(child))
                styled->Truncate(from - r.GetStart());
        }
        break;
    }
    if (kids.IsEmpty()) para->AppendChild(new wxRichTextPlainText(wxEmptyString, para, haveStyle ? &endStyle : nullptr));
    TailChanged(para, from);
    return true;
}

bool ChatDisplayCtrl::ReplaceNearEnd(long from, long to, const wxString& text, const wxRichTextAttr& attr) {
    if (from < 0 || to < from || text.find('\n') != wxString::npos) return false;
    wxRichTextBuffer& buffer = GetBuffer();
    auto node = buffer.GetChildren().GetLast();
    for (int hops = 0; node && hops < 16; ++hops, node = node->GetPrevious())
        if (node->GetData()->GetRange().GetStart() <= from) break;
    if (!node) return false;
    auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
    // The range must lie inside the paragraph's text, before its closing line break.
    if (!para || para->GetRange().GetStart() > from || to > para->GetRange().GetEnd())
        return false;
    WidenAt(para, from, to, false);
    wxRichTextObjectList& kids = para->GetChildren();
    for (auto c = kids.GetFirst(); c; c = c->GetNext()) {
        const wxRichTextRange r = c->GetData()->GetRange();
        const bool overlaps = r.GetStart() < to && r.GetEnd() >= from;
        if (overlaps && !dynamic_cast<wxRichTextPlainText*>(c->GetData())) return false;
    }
    wxRichTextAttr style(attr);
    bool inserted = text.empty();
    for (auto c = kids.GetFirst(); c;) {
        auto next = c->GetNext();
        wxRichTextObject* child = c->GetData();
        const wxRichTextRange r = child->GetRange(); // [start, end] inclusive
        if (auto* t = dynamic_cast<wxRichTextPlainText*>(child)) {
            const long len = long(t->GetText().length());
            const long cutFrom = std::clamp(from - r.GetStart(), 0L, len);
            const long cutTo = std::clamp(to - r.GetStart(), 0L, len);
            if (r.GetStart() <= from && from <= r.GetStart() + len && !inserted) {
                // Split here: keep the head, insert the new run, keep the tail.
                const wxString head = t->GetText().Left(cutFrom);
                const wxString tail = t->GetText().Mid(cutTo);
                t->SetText(head);
                auto insert = [&](wxRichTextObject* obj) { // before next, or at the end
                    if (next) para->InsertChild(obj, next->GetData());
                    else para->AppendChild(obj);
                };
                insert(new wxRichTextPlainText(text, para, &style));
                if (!tail.empty()) {
                    wxRichTextAttr tailStyle(t->GetAttributes());
                    insert(new wxRichTextPlainText(tail, para, &tailStyle));
                }
                inserted = true;
            } else if (cutFrom < cutTo) {
                t->SetText(t->GetText().Left(cutFrom) + t->GetText().Mid(cutTo));
            }
        }
        c = next;
    }
    if (!inserted) return false;
    // Drop emptied runs, keeping one so the paragraph keeps its style.
    for (auto c = kids.GetFirst(); c && kids.GetCount() > 1;) {
        auto next = c->GetNext();
        if (auto* t = dynamic_cast<wxRichTextPlainText*>(c->GetData()); t && t->GetText().empty())
            para->RemoveChild(t, true);
        c = next;
    }
    TailChanged(para, from);
    return true;
}

// Top of the laid-out line of para that holds pos, or -1 when para has no layout yet. Lines
// above it keep their wrapping when text changes at pos or after it.
static int LineTopAt(wxRichTextParagraph* para, long pos) {
    if (auto* own = dynamic_cast<CwTranscriptParagraph*>(para)) return own->DisplayLineTopAt(pos);
    const wxRichTextLineVector& lines = para->GetLines();
    const auto after =
        std::upper_bound(lines.begin(), lines.end(), pos, [](long p, const wxRichTextLine* line) {
            return p < line->GetAbsoluteRange().GetStart();
        });
    return after == lines.begin() ? -1 : (*(after - 1))->GetAbsolutePosition().y;
}

// Paragraphs that keep measured text are told what of it may have changed.
static void NoteTextChange(wxRichTextObject* obj, long pos) {
    if (auto* para = dynamic_cast<CwTranscriptParagraph*>(obj)) para->TextChangedFrom(pos);
}

void ChatDisplayCtrl::ForeignTextChange() { CwTranscriptParagraph::NoteForeignEdit(); }

void ChatDisplayCtrl::TailChanged(wxRichTextParagraph* first, long changeAt, long firstEnd) {
    wxRichTextBuffer& buffer = GetBuffer();
    NoteTextChange(first, changeAt);
    const int lineTop = first->GetLines().empty() || first->GetCachedSize().y <= 0 ? -1 : LineTopAt(first, changeAt);
    wxRichTextObjectList& paras = buffer.GetChildren();
    // Walk back from the end to the first changed paragraph: appends touch only the tail.
    wxRichTextObjectList::compatibility_iterator node = paras.GetLast();
    while (node && node->GetData() != first) node = node->GetPrevious();
    if (!node) {
        buffer.UpdateRanges();
        buffer.Invalidate(wxRICHTEXT_ALL);
        m_fullRefresh = true;
    } else {
        long pos = first->GetRange().GetStart();
        long end = pos;
        for (auto n = node; n; n = n->GetNext()) {
            if (n == node && firstEnd >= 0) {
                // Its children's ranges are up to date: a paragraph of many lines is not
                // walked whole for each line written on it.
                end = firstEnd;
                first->SetRange(wxRichTextRange(pos, end));
            } else {
                n->GetData()->CalculateRange(pos, end);
            }
            pos = end + 1;
        }
        buffer.SetRange(wxRichTextRange(0, end));
        buffer.SetOwnRange(wxRichTextRange(0, end));
        // Invalidate the changed paragraphs themselves: the buffer-wide call visits every
        // paragraph of the conversation. A paragraph of lines lays out its own way, from its
        // text, and would have each of its children visited.
        for (auto n = node; n; n = n->GetNext()) {
            if (n == node && firstEnd >= 0) n->GetData()->wxRichTextObject::Invalidate(wxRICHTEXT_ALL);
            else n->GetData()->Invalidate(wxRICHTEXT_ALL);
        }
        buffer.DoInvalidate(wxRichTextRange(first->GetRange().GetStart(), end));
        if (!m_tailDirty || first->GetRange().GetStart() < m_tailDirty->GetRange().GetStart()) {
            m_tailDirty = first;
            m_refreshFromTailTop = lineTop < 0;
        }
        if (lineTop >= 0 && (m_refreshTop < 0 || lineTop < m_refreshTop)) m_refreshTop = lineTop;
    }
    MoveCaretToEnd();
    if (!Deferred()) {
        LayoutContent();
        if (isFollowingEnd && isFollowingEnd()) ScrollToBottomNow();
        FlushRefresh();
    }
}

void ChatDisplayCtrl::FlushRefresh() {
    if (Deferred()) return;
    if (m_fullRefresh) {
        Refresh(false);
    } else if (m_refreshTop >= 0) {
        int cw = 0, ch = 0;
        GetClientSize(&cw, &ch);
        wxPoint top = GetScaledRect(wxRect(0, m_refreshTop, 1, 1)).GetPosition();
        int dx = 0, dy = 0;
        CalcScrolledPosition(0, top.y, &dx, &dy);
        dy = std::max(0, dy);
        if (dy < ch) RefreshRect(wxRect(0, dy, cw, ch - dy), false);
    }
    m_fullRefresh = false;
    m_refreshTop = -1;
}

// The toolkit inserts text only into text children: a run of one character or narrow text at
// the insertion point becomes text first (a write outside the fast paths is rare and short).
void ChatDisplayCtrl::PrepareWriteAt(long pos) {
    wxRichTextParagraph* para = GetBuffer().GetParagraphAtPosition(pos);
    if (!para) return;
    WidenAt(para, pos, pos, true);
    para->Invalidate(wxRICHTEXT_ALL);
}

void ChatDisplayCtrl::DoWriteText(const wxString& value, int flags) {
    PrepareWriteAt(GetInsertionPoint());
    ForeignTextChange();
    ForgetLazyNodes();
    m_fullRefresh = true;
    m_foreignChange = true;
    m_tailDirty = nullptr;
    wxRichTextCtrl::DoWriteText(value, flags);
    // The toolkit joins the written text to its neighbours after placing it, and the joined
    // text keeps the range of its first part: what follows would read as cut off.
    GetBuffer().UpdateRanges();
}

bool ChatDisplayCtrl::Delete(const wxRichTextRange& range) {
    ForeignTextChange();
    ForgetLazyNodes();
    m_fullRefresh = true;
    m_foreignChange = true;
    m_tailDirty = nullptr;
    return wxRichTextCtrl::Delete(range);
}

// Paragraphs may go away: drop the list positions, keep knowing that estimates remain.
void ChatDisplayCtrl::ForgetLazyNodes() {
    m_lazyNode = wxRichTextObjectList::compatibility_iterator();
    m_lazyEnd = wxRichTextObjectList::compatibility_iterator();
    m_settleRest = wxRichTextObjectList::compatibility_iterator();
    m_lazyFrom = nullptr;
}

long ChatDisplayCtrl::PrependParagraphsOf(ChatDisplayCtrl& earlier) {
    wxRichTextBuffer& from = earlier.GetBuffer();
    wxRichTextBuffer& buffer = GetBuffer();
    from.UpdateRanges();
    std::vector<wxRichTextObject*> moving;
    for (auto node = from.GetChildren().GetFirst(); node; node = node->GetNext()) moving.push_back(node->GetData());
    // A transcript ends in the empty paragraph its last line break left, which the next
    // write fills: here that is this transcript's first paragraph.
    wxRichTextObject* trailing = nullptr;
    if (!moving.empty()) {
        auto* last = dynamic_cast<wxRichTextParagraph*>(moving.back());
        if (last && last->GetRange().GetLength() <= 1 && last->GetTextForRange(last->GetRange()).empty()) {
            trailing = last;
            moving.pop_back();
        }
    }
    if (moving.empty()) return 0;
    const long moved = moving.back()->GetRange().GetEnd() + 1;

    // The reader's place: the end, or the paragraph at the view's top and how far into it.
    const bool following = isFollowingEnd && isFollowingEnd();
    int vx = 0, vy = 0;
    GetViewStart(&vx, &vy);
    const int ppu = PixelsPerUnitY();
    const int viewTop = vy * std::max(1, ppu);
    wxRichTextObject* anchor = nullptr;
    int anchorOffset = 0;
    if (!following)
        for (auto n = buffer.GetChildren().GetFirst(); n; n = n->GetNext())
            if (n->GetData()->GetPosition().y + n->GetData()->GetCachedSize().y > viewTop) {
                anchor = n->GetData();
                anchorOffset = viewTop - anchor->GetPosition().y;
                break;
            }
    long selFrom = 0, selTo = 0;
    GetSelection(&selFrom, &selTo);

    from.GetChildren().Clear(); // the objects move, the list only lets go of them
    if (trailing) from.GetChildren().Append(trailing);
    from.Invalidate(wxRICHTEXT_ALL);
    // Bubble groups count up towards the end: this transcript's come after the moved ones.
    const long groups = earlier.m_nextUserGroup;
    for (auto n = buffer.GetChildren().GetFirst(); n && groups > 0; n = n->GetNext()) {
        wxRichTextProperties& props = n->GetData()->GetProperties();
        if (props.HasProperty("cw_user_group"))
            props.SetProperty("cw_user_group", props.GetPropertyLong("cw_user_group") + groups);
    }
    for (long& g : m_pendingBubbleGroups) g += groups;
    m_nextUserGroup += groups;
    for (auto it = moving.rbegin(); it != moving.rend(); ++it) {
        (*it)->SetParent(&buffer);
        buffer.GetChildren().Insert(*it);
    }

    buffer.UpdateRanges();
    buffer.Invalidate(wxRICHTEXT_ALL); // no text changed: what each paragraph measured stands
    ForgetLazyNodes();
    m_lazyPending = false;
    m_settleSteps = false;
    m_tailDirty = nullptr;
    m_foreignChange = true;
    m_fullRefresh = true;
    m_cacheValid = false;
    m_layoutWidth = -1; // places every bubble, the moved ones too
    m_lazyFrom = anchor;
    if (selFrom != selTo) SetSelection(selFrom + moved, selTo + moved);
    MoveCaretToEnd();
    if (!Deferred()) {
        LayoutContent();
        if (following) {
            ScrollToBottomNow();
        } else if (anchor && ppu > 0) {
            const int top = anchor->GetPosition().y + anchorOffset;
            m_ownScroll = true;
            Scroll(vx, top / ppu);
            m_ownScroll = false;
            m_lazyScrollRest = top - (top / ppu) * ppu;
        }
        Refresh(false);
    }
    return moved;
}

void ChatDisplayCtrl::Remove(long from, long to) {
    ForeignTextChange();
    ForgetLazyNodes();
    m_fullRefresh = true;
    m_foreignChange = true;
    m_tailDirty = nullptr;
    wxRichTextCtrl::Remove(from, to);
}

void ChatDisplayCtrl::Clear() {
    ForgetLazyNodes();
    m_fullRefresh = true;
    m_foreignChange = true;
    m_tailDirty = nullptr;
    m_refreshTop = -1;
    wxRichTextCtrl::Clear();
}

// --- layout ----------------------------------------------------------------------------------

bool ChatDisplayCtrl::LaidOutAtOtherWidth() const {
    const int width = GetClientSize().x;
    return m_layoutWidth > 0 && width >= 10 && std::max(10, GetUnscaledSize(wxSize(width, 0)).x) != m_layoutWidth;
}

void ChatDisplayCtrl::OnTopLevelClose(wxCloseEvent& event) {
    event.Skip();
    m_closeBegun = true;
    // A vetoed close leaves the window as it was; one that went on has it scheduled to go.
    CallAfter([this] {
        wxWindow* top = wxGetTopLevelParent(this);
        if (top && !top->IsBeingDeleted() && !wxTheApp->IsScheduledForDestruction(top)) m_closeBegun = false;
    });
}

bool ChatDisplayCtrl::MaySettleWidth() const {
    if (Deferred() || m_closeBegun || IsBeingDeleted() || !IsShownOnScreen()) return false;
    wxWindow* top = wxGetTopLevelParent(const_cast<ChatDisplayCtrl*>(this));
    return !top || (!top->IsBeingDeleted() && !(wxTheApp && wxTheApp->IsScheduledForDestruction(top)));
}

bool ChatDisplayCtrl::ViewAtEnd() const {
    const int ppu = PixelsPerUnitY();
    if (ppu <= 0) return false;
    int vw = 0, vh = 0, cw = 0, ch = 0, vx = 0, vy = 0;
    GetVirtualSize(&vw, &vh);
    GetClientSize(&cw, &ch);
    GetViewStart(&vx, &vy);
    return (vy + 1) * ppu >= vh - ch;
}

bool ChatDisplayCtrl::LayoutContent(bool onlyVisibleRect) {
    wxRichTextBuffer& buffer = GetBuffer();
    // A scroll bar shown, then standing aside once the toolkit allocates it as an overlay,
    // changes the client width with no size event: nothing else would lay the text out again
    // at the width it is shown at.
    const bool settle = !onlyVisibleRect && !buffer.IsDirty() && LaidOutAtOtherWidth() && MaySettleWidth();
    if (!buffer.IsDirty() && !onlyVisibleRect && !settle) return true;
    if (m_deferring && !m_restoringAnchor) return true; // the closing anchor lays out once
    // A long chat is never laid out whole at once for it: the view's paragraphs now, the rest
    // in idle steps. Estimated paragraphs still waiting take the lazy road below instead.
    const bool settleInSteps = settle && (!m_lazyPending || m_settleSteps) &&
                               (buffer.GetChildCount() > 400 || GetLastPosition() > kLazyLayoutChars);
    bool pinBottom = false;
    if (settle && !settleInSteps) {
        // Laid out whole, not with estimated heights above the view, unless some are still
        // there (a long chat shown from its end, the rest laid out in idle time): what the
        // reader has already had answered as drawn must stay so.
        buffer.Invalidate(wxRICHTEXT_ALL);
        m_fullRefresh = true;
        pinBottom = isFollowingEnd && isFollowingEnd() && ViewAtEnd();
    }
    wxRect availableSpace(GetUnscaledSize(GetClientSize()));
    if (availableSpace.width < 10) availableSpace.width = 10;
    if (availableSpace.height < 10) availableSpace.height = 10;
    int flags = wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT;
    if (onlyVisibleRect) {
        flags |= wxRICHTEXT_LAYOUT_SPECIFIED_RECT;
        availableSpace.SetPosition(GetUnscaledPoint(GetLogicalPoint(wxPoint(0, 0))));
    }
    wxDC& dc = MeasureDC();
    dc.SetFont(GetFont());
    dc.SetUserScale(GetScale(), GetScale());
    wxRichTextDrawingContext context(&buffer);
    if (settleInSteps) {
        SettleInSteps(dc, context, availableSpace, flags);
        dc.SetUserScale(1.0, 1.0);
        return true;
    }
    if (onlyVisibleRect || !LayoutTail(dc, context, availableSpace, flags)) {
        // Paragraphs with an estimated layout must not be trusted by a partial relayout.
        if (m_lazyPending) buffer.Invalidate(wxRICHTEXT_ALL);
        if (!onlyVisibleRect && (!settle || m_lazyPending) && ShouldLayoutLazily()) {
            LayoutLazily(dc, context, availableSpace, flags);
        } else {
            DoLayoutBuffer(buffer, dc, context, availableSpace, availableSpace, flags);
            m_lazyPending = false;
            m_settleSteps = false;
            RememberTailExtra();
        }
        m_foreignChange = false;
    }
    dc.SetUserScale(1.0, 1.0);
    ClearInvalidRange();
    if (m_tailDirty) {
        const int top = m_tailDirty->GetPosition().y;
        if (m_refreshFromTailTop && (m_refreshTop < 0 || top < m_refreshTop)) m_refreshTop = top;
        m_tailDirty = nullptr;
        m_refreshFromTailTop = false;
    }
    if (!Deferred() && !onlyVisibleRect) {
        // The view stays where the reader has it; it keeps to the end only if it stood there.
        m_settlingWidth = settle;
        SetupScrollbars();
        m_settlingWidth = false;
    }
    if (pinBottom && !Deferred()) ScrollToBottomNow();
    return true;
}

// Paint finds the width settled: the layout follows once the paint is done, not inside it.
void ChatDisplayCtrl::SettleWidthSoon() {
    if (m_settlePending) return;
    m_settlePending = true;
    CallAfter([this] {
        m_settlePending = false;
        // A deferred change paints (and settles) when done; a hidden control when shown.
        if (!MaySettleWidth() || !LaidOutAtOtherWidth()) return;
        LayoutContent();
        Refresh(false);
    });
}

void ChatDisplayCtrl::SettleInSteps(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace,
                                    int flags) {
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextObjectList& paras = buffer.GetChildren();
    if (paras.IsEmpty()) return;
    m_layoutWidth = availableSpace.width;
    m_pendingBubbleGroups.clear();
    for (auto node = paras.GetFirst(); node; node = node->GetNext()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        if (para && para->GetProperties().HasProperty("cw_user_group")) ApplyBubbleIndents(para, dc, m_layoutWidth);
    }
    // As in LayoutLazily.
    buffer.UpdateFloatingObjects(availableSpace, paras.GetFirst()->GetData());
    const bool atEnd = ViewAtEnd();
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    GetViewStart(&vx, &vy);
    GetScrollPixelsPerUnit(&ppx, &ppy);
    const int viewTop = vy * ppy, height = availableSpace.height;
    // From a screen above the view to a screen below it.
    auto bottomOf = [](wxRichTextObject* obj) { return obj->GetPosition().y + obj->GetCachedSize().y; };
    auto from = paras.GetFirst();
    while (from->GetNext() && bottomOf(from->GetData()) <= viewTop - height) from = from->GetNext();
    wxRichTextObject* anchor = nullptr;
    int offset = 0;
    auto to = from;
    for (; to && to->GetData()->GetPosition().y < viewTop + 2 * height; to = to->GetNext())
        if (!anchor && bottomOf(to->GetData()) > viewTop) {
            anchor = to->GetData();
            offset = viewTop - anchor->GetPosition().y;
        }
    const int oldEnd = to ? to->GetData()->GetPosition().y : bottomOf(paras.GetLast()->GetData());
    auto prev = from->GetPrevious();
    const int top = prev ? bottomOf(prev->GetData()) : ContentRect(dc, availableSpace).y;
    for (auto n = from; n != to; n = n->GetNext()) n->GetData()->Invalidate(wxRICHTEXT_ALL);
    const int delta = LayoutRun(from, to, top, dc, context, availableSpace, flags) - oldEnd;
    if (delta != 0)
        for (auto n = to; n; n = n->GetNext()) n->GetData()->Move(n->GetData()->GetPosition() + wxPoint(0, delta));
    buffer.SetCachedSize(wxSize(availableSpace.width, buffer.GetCachedSize().y + delta));
    RebuildBubbleRects(buffer);
    // Above the view first (the walk keeps the view in place as heights there change), then
    // below it.
    m_lazyNode = paras.GetFirst();
    m_lazyEnd = from;
    m_settleRest = to;
    m_lazyScrollRest = 0;
    m_settleSteps = true;
    if (m_lazyNode == m_lazyEnd) {
        m_lazyNode = m_settleRest;
        m_lazyEnd = m_settleRest = wxRichTextObjectList::compatibility_iterator();
    }
    m_lazyPending = m_settleSteps = bool(m_lazyNode);
    m_fullRefresh = true;
    m_cacheValid = false;
    if (Deferred()) return;
    m_ownScroll = true;
    wxRichTextCtrl::SetupScrollbars(false, false);
    if (atEnd) {
        ScrollToBottomNow();
    } else if (anchor && ppy > 0) {
        const int y = std::max(0, anchor->GetPosition().y + std::min(offset, std::max(0, anchor->GetCachedSize().y - 1)));
        Scroll(vx, y / ppy);
    }
    m_ownScroll = false;
    Refresh(false);
}

namespace {
// The buffer's pending invalid range, reachable without the buffer-wide Invalidate call.
struct InvalidRangeAccess : wxRichTextParagraphLayoutBox {
    static constexpr wxRichTextRange wxRichTextParagraphLayoutBox::*member = &InvalidRangeAccess::m_invalidRange;
};
} // namespace

void ChatDisplayCtrl::ClearInvalidRange() { GetBuffer().*InvalidRangeAccess::member = wxRICHTEXT_NONE; }

void ChatDisplayCtrl::RememberTailExtra() {
    wxRichTextBuffer& buffer = GetBuffer();
    m_tailExtra = -1;
    if (buffer.GetChildren().IsEmpty()) return;
    wxRichTextObject* last = buffer.GetChildren().GetLast()->GetData();
    m_tailExtra = buffer.GetCachedSize().y - (last->GetPosition().y + last->GetCachedSize().y);
    if (m_tailExtra < 0) m_tailExtra = -1;
}

wxRect ChatDisplayCtrl::ContentRect(wxDC& dc, const wxRect& availableSpace) {
    int left = 0, right = 0, top = 0, bottom = 0;
    wxRichTextObject::GetTotalMargin(dc, &GetBuffer(), GetBuffer().GetAttributes(), left, right, top, bottom);
    return wxRect(availableSpace.x + left, availableSpace.y + top, availableSpace.width - left - right,
                  availableSpace.height - top - bottom);
}

// Lays out the paragraphs from node up to (not including) end one below the other from y, the
// way the buffer places its children; returns the bottom of the last.
int ChatDisplayCtrl::LayoutRun(wxRichTextObjectList::compatibility_iterator node,
                               wxRichTextObjectList::compatibility_iterator end, int y, wxDC& dc,
                               wxRichTextDrawingContext& context, const wxRect& availableSpace, int flags) {
    wxRichTextBuffer& buffer = GetBuffer();
    const wxRect content = ContentRect(dc, availableSpace);
    // Paragraph layout consults the buffer's float collector, made by a full layout; the
    // transcript has no floating objects, so an empty one will do.
    if (!buffer.GetFloatCollector() && !buffer.GetChildren().IsEmpty())
        buffer.UpdateFloatingObjects(availableSpace, buffer.GetChildren().GetFirst()->GetData());
    for (auto n = node; n && n != end; n = n->GetNext()) {
        wxRichTextObject* child = n->GetData();
        const wxRect space(content.x, y, content.width, std::max(0, content.GetBottom() - y));
        const wxRect childRect = wxRichTextObject::AdjustAvailableSpace(dc, &buffer, buffer.GetAttributes(),
                                                                        child->GetAttributes(), space, availableSpace);
        child->LayoutToBestSize(dc, context, &buffer, buffer.GetAttributes(), child->GetAttributes(), childRect,
                                availableSpace, flags);
        child->Move(childRect.GetPosition());
        y = child->GetPosition().y + child->GetCachedSize().y;
    }
    return y;
}

bool ChatDisplayCtrl::ShouldLayoutLazily() {
    const wxRichTextRange invalid = GetBuffer().GetInvalidRange();
    return (GetBuffer().GetChildCount() > 400 || GetLastPosition() > kLazyLayoutChars) &&
           (invalid == wxRICHTEXT_ALL || invalid.GetStart() <= 0) &&
           (m_lazyFrom || (isFollowingEnd && isFollowingEnd()));
}

// A long conversation shown from its end: lay out the last two screens now and give the
// paragraphs above an estimated height; idle time lays them out for real, top down, while
// the view stays put. A replay or a resize thus costs the same whatever the length.
void ChatDisplayCtrl::LayoutLazily(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace,
                                   int flags) {
    wxRichTextBuffer& buffer = GetBuffer();
    // The toolkit's paragraphs wrap within the float collector's width, that of the last full
    // layout: a view grown since would leave them wrapped as before.
    if (!buffer.GetChildren().IsEmpty())
        buffer.UpdateFloatingObjects(availableSpace, buffer.GetChildren().GetFirst()->GetData());
    if (availableSpace.width != m_layoutWidth) {
        m_layoutWidth = availableSpace.width;
        m_pendingBubbleGroups.clear();
        for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
            auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
            if (para && para->GetProperties().HasProperty("cw_user_group")) ApplyBubbleIndents(para, dc, m_layoutWidth);
        }
    } else {
        ApplyPendingBubbles(dc, availableSpace.width);
    }
    const wxRect content = ContentRect(dc, availableSpace);
    const int lineHeight = std::max(1, int(dc.GetCharHeight()));
    const int charWidth = std::max(1, int(dc.GetCharWidth()));
    auto estimate = [&](wxRichTextObject* obj) {
        const long chars = std::max(1L, obj->GetRange().GetLength());
        const long lines = std::max(1L, (chars * charWidth + content.width - 1) / std::max(1, content.width));
        return int(lines) * lineHeight + lineHeight / 4;
    };
    // The real part: paragraphs from the end up to two screens.
    wxRichTextObjectList& paras = buffer.GetChildren();
    auto first = paras.GetLast();
    int covered = 0;
    while (first->GetPrevious() && covered < 2 * availableSpace.height) {
        if (first->GetData() == m_lazyFrom) m_lazyFrom = nullptr; // reached already
        covered += estimate(first->GetData());
        first = first->GetPrevious();
    }
    if (m_lazyFrom) {
        while (first->GetPrevious() && first->GetData() != m_lazyFrom) first = first->GetPrevious();
        // and a screen above it, for the reader's first step up
        for (covered = 0; first->GetPrevious() && covered < availableSpace.height; first = first->GetPrevious())
            covered += estimate(first->GetPrevious()->GetData());
        m_lazyFrom = nullptr;
    }
    int y = content.y;
    for (auto n = paras.GetFirst(); n && n != first; n = n->GetNext()) {
        wxRichTextObject* obj = n->GetData();
        if (auto* para = dynamic_cast<wxRichTextParagraph*>(obj)) para->ClearLines();
        obj->SetPosition(wxPoint(content.x, y));
        const int h = estimate(obj);
        obj->SetCachedSize(wxSize(content.width, h));
        y += h;
    }
    y = LayoutRun(first, wxRichTextObjectList::compatibility_iterator(), y, dc, context, availableSpace, flags);
    int left = 0, right = 0, top = 0, bottom = 0;
    wxRichTextObject::GetTotalMargin(dc, &buffer, buffer.GetAttributes(), left, right, top, bottom);
    buffer.SetCachedSize(wxSize(availableSpace.width, y + bottom));
    m_tailExtra = bottom;
    RebuildBubbleRects(buffer);
    m_lazyNode = paras.GetFirst();
    m_lazyEnd = first;
    m_lazyScrollRest = 0;
    m_lazyPending = m_lazyNode != m_lazyEnd;
    m_settleSteps = false;
    m_settleRest = wxRichTextObjectList::compatibility_iterator();
    m_fullRefresh = true;
}

void ChatDisplayCtrl::OnIdleLayout(wxIdleEvent& event) {
    event.Skip();
    if (!m_lazyPending || Deferred() || !m_lazyNode) return;
    if (m_settleSteps && !MaySettleWidth()) return;
    if (LayoutLazyChunk(8)) event.RequestMore();
}

// An estimated paragraph has no lines and would show blank: a reader who scrolls up before
// idle time got there has the rest laid out at once, the paragraph at the top of the view
// kept where it was.
void ChatDisplayCtrl::LayoutLazyInView() {
    // Paragraphs a settled width waits for still have their lines: they draw as they are.
    if (!m_lazyPending || Deferred() || !m_lazyNode || m_settleSteps) return;
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    GetViewStart(&vx, &vy);
    GetScrollPixelsPerUnit(&ppx, &ppy);
    const int viewTop = vy * ppy;
    const int lazyTop = m_lazyNode->GetData()->GetPosition().y;
    const int lazyBottom = m_lazyEnd ? m_lazyEnd->GetData()->GetPosition().y : GetBuffer().GetCachedSize().y;
    if (viewTop + GetClientSize().GetHeight() <= lazyTop || viewTop >= lazyBottom) return;
    wxRichTextObject* anchor = nullptr;
    int offset = 0;
    for (auto n = GetBuffer().GetChildren().GetFirst(); n; n = n->GetNext()) {
        wxRichTextObject* obj = n->GetData();
        if (obj->GetPosition().y + obj->GetCachedSize().y > viewTop) {
            anchor = obj;
            offset = viewTop - obj->GetPosition().y;
            break;
        }
    }
    // Only as far as the view reaches: the rest stays for idle time.
    LayoutLazyChunk(-1, anchor, offset + GetClientSize().GetHeight());
    if (!anchor || ppy <= 0) return;
    const int top =
        std::max(0, anchor->GetPosition().y + std::min(offset, std::max(0, anchor->GetCachedSize().y - 1)));
    m_ownScroll = true;
    Scroll(vx, top / ppy);
    m_ownScroll = false;
    m_cacheValid = false;
}

bool ChatDisplayCtrl::LayoutLazyChunk(long budgetMs, wxRichTextObject* anchor, int stopBelow) {
    wxRichTextBuffer& buffer = GetBuffer();
    wxRect availableSpace(GetUnscaledSize(GetClientSize()));
    if (availableSpace.width != m_layoutWidth || buffer.IsDirty()) return false; // a full layout is on its way
    wxDC& dc = MeasureDC();
    dc.SetFont(GetFont());
    dc.SetUserScale(GetScale(), GetScale());
    wxRichTextDrawingContext context(&buffer);
    const int flags = wxRICHTEXT_FIXED_WIDTH | wxRICHTEXT_VARIABLE_HEIGHT;
    const wxRect content = ContentRect(dc, availableSpace);
    auto node = m_lazyNode;
    auto prev = node->GetPrevious();
    int y = prev ? prev->GetData()->GetPosition().y + prev->GetData()->GetCachedSize().y : content.y;
    const int chunkTop = y;
    const bool settling = m_settleSteps, atEnd = settling && ViewAtEnd();
    const wxLongLong started = wxGetLocalTimeMillis();
    int anchorTop = anchor && prev && anchor->GetPosition().y < chunkTop ? anchor->GetPosition().y : -1;
    while (node && node != m_lazyEnd && (budgetMs < 0 || wxGetLocalTimeMillis() - started < budgetMs)) {
        if (anchorTop >= 0 && y >= anchorTop + stopBelow) break;
        auto next = node->GetNext();
        if (node->GetData() == anchor) anchorTop = y;
        if (settling) node->GetData()->Invalidate(wxRICHTEXT_ALL);
        y = LayoutRun(node, next, y, dc, context, availableSpace, flags);
        node = next;
    }
    // Everything below moves by what the estimate was off.
    const int delta = node ? y - node->GetData()->GetPosition().y : 0;
    if (delta != 0) {
        for (auto n = node; n; n = n->GetNext()) {
            wxRichTextObject* obj = n->GetData();
            obj->Move(obj->GetPosition() + wxPoint(0, delta));
        }
        buffer.SetCachedSize(buffer.GetCachedSize() + wxSize(0, delta));
    }
    RebuildBubbleRects(buffer);
    m_lazyNode = node;
    m_lazyPending = node && node != m_lazyEnd;
    if (!m_lazyPending && m_settleSteps) {
        // Above the view done: on from below it.
        m_lazyNode = m_settleRest;
        m_lazyEnd = wxRichTextObjectList::compatibility_iterator();
        m_settleRest = wxRichTextObjectList::compatibility_iterator();
        m_lazyPending = bool(m_lazyNode);
        m_settleSteps = m_lazyPending;
    }
    // Keep what the reader sees in place: content below the chunk moved by delta.
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    GetViewStart(&vx, &vy);
    GetScrollPixelsPerUnit(&ppx, &ppy);
    const int viewTop = vy * ppy;
    // A settling width keeps to the end only where the view stood (the follow flag outlives
    // a scroll made by code).
    const bool keepEnd = settling ? atEnd : isFollowingEnd && isFollowingEnd();
    m_ownScroll = true;
    wxRichTextCtrl::SetupScrollbars(false, false);
    if (keepEnd) {
        m_cacheOrigin.y += delta;
        ScrollToBottomNow();
    } else if (ppy > 0 && viewTop >= y - delta) {
        // Against where the content below stood: a chunk laid out taller than its estimate
        // may reach past the view's old top, and the view still shows that content.
        m_cacheOrigin.y += delta;
        // The view moves in whole scroll units: what is left over waits for the next chunk,
        // or the reader's place would creep up a little with each.
        const int top = viewTop + m_lazyScrollRest + delta;
        Scroll(vx, top / ppy);
        m_lazyScrollRest = top - (top / ppy) * ppy;
    }
    m_ownScroll = false;
    int cw = 0, ch = 0;
    GetClientSize(&cw, &ch);
    GetViewStart(&vx, &vy);
    if (chunkTop < vy * ppy + ch && y + std::abs(delta) > vy * ppy) Refresh(false);
    return m_lazyPending;
}

// Lays out only the paragraphs changed at the end, placing them below the unchanged ones;
// false when the change is not of that kind (then the whole buffer is laid out).
bool ChatDisplayCtrl::LayoutTail(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace,
                                 int flags) {
    wxRichTextBuffer& buffer = GetBuffer();
    if (!m_tailDirty || m_foreignChange || m_tailExtra < 0 || availableSpace.width != m_layoutWidth) return false;
    ApplyPendingBubbles(dc, availableSpace.width);
    const wxRichTextRange invalid = buffer.GetInvalidRange();
    if (invalid == wxRICHTEXT_ALL || invalid.GetStart() < m_tailDirty->GetRange().GetStart()) return false;
    auto node = buffer.GetChildren().GetLast();
    while (node && node->GetData() != m_tailDirty) node = node->GetPrevious();
    if (!node) return false;
    const wxRect content = ContentRect(dc, availableSpace);
    auto prev = node->GetPrevious();
    int y = prev ? prev->GetData()->GetPosition().y + prev->GetData()->GetCachedSize().y : content.y;
    y = LayoutRun(node, wxRichTextObjectList::compatibility_iterator(), y, dc, context, availableSpace, flags);
    buffer.SetCachedSize(wxSize(buffer.GetCachedSize().x, y + m_tailExtra));
    // Bubbles above the tail did not move; rescan only when the tail holds one.
    for (auto n = node; n; n = n->GetNext())
        if (n->GetData()->GetProperties().HasProperty("cw_user_group")) {
            RebuildBubbleRects(buffer);
            break;
        }
    return true;
}

// Places one bubble paragraph flush right within the text area of width rectWidth.
void ChatDisplayCtrl::ApplyBubbleIndents(wxRichTextParagraph* para, wxDC& dc, int rectWidth) {
    wxRichTextBuffer& buffer = GetBuffer();
    const int pad = FromDIP(14);
    const wxTextBoxAttr& box = buffer.GetAttributes().GetTextBoxAttr();
    const int avail = std::max(1, rectWidth - MarginPixels(box.GetMargins().GetLeft(), buffer, dc) -
                                      MarginPixels(box.GetMargins().GetRight(), buffer, dc));
    const int maxWidth = std::max(1, avail < FromDIP(420) ? avail * 94 / 100 : avail * 78 / 100);
    wxRichTextProperties& props = para->GetProperties();
    int width = std::max(FromDIP(180), int(props.GetPropertyLong("cw_user_natural_width")) + 2 * pad);
    width = std::min(width, maxWidth);
    const int left = avail - width;
    const int inner = std::min(width / 4, pad);
    wxRichTextAttr& attr = para->GetAttributes();
    attr.SetLeftIndent(para->ConvertPixelsToTenthsMM(dc, left + inner), 0);
    attr.SetRightIndent(para->ConvertPixelsToTenthsMM(dc, inner));
    const bool first = props.HasProperty("cw_user_first") && props.GetPropertyBool("cw_user_first");
    const bool last = props.HasProperty("cw_user_last") && props.GetPropertyBool("cw_user_last");
    attr.SetParagraphSpacingBefore(first ? para->ConvertPixelsToTenthsMM(dc, pad) : 0);
    attr.SetParagraphSpacingAfter(last ? para->ConvertPixelsToTenthsMM(dc, pad) : 0);
    props.SetProperty("cw_user_left", long(left));
    props.SetProperty("cw_user_width", long(width));
    for (auto c = para->GetChildren().GetFirst(); c; c = c->GetNext()) {
        if (auto* image = dynamic_cast<wxRichTextImage*>(c->GetData())) {
            image->GetAttributes().GetTextBoxAttr().GetMaxSize().GetWidth().SetValue(std::max(1, width - 2 * inner),
                                                                                     wxTEXT_ATTR_UNITS_PIXELS);
            image->ResetImageCache();
        }
    }
}

void ChatDisplayCtrl::QueueBubble(long group) { m_pendingBubbleGroups.push_back(group); }

// New bubbles sit at the end: place just their paragraphs instead of the whole buffer.
void ChatDisplayCtrl::ApplyPendingBubbles(wxDC& dc, int rectWidth) {
    if (m_pendingBubbleGroups.empty()) return;
    std::vector<long> groups;
    groups.swap(m_pendingBubbleGroups);
    if (rectWidth != m_layoutWidth) return; // a width change places every bubble anyway
    wxRichTextBuffer& buffer = GetBuffer();
    long lowest = *std::min_element(groups.begin(), groups.end());
    for (auto node = buffer.GetChildren().GetLast(); node; node = node->GetPrevious()) {
        wxRichTextObject* obj = node->GetData();
        if (!obj->GetProperties().HasProperty("cw_user_group")) continue;
        const long g = obj->GetProperties().GetPropertyLong("cw_user_group");
        if (g < lowest) break;
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) continue;
        auto* para = dynamic_cast<wxRichTextParagraph*>(obj);
        if (!para) continue;
        ApplyBubbleIndents(para, dc, rectWidth);
        para->Invalidate(wxRICHTEXT_ALL);
        buffer.DoInvalidate(para->GetRange());
    }
}

void ChatDisplayCtrl::DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& dc, wxRichTextDrawingContext& context,
                                     const wxRect& rect, const wxRect& parentRect, int flags) {
    if (rect.width != m_layoutWidth) {
        m_layoutWidth = rect.width;
        m_pendingBubbleGroups.clear();
        bool any = false;
        for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
            auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
            if (!para || !para->GetProperties().HasProperty("cw_user_group")) continue;
            any = true;
            ApplyBubbleIndents(para, dc, rect.width);
        }
        if (any) {
            buffer.Invalidate(wxRICHTEXT_ALL);
            m_fullRefresh = true;
        }
    } else {
        ApplyPendingBubbles(dc, rect.width);
    }
    wxRichTextCtrl::DoLayoutBuffer(buffer, dc, context, rect, parentRect, flags);
    RebuildBubbleRects(buffer);
}

void ChatDisplayCtrl::RebuildBubbleRects(wxRichTextBuffer& buffer) {
    m_bubbleRects.clear();
    long group = 0;
    wxRect u;
    auto flush = [&] {
        if (group == 0 || u.width < 1 || u.height < 1) return;
        wxRect scaled = GetScaledRect(u);
        if (scaled.width >= 1 && scaled.height >= 1)
            m_bubbleRects.push_back({scaled, scaled.y + scaled.height - 1});
    };
    for (auto node = buffer.GetChildren().GetFirst(); node; node = node->GetNext()) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(node->GetData());
        long g = 0;
        if (para && para->GetProperties().HasProperty("cw_user_group"))
            g = para->GetProperties().GetPropertyLong("cw_user_group");
        if (g != group) {
            flush();
            group = g;
            u = wxRect();
        }
        if (g == 0) continue;
        wxRect r(para->GetPosition(), para->GetCachedSize());
        r.x += int(para->GetProperties().GetPropertyLong("cw_user_left"));
        r.width = int(para->GetProperties().GetPropertyLong("cw_user_width"));
        u = (u.width < 1 || u.height < 1) ? r : u.Union(r);
    }
    flush();
    bool sorted = true;
    for (size_t i = 1; i < m_bubbleRects.size(); ++i)
        if (m_bubbleRects[i].rect.y < m_bubbleRects[i - 1].rect.y) sorted = false;
    if (!sorted)
        std::stable_sort(m_bubbleRects.begin(), m_bubbleRects.end(),
                         [](const BubbleRect& a, const BubbleRect& b) { return a.rect.y < b.rect.y; });
    int running = INT32_MIN;
    for (auto& b : m_bubbleRects) {
        running = std::max(running, b.rect.y + b.rect.height - 1);
        b.maxBottom = running;
    }
}

// --- painting --------------------------------------------------------------------------------

void ChatDisplayCtrl::Refresh(bool eraseBackground, const wxRect* rect) {
    // The rich text control works some rectangles out in int from positions megabytes of text
    // apart (a selection's), and their sizes can overflow: the display is asked for the part
    // in view only, or for the whole view where the size makes no sense.
    wxRect inView;
    if (rect) {
        int cw = 0, ch = 0;
        GetClientSize(&cw, &ch);
        if (rect->width < 0 || rect->height < 0) {
            rect = nullptr;
        } else {
            const long long left = std::max<long long>(rect->x, 0), top = std::max<long long>(rect->y, 0);
            const long long right = std::min<long long>((long long)rect->x + rect->width, cw);
            const long long bottom = std::min<long long>((long long)rect->y + rect->height, ch);
            if (right <= left || bottom <= top) return;
            inView = wxRect(int(left), int(top), int(right - left), int(bottom - top));
            rect = &inView;
        }
    }
    if (!rect && m_settingScrollbars && !m_fullRefresh) {
        // The scroll helper repaints the whole view whenever the range changes while the
        // content still fits (each new line of a short reply). The pixels are the same: the
        // change itself is refreshed by its own rectangle, and a moved view by its scroll.
        int vx = 0, vy = 0;
        GetViewStart(&vx, &vy);
        if (vx == m_scrollbarsViewX && vy == m_scrollbarsViewY) return;
        wxRichTextCtrl::Refresh(eraseBackground, rect);
        return;
    }
    // Whatever is refreshed must be drawn again; everything else in the view cache stays.
    if (!m_ownScroll) {
        if (!rect) {
            m_cacheValid = false;
        } else {
            int lx = 0, ly = 0;
            CalcUnscrolledPosition(rect->x, rect->y, &lx, &ly);
            const wxRect logical(lx, ly, rect->width, rect->height);
            m_cacheDirty = m_cacheDirty.IsEmpty() ? logical : m_cacheDirty.Union(logical);
        }
    }
    wxRichTextCtrl::Refresh(eraseBackground, rect);
}

// Draws the paragraphs that meet area, found from the nearer end of the buffer: the buffer's
// own Draw visits every paragraph of the conversation.
void ChatDisplayCtrl::DrawParagraphs(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& area) {
    wxRichTextBuffer& buffer = GetBuffer();
    wxRichTextObjectList& paras = buffer.GetChildren();
    if (paras.IsEmpty()) return;
    const wxRichTextRange range = buffer.GetOwnRange();
    const wxRichTextSelection& selection = GetSelection();
    auto draw = [&](wxRichTextObject* child) {
        if (child->IsShown()) child->Draw(dc, context, range, selection, area, 0, 0);
    };
    const int contentHeight = buffer.GetCachedSize().y;
    if (area.y > contentHeight / 2) {
        auto node = paras.GetLast();
        while (node && node->GetData()->GetPosition().y > area.GetBottom()) node = node->GetPrevious();
        for (; node; node = node->GetPrevious()) {
            wxRichTextObject* child = node->GetData();
            if (child->GetPosition().y + child->GetCachedSize().y < area.y) break;
            draw(child);
        }
        return;
    }
    for (auto node = paras.GetFirst(); node; node = node->GetNext()) {
        wxRichTextObject* child = node->GetData();
        if (child->GetPosition().y > area.GetBottom()) break;
        if (child->GetPosition().y + child->GetCachedSize().y >= area.y) draw(child);
    }
}

void ChatDisplayCtrl::RenderToCache(const wxRect& deviceRect) {
    wxRect area = deviceRect;
    area.Intersect(wxRect(0, 0, m_cache.Width(), m_cache.Height()));
    if (area.width < 1 || area.height < 1) return;
    void* const cairoContext = m_cache.NewContext();
    if (!cairoContext) return;
    wxGraphicsContext* context = wxGraphicsContext::CreateFromNative(cairoContext); // takes it over
    if (!context) return;
    CwExtentCachingDC dc(context, m_extentCache);
    RenderView(dc, area, m_cacheOrigin);
}

// Draws the view's device rectangle area, the view's top left being the logical point origin.
void ChatDisplayCtrl::RenderView(wxDC& dc, const wxRect& area, const wxPoint& origin) {
    dc.SetDeviceOrigin(-origin.x, -origin.y);
    dc.SetFont(GetFont());
    const wxRect logical(area.x + origin.x, area.y + origin.y, area.width, area.height);
    dc.SetClippingRegion(logical);
    PaintBackground(dc);
    const wxRect drawingArea(GetUnscaledPoint(logical.GetPosition()), GetUnscaledSize(logical.GetSize()));
    wxRichTextDrawingContext context(&GetBuffer());
    dc.SetUserScale(GetScale(), GetScale());
    DrawParagraphs(dc, context, drawingArea);
    dc.SetUserScale(1.0, 1.0);
    PaintAboveContent(dc);
    dc.DestroyClippingRegion();
    dc.SetDeviceOrigin(0, 0);
    m_paintedPixels += (long long)area.width * area.height;
}

void ChatDisplayCtrl::OnPaintFast(wxPaintEvent&) {
    wxPaintDC pdc(this);
    if (IsFrozen()) return;
    if (m_deferring) { // mid-change: paint once the change is done
        m_fullRefresh = true;
        return;
    }
    const wxSize client = GetClientSize();
    wxRect box = GetUpdateRegion().GetBox();
    box.Intersect(wxRect(client));
    if (box.width < 1 || box.height < 1) return;
    if (GetBuffer().IsDirty()) {
        LayoutContent();
        SetupScrollbars(false, true);
    } else if (LaidOutAtOtherWidth() && MaySettleWidth()) {
        SettleWidthSoon();
    }
    LayoutLazyInView();
    if (GetLastPosition() <= 0 && m_bubbleRects.empty()) {
        // An empty transcript (a new window, a new chat) is only its background: drawn
        // straight, it needs no cache, which costs a window's worth of pixels.
        m_cache.Reset();
        m_cacheSpare.Reset();
        m_cacheValid = false;
        pdc.SetClippingRegion(box);
        PaintBackground(pdc);
        PaintAboveContent(pdc);
        pdc.DestroyClippingRegion();
        m_paintedPixels += (long long)box.width * box.height;
        return;
    }
    // The view is drawn into a cache kept beside the window's own pixels (on X11 on the
    // display server, where drawing text and copying cost this process little). A scroll
    // moves the cached pixels and draws only the uncovered strip; a change draws only what
    // was refreshed.
    int vx = 0, vy = 0, ppx = 0, ppy = 0;
    GetViewStart(&vx, &vy);
    GetScrollPixelsPerUnit(&ppx, &ppy);
    const wxPoint origin(vx * ppx, vy * ppy);
    void* const paintContext = pdc.GetImpl()->GetCairoContext();
    if (!m_cache.IsOk() || m_cache.Width() != client.x || m_cache.Height() != client.y) {
        m_cacheValid = false;
        if (!m_cache.Create(paintContext, client.x, client.y)) {
            // No cache to be had: the view is drawn straight, measures still remembered.
            m_cacheSpare.Reset();
            pdc.SetClippingRegion(box);
            RenderView(pdc, box, origin);
            pdc.DestroyClippingRegion();
            return;
        }
    }
    if (!m_cacheValid || origin.x != m_cacheOrigin.x || std::abs(origin.y - m_cacheOrigin.y) >= client.y) {
        m_cacheOrigin = origin;
        m_cacheDirty = wxRect();
        RenderToCache(wxRect(client));
        m_cacheValid = true;
    } else {
        const int dy = origin.y - m_cacheOrigin.y;
        wxRect strip;
        if (dy != 0) {
            if (m_cacheSpare.Width() != client.x || m_cacheSpare.Height() != client.y)
                m_cacheSpare.Create(paintContext, client.x, client.y);
            if (m_cacheSpare.CopyMoved(m_cache, dy)) {
                m_cache.Swap(m_cacheSpare);
                strip = dy > 0 ? wxRect(0, client.y - dy, client.x, dy) : wxRect(0, 0, client.x, -dy);
            } else {
                strip = wxRect(client);
            }
            m_cacheOrigin = origin;
        }
        wxRect dirty;
        if (!m_cacheDirty.IsEmpty()) {
            dirty = wxRect(m_cacheDirty.x - m_cacheOrigin.x, m_cacheDirty.y - m_cacheOrigin.y, m_cacheDirty.width,
                           m_cacheDirty.height);
            m_cacheDirty = wxRect();
        }
        // While a reply streams at the bottom, the strip a scroll uncovers lies inside the
        // refreshed tail: drawing both would lay out and draw the same lines twice.
        if (!strip.IsEmpty() && !dirty.IsEmpty() && wxRect(dirty).Inflate(0, 1).Intersects(strip)) {
            RenderToCache(strip.Union(dirty));
        } else {
            if (!strip.IsEmpty()) RenderToCache(strip);
            if (!dirty.IsEmpty()) RenderToCache(dirty);
        }
    }
    m_cache.PaintTo(paintContext, box.x, box.y, box.width, box.height);
}

void ChatDisplayCtrl::PaintBackground(wxDC& dc) {
    wxRichTextCtrl::PaintBackground(dc);
    int cw = 0, ch = 0;
    GetClientSize(&cw, &ch);
    if (cw < 1 || ch < 1 || m_bubbleRects.empty()) return;
    int top = 0, left = 0;
    CalcUnscrolledPosition(0, 0, &left, &top);
    const int bottom = top + ch - 1;
    auto it = std::lower_bound(m_bubbleRects.begin(), m_bubbleRects.end(), top,
                               [](const BubbleRect& b, int y) { return b.maxBottom < y; });
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(m_bubbleColour));
    const int radius = FromDIP(12);
    const wxRect band(left, top, cw, ch);
    for (; it != m_bubbleRects.end() && bottom >= it->rect.y; ++it)
        if (it->rect.Intersects(band)) dc.DrawRoundedRectangle(it->rect, radius);
}

// --- scrolling -------------------------------------------------------------------------------

// Where a paragraph keeps its display lines in blocks, the toolkit's own caret and scrolling
// code reads the display lines about the caret or the pointer: they are put in place of the
// blocks there first (CwTranscriptParagraph::OpenLinesBetween), so each key, click and scroll
// answers as it would with a line object per display line.
void ChatDisplayCtrl::OpenLinesNear(int top, int bottom) {
    wxRichTextObjectList& paras = GetBuffer().GetChildren();
    auto open = [&](wxRichTextObject* child) {
        if (auto* para = dynamic_cast<CwTranscriptParagraph*>(child); para && para->LinesInBlocks())
            para->OpenLinesBetween(top, bottom);
    };
    if (top > GetBuffer().GetCachedSize().y / 2) {
        auto node = paras.GetLast();
        while (node && node->GetData()->GetPosition().y > bottom) node = node->GetPrevious();
        for (; node && node->GetData()->GetPosition().y + node->GetData()->GetCachedSize().y >= top;
             node = node->GetPrevious())
            open(node->GetData());
        return;
    }
    for (auto node = paras.GetFirst(); node && node->GetData()->GetPosition().y <= bottom; node = node->GetNext())
        if (node->GetData()->GetPosition().y + node->GetData()->GetCachedSize().y >= top) open(node->GetData());
}

void ChatDisplayCtrl::OpenLinesAt(long pos, int pages) {
    wxRichTextParagraph* para = GetBuffer().GetParagraphAtPosition(std::max(0L, pos));
    if (!para) return;
    auto* own = dynamic_cast<CwTranscriptParagraph*>(para);
    const int top = own && own->OwnLines() ? own->DisplayLineTopAt(std::max(0L, pos)) : para->GetPosition().y;
    const int page = std::max(1, GetUnscaledSize(GetClientSize()).y);
    OpenLinesNear(top - (pages + 1) * page, top + (pages + 1) * page);
}

void ChatDisplayCtrl::OpenLinesInView() {
    int x = 0, y = 0;
    CalcUnscrolledPosition(0, 0, &x, &y);
    const wxPoint top = GetUnscaledPoint(wxPoint(x, y));
    const int page = std::max(1, GetUnscaledSize(GetClientSize()).y);
    OpenLinesNear(top.y - page, top.y + 2 * page);
}

// The caret at either end of a line of a paragraph of lines stands as at a paragraph's: the
// toolkit's own steps (left, right, a page) may flag it as at a wrapped line's start.
void ChatDisplayCtrl::CaretAtLineParagraph() {
    const long pos = m_caretPosition + 1;
    auto* own = dynamic_cast<CwTranscriptParagraph*>(GetBuffer().GetParagraphAtPosition(pos));
    if (!m_caretAtLineStart || !own || !own->HoldsLines() || !own->OwnLines() || pos <= own->GetRange().GetStart())
        return;
    // Before a line's first character or before its line break, as at a paragraph's ends.
    const wxRichTextRange line = own->LineParagraphAt(pos);
    if (line.GetStart() != pos && line.GetEnd() != pos)
        return;
    m_caretAtLineStart = false;
    PositionCaret();
}

bool ChatDisplayCtrl::KeyboardNavigate(int keyCode, int flags) {
    OpenLinesAt(m_caretPosition + 1, 2);
    const bool moved = wxRichTextCtrl::KeyboardNavigate(keyCode, flags);
    CaretAtLineParagraph();
    return moved;
}

// The display lines of a paragraph, whatever holds them.
static size_t LineCountOf(wxRichTextParagraph* para) {
    auto* own = dynamic_cast<CwTranscriptParagraph*>(para);
    return own ? own->DisplayLineCount() : para->GetLines().size();
}

// Display line i of para, its range and position absolute; an empty line's range ends before
// it starts, as the toolkit's line of an empty paragraph does.
static CwTranscriptParagraph::DisplayLine LineOf(wxRichTextParagraph* para, size_t i) {
    CwTranscriptParagraph::DisplayLine line;
    if (auto* own = dynamic_cast<CwTranscriptParagraph*>(para)) {
        line = own->DisplayLineAt(i);
        if (own->OwnLines() && own->DisplayLineEmpty(i))
            line.range.SetEnd(line.range.GetStart() - 1);
    } else if (i < para->GetLines().size()) {
        const wxRichTextLine* l = para->GetLines()[i];
        line = {l->GetRange(), l->GetPosition(), l->GetSize(), l->GetDescent(), i == 0};
    }
    const long base = para->GetRange().GetStart();
    line.range = wxRichTextRange(line.range.GetStart() + base, line.range.GetEnd() + base);
    line.position += para->GetPosition();
    return line;
}

// The display line the caret is drawn on: the one holding the character after it, or the one
// before when the caret stands at the end of a wrapped line.
ChatDisplayCtrl::LineRef ChatDisplayCtrl::CaretLine() {
    const long pos = m_caretPosition + 1;
    LineRef ref;
    ref.para = GetBuffer().GetParagraphAtPosition(pos);
    if (!ref.para || LineCountOf(ref.para) == 0) return {};
    if (auto* own = dynamic_cast<CwTranscriptParagraph*>(ref.para))
        ref.index = own->DisplayLineIndexAt(pos);
    else
        while (ref.index + 1 < LineCountOf(ref.para) && LineOf(ref.para, ref.index + 1).range.GetStart() <= pos)
            ++ref.index;
    const CwTranscriptParagraph::DisplayLine line = LineOf(ref.para, ref.index);
    if (ref.index > 0 && line.range.GetStart() == pos && !line.startsParagraph && !m_caretAtLineStart) --ref.index;
    return ref;
}

// Moves ref by lines display lines across paragraphs; false past the first or the last.
bool ChatDisplayCtrl::StepLines(LineRef& ref, long lines) {
    auto node = GetBuffer().GetChildren().Find(ref.para);
    auto count = [](wxRichTextObjectList::compatibility_iterator at) {
        auto* para = dynamic_cast<wxRichTextParagraph*>(at->GetData());
        return para ? long(LineCountOf(para)) : 0L;
    };
    long index = long(ref.index) + lines;
    while (node && index < 0) {
        node = node->GetPrevious();
        if (node) index += count(node);
    }
    while (node && index >= count(node)) {
        index -= count(node);
        node = node->GetNext();
    }
    auto* para = node ? dynamic_cast<wxRichTextParagraph*>(node->GetData()) : nullptr;
    if (!para || index < 0) return false;
    ref = {para, size_t(index)};
    return true;
}

// Where the caret goes for a step that hit position: a line of a paragraph of lines starts as a
// paragraph does.
long ChatDisplayCtrl::CaretForCharacter(long position, int hit, bool& caretLineStart) {
    if (hit & wxRICHTEXT_HITTEST_BEFORE) {
        auto* own = dynamic_cast<CwTranscriptParagraph*>(GetBuffer().GetParagraphAtPosition(position));
        if (own && own->HoldsLines() && own->OwnLines() && position > own->GetRange().GetStart() &&
            own->LineParagraphAt(position).GetStart() == position) {
            caretLineStart = false;
            return position - 1;
        }
    }
    return FindCaretPositionForCharacterPosition(position, hit, &GetBuffer(), caretLineStart);
}

// The caret's steps go by the display lines, whatever holds them, as the toolkit's own steps go
// by its line objects.
bool ChatDisplayCtrl::MoveDown(int noLines, int flags) {
    wxRichTextBuffer& buffer = GetBuffer();
    if (!GetCaret() || GetFocusObject() != &buffer) return wxRichTextCtrl::MoveDown(noLines, flags);
    OpenLinesAt(m_caretPosition + 1, 1);
    LineRef at = CaretLine();
    if (!at.para || !StepLines(at, noLines)) return false; // out of the text: no step
    const CwTranscriptParagraph::DisplayLine line = LineOf(at.para, at.index);
    wxPoint pt = GetLogicalPoint(GetCaret()->GetPosition());
    pt.y = line.position.y + 2;
    wxClientDC dc(this);
    PrepareDC(dc);
    dc.SetFont(GetFont());
    wxRichTextDrawingContext context(&buffer);
    wxRichTextObject* hitObj = nullptr;
    wxRichTextObject* contextObj = nullptr;
    long newPos = 0;
    int hit = buffer.HitTest(dc, context, pt, newPos, &hitObj, &contextObj,
                             wxRICHTEXT_HITTEST_NO_NESTED_OBJECTS | wxRICHTEXT_HITTEST_NO_FLOATING_OBJECTS |
                                 wxRICHTEXT_HITTEST_HONOUR_ATOMIC);
    if (!hitObj || (hit & wxRICHTEXT_HITTEST_NONE) || (hitObj == &buffer && (hit & wxRICHTEXT_HITTEST_OUTSIDE)))
        return false;
    if (line.range.GetStart() == line.range.GetEnd()) { // one place for the caret on a line of one
        hit &= ~wxRICHTEXT_HITTEST_AFTER;
        hit |= wxRICHTEXT_HITTEST_BEFORE;
    }
    bool caretLineStart = true;
    const long caret = CaretForCharacter(newPos, hit, caretLineStart);
    if (!ExtendSelection(m_caretPosition, caret, flags)) SelectNone();
    SetCaretPosition(caret, caretLineStart);
    PositionCaret();
    SetDefaultStyleToCursorStyle();
    return true;
}
bool ChatDisplayCtrl::MoveUp(int noLines, int flags) { return MoveDown(-noLines, flags); }
bool ChatDisplayCtrl::MoveLeft(int noPositions, int flags) {
    OpenLinesAt(m_caretPosition + 1, 1);
    const bool moved = wxRichTextCtrl::MoveLeft(noPositions, flags);
    CaretAtLineParagraph();
    return moved;
}
bool ChatDisplayCtrl::MoveRight(int noPositions, int flags) {
    OpenLinesAt(m_caretPosition + 1, 1);
    const bool moved = wxRichTextCtrl::MoveRight(noPositions, flags);
    CaretAtLineParagraph();
    return moved;
}
bool ChatDisplayCtrl::MoveToLineStart(int flags) {
    if (GetFocusObject() != &GetBuffer()) return wxRichTextCtrl::MoveToLineStart(flags);
    const LineRef at = CaretLine();
    if (!at.para) return false;
    const CwTranscriptParagraph::DisplayLine line = LineOf(at.para, at.index);
    const long pos = line.range.GetStart() - 1;
    if (pos == m_caretPosition) return false;
    if (!ExtendSelection(m_caretPosition, pos, flags)) SelectNone();
    SetCaretPosition(pos, !line.startsParagraph);
    PositionCaret();
    SetDefaultStyleToCursorStyle();
    return true;
}
bool ChatDisplayCtrl::MoveToLineEnd(int flags) {
    if (GetFocusObject() != &GetBuffer()) return wxRichTextCtrl::MoveToLineEnd(flags);
    const LineRef at = CaretLine();
    if (!at.para) return false;
    const long pos = LineOf(at.para, at.index).range.GetEnd();
    if (pos == m_caretPosition) return false;
    if (!ExtendSelection(m_caretPosition, pos, flags)) SelectNone();
    SetCaretPosition(pos);
    PositionCaret();
    SetDefaultStyleToCursorStyle();
    return true;
}
bool ChatDisplayCtrl::PageUp(int noPages, int flags) {
    OpenLinesAt(m_caretPosition + 1, std::abs(noPages) + 1);
    const bool moved = wxRichTextCtrl::PageUp(noPages, flags);
    CaretAtLineParagraph();
    return moved;
}
bool ChatDisplayCtrl::PageDown(int noPages, int flags) {
    OpenLinesAt(m_caretPosition + 1, std::abs(noPages) + 1);
    const bool moved = wxRichTextCtrl::PageDown(noPages, flags);
    CaretAtLineParagraph();
    return moved;
}
// A paragraph of lines holds each line of the reply as a paragraph of its own would.
bool ChatDisplayCtrl::MoveToLineParagraphEdge(bool start, int flags) {
    auto* para = dynamic_cast<CwTranscriptParagraph*>(GetBuffer().GetParagraphAtPosition(m_caretPosition + 1));
    if (!para || !para->HoldsLines() || GetFocusObject() != &GetBuffer())
        return start ? wxRichTextCtrl::MoveToParagraphStart(flags) : wxRichTextCtrl::MoveToParagraphEnd(flags);
    const wxRichTextRange line = para->LineParagraphAt(m_caretPosition + 1);
    const long pos = (start ? line.GetStart() : line.GetEnd()) - 1;
    if (pos == m_caretPosition) return false;
    if (!ExtendSelection(m_caretPosition, pos, flags)) SelectNone();
    SetCaretPosition(pos, start);
    PositionCaret();
    SetDefaultStyleToCursorStyle();
    return true;
}
bool ChatDisplayCtrl::MoveToParagraphStart(int flags) {
    return MoveToLineParagraphEdge(true, flags);
}
bool ChatDisplayCtrl::MoveToParagraphEnd(int flags) {
    return MoveToLineParagraphEdge(false, flags);
}
void ChatDisplayCtrl::ShowPosition(long pos) {
    OpenLinesAt(pos, 1);
    wxRichTextCtrl::ShowPosition(pos);
}

bool ChatDisplayCtrl::ScrollIntoView(long position, int keyCode) {
    if (m_anchorDepth > 0 || m_restoringAnchor) return false;
    if (isFollowingEnd && isFollowingEnd()) return false;
    OpenLinesAt(position + 1, 1);
    return wxRichTextCtrl::ScrollIntoView(position, keyCode);
}

void ChatDisplayCtrl::SetupScrollbars(bool atTop, bool fromOnPaint) {
    GetViewStart(&m_scrollbarsViewX, &m_scrollbarsViewY);
    m_settingScrollbars = true;
    wxRichTextCtrl::SetupScrollbars(atTop, fromOnPaint);
    m_settingScrollbars = false;
    if (Deferred() || m_restoringAnchor) return;
    if (isFollowingEnd && isFollowingEnd() && !m_settlingWidth) {
        if (fromOnPaint) PinToBottomSoon();
        else ScrollToBottomNow();
    }
}

void ChatDisplayCtrl::DoThaw() {
    if (!m_restoringAnchor) {
        wxRichTextCtrl::DoThaw();
        m_fullRefresh = true;
        FlushRefresh();
        return;
    }
    RestoreAnchoredView();
    wxWindow::DoThaw();
    FlushRefresh();
}

void ChatDisplayCtrl::RestoreAnchoredView() {
    if (!GetBuffer().IsDirty()) SetupScrollbars(false, false);
    else LayoutContent(false);
    if (m_anchorSelFrom != m_anchorSelTo) {
        const long last = GetLastPosition();
        SetSelection(std::min<long>(m_anchorSelFrom, last), std::min<long>(m_anchorSelTo, last));
    }
    const int ppu = PixelsPerUnitY();
    if (ppu > 0) {
        int vw = 0, vh = 0, cw = 0, ch = 0;
        GetVirtualSize(&vw, &vh);
        GetClientSize(&cw, &ch);
        const int bottom = int(std::ceil(std::max(0, vh - ch) / double(ppu)));
        int y = m_anchorViewY;
        if (m_anchorPpuY > 0) y = m_anchorViewY * m_anchorPpuY / ppu;
        int vx = 0, vy = 0;
        GetViewStart(&vx, &vy);
        const int targetY = m_anchorKeepBottom ? bottom : std::min(y, bottom);
        if (vx != m_anchorViewX || vy != targetY) {
            m_ownScroll = true; // the view cache moves its pixels for this scroll
            Scroll(m_anchorViewX, targetY);
            m_ownScroll = false;
        }
    }
}

void ChatDisplayCtrl::EndDeferredUpdate() {
    m_restoringAnchor = true;
    m_deferring = false;
    RestoreAnchoredView();
    m_restoringAnchor = false;
    FlushRefresh();
}

void ChatDisplayCtrl::OnSize(wxSizeEvent& event) {
    const wxSize client = GetClientSize();
    if (m_lastClientWidth > 0 && client.x == m_lastClientWidth && client.y > 0) {
        if (!Deferred()) {
            SetupScrollbars(false, false);
            Refresh(false);
        }
        return;
    }
    m_lastClientWidth = client.x;
    m_fullRefresh = true;
    event.Skip();
    if (isFollowingEnd && isFollowingEnd()) PinToBottomSoon();
}

void ChatDisplayCtrl::OnMouseWheel(wxMouseEvent& event) {
    EndPan();
    if (event.GetWheelAxis() == wxMOUSE_WHEEL_HORIZONTAL || event.ControlDown() || event.ShiftDown()) {
        event.Skip();
        return;
    }
    int delta = event.GetWheelDelta();
    if (delta <= 0) delta = 120;
    m_wheelRemainder += event.GetWheelRotation();
    const int notches = m_wheelRemainder / delta;
    if (notches == 0) return;
    m_wheelRemainder %= delta;
    int lines = event.GetLinesPerAction();
    if (lines <= 0) lines = 3;
    ScrollLines(-notches * lines * 3);
    NotifyViewportChangedSoon();
}

void ChatDisplayCtrl::OnKeyDown(wxKeyEvent& event) {
    if (m_panning) {
        EndPan();
        return;
    }
    event.Skip();
    switch (event.GetKeyCode()) {
    case WXK_END:
    case WXK_HOME:
    case WXK_UP:
    case WXK_DOWN:
    case WXK_PAGEUP:
    case WXK_PAGEDOWN:
    case WXK_SPACE: NotifyViewportChangedSoon(); break;
    default: break;
    }
}

void ChatDisplayCtrl::OnSetFocus(wxFocusEvent& event) {
    event.Skip();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnLeftDown(wxMouseEvent& event) {
    if (m_panning) {
        EndPan();
        return;
    }
    OpenLinesInView(); // the toolkit's click handler runs after this one
    event.Skip();
    SuppressCaretSoon();
}

// A memory DC measures without asking the display server for its resolution on every box,
// which a window DC does; that round trip dominated layout time.
cw_platform::ShapingWorkers& ChatDisplayCtrl::ShapingWorkers() {
    if (!m_shapingWorkers)
        m_shapingWorkers = std::make_unique<cw_platform::ShapingWorkers>(
            [] { return std::make_shared<InFlightWorkGuard>(InFlightWorkRegistry::Instance().Take()); });
    return *m_shapingWorkers;
}

wxDC& ChatDisplayCtrl::MeasureDC() {
    if (!m_measureDC) {
        m_measureTarget = std::make_unique<wxMemoryDC>(m_measureBitmap);
        m_measureDC = std::make_unique<CwExtentCachingDC>(*m_measureTarget, m_extentCache);
        m_measureDC->SetWorkers([this] { return &ShapingWorkers(); });
    }
    return *m_measureDC;
}

void ChatDisplayCtrl::OnSysColourChanged(wxSysColourChangedEvent&) {
    m_extentCache.Clear(); // the desktop's font settings may have changed with it
    m_measureDC.reset();
    m_measureTarget.reset();
    m_fullRefresh = true;
    Refresh(true);
}

void ChatDisplayCtrl::OnMotion(wxMouseEvent& event) {
    event.Skip();
    if (m_synthesizingMotion) return;
    auto idle = [this] {
        m_dragScrollTimer.Stop();
        m_dragScrollDir = 0;
        m_dragScrollStep = 0;
    };
    if (!event.Dragging() || !event.LeftIsDown()) {
        idle();
        return;
    }
    OpenLinesInView(); // the toolkit's drag handler runs after this one
    NotifyViewportChangedSoon();
    const int y = event.GetY();
    const int ch = GetClientSize().y;
    if (y < 0) {
        m_dragScrollDir = -1;
        m_dragScrollStep = 1 - y / 15;
    } else if (y > ch) {
        m_dragScrollDir = 1;
        m_dragScrollStep = (y - ch) / 15 + 1;
    } else {
        idle();
        return;
    }
    m_dragScrollStep = std::min(m_dragScrollStep, 12);
    if (!m_dragScrollTimer.IsRunning()) m_dragScrollTimer.Start(30);
}

void ChatDisplayCtrl::OnDragScrollTimer(wxTimerEvent& event) {
    if (event.GetTimer().GetId() != kDragTimerId) {
        event.Skip();
        return;
    }
    if (m_dragScrollDir == 0) return;
    ScrollLines(m_dragScrollDir * m_dragScrollStep);
    m_synthesizingMotion = true;
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetEventObject(this);
    motion.m_leftDown = true;
    const wxSize client = GetClientSize();
    motion.m_x = client.x / 2;
    motion.m_y = m_dragScrollDir > 0 ? client.y - 1 : 0;
    GetEventHandler()->ProcessEvent(motion);
    m_synthesizingMotion = false;
    NotifyViewportChangedSoon();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnLeftUp(wxMouseEvent& event) {
    m_dragScrollTimer.Stop();
    m_dragScrollDir = 0;
    m_dragScrollStep = 0;
    event.Skip();
    NotifyViewportChangedSoon();
    SuppressCaretSoon();
}

void ChatDisplayCtrl::OnMouseCaptureLost(wxMouseCaptureLostEvent&) {
    m_dragScrollTimer.Stop();
    m_dragScrollDir = 0;
    m_dragScrollStep = 0;
    if (m_panning) {
        m_panning = false;
        m_panCapturedMouse = false;
        m_panTimer.Stop();
        if (m_panIcon) m_panIcon->Hide();
        SetCursor(wxNullCursor);
        m_panRemainder = 0;
        NotifyViewportChangedSoon();
    }
}

void ChatDisplayCtrl::OnMiddleDown(wxMouseEvent& event) {
    if (m_panning) EndPan();
    else StartPan(event.GetPosition());
}

void ChatDisplayCtrl::OnMiddleUp(wxMouseEvent&) {
    if (m_panning && m_panMoved) EndPan();
}

void ChatDisplayCtrl::StartPan(const wxPoint& point) {
    m_panning = true;
    m_panMoved = false;
    m_panOrigin = point;
    m_panRemainder = 0;
    if (!m_panIcon) m_panIcon = new PanOriginIcon(this);
    const wxPoint screen = ClientToScreen(point);
    m_panIcon->Move(screen.x - 17, screen.y - 17);
    m_panIcon->Show();
    SetCursor(wxCursor(wxCURSOR_SIZENS));
    if (!HasCapture()) {
        CaptureMouse();
        m_panCapturedMouse = true;
    }
    m_panTimer.Start(30);
}

void ChatDisplayCtrl::OnPanTimer(wxTimerEvent&) {
    if (!m_panning) return;
    const int d = ScreenToClient(wxGetMousePosition()).y - m_panOrigin.y;
    if (std::abs(d) > kPanDeadZone) m_panMoved = true;
    else return;
    const int beyond = d > kPanDeadZone ? d - kPanDeadZone : d + kPanDeadZone;
    const double x = beyond * 0.0625 + m_panRemainder;
    m_panRemainder = x;
    const int lines = int(x); // toward zero
    if (lines != 0) {
        m_panRemainder = x - lines;
        ScrollLines(lines);
        NotifyViewportChangedSoon();
    }
}

void ChatDisplayCtrl::EndPan() {
    if (!m_panning) return;
    m_panning = false;
    m_panTimer.Stop();
    if (m_panCapturedMouse && HasCapture()) ReleaseMouse();
    m_panCapturedMouse = false;
    if (m_panIcon) m_panIcon->Hide();
    SetCursor(wxNullCursor);
    m_panRemainder = 0;
    NotifyViewportChangedSoon();
}

// ---------------------------------------------------------------------------------------------
// ScrollAnchor

ScrollAnchor::ScrollAnchor(wxWindow* window, bool keepAtBottom, bool enabled) {
    if (!enabled || !window) return;
    m_window = window;
    m_keepAtBottom = keepAtBottom;
    m_active = true;
    m_ctrl = dynamic_cast<ChatDisplayCtrl*>(window);
    if (m_ctrl) {
        if (m_ctrl->m_anchorDepth++ == 0 && !m_ctrl->IsFrozen()) {
            m_ctrl->m_anchorKeepBottom = keepAtBottom;
            int x = 0, y = 0, ppx = 0, ppy = 0;
            m_ctrl->GetViewStart(&x, &y);
            m_ctrl->GetScrollPixelsPerUnit(&ppx, &ppy);
            m_ctrl->m_anchorViewX = x;
            m_ctrl->m_anchorViewY = y;
            m_ctrl->m_anchorPpuY = ppy;
            long from = 0, to = 0;
            m_ctrl->GetSelection(&from, &to);
            // A selection reaching past the last position (Select All) keeps to the text there
            // is now: what is written at the end takes that place.
            const long last = m_ctrl->GetLastPosition();
            m_ctrl->m_anchorSelFrom = int(std::min(from, last));
            m_ctrl->m_anchorSelTo = int(std::min(to, last));
            // Changes are held back rather than frozen: a real thaw repaints the whole view.
            m_ctrl->m_anchorFroze = true;
            m_ctrl->m_deferring = true;
        }
        return;
    }
    if (!window->IsFrozen()) {
        if (auto* scroller = dynamic_cast<wxScrollHelperBase*>(window)) scroller->GetViewStart(&m_viewX, &m_viewY);
        window->Freeze();
        m_froze = true;
    }
}

ScrollAnchor::~ScrollAnchor() {
    if (!m_active) return;
    if (m_ctrl) {
        if (--m_ctrl->m_anchorDepth == 0 && m_ctrl->m_anchorFroze) {
            m_ctrl->m_anchorFroze = false;
            m_ctrl->EndDeferredUpdate();
            if (m_ctrl->GetCaret() && m_ctrl->GetCaret()->IsVisible()) m_ctrl->GetCaret()->Hide();
        }
        return;
    }
    if (!m_froze) return;
    m_window->Thaw();
    auto* scroller = dynamic_cast<wxScrollHelperBase*>(m_window);
    if (!scroller) return;
    if (m_keepAtBottom) {
        int ppx = 0, ppy = 0;
        scroller->GetScrollPixelsPerUnit(&ppx, &ppy);
        if (ppy < 1) return;
        int vw = 0, vh = 0, cw = 0, ch = 0;
        m_window->GetVirtualSize(&vw, &vh);
        m_window->GetClientSize(&cw, &ch);
        scroller->Scroll(m_viewX, int(std::ceil(std::max(0, vh - ch) / double(ppy))));
    } else {
        scroller->Scroll(m_viewX, m_viewY);
    }
}
