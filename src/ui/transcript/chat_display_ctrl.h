// The read-only transcript control: a rich-text view with user bubbles drawn from paragraph
// properties, pinning to the bottom, exact view restore after programmatic changes, faster
// wheel scrolling, drag autoscroll, middle-button panning and no caret.
//
// Long conversations stay cheap: text appended at the end goes straight into the last
// paragraphs (no undo command, ranges updated locally), layout measures with a memory DC,
// painting renders into a memory bitmap, and an append repaints only from the changed
// paragraph down. GUI thread only.
#pragma once

#include "platform/paint_surface.h"
#include "ui/transcript/text_extent_cache.h"

#include <wx/dcmemory.h>
#include <wx/popupwin.h>
#include <wx/richtext/richtextctrl.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace cw_platform {
class ShapingWorkers;
}

class PanOriginIcon : public wxPopupWindow {
public:
    explicit PanOriginIcon(wxWindow* parent);

private:
    void OnPaint(wxPaintEvent& event);
};

class ChatDisplayCtrl : public wxRichTextCtrl {
public:
    struct BubbleRect {
        wxRect rect;
        int maxBottom = 0;
    };

    ChatDisplayCtrl(wxWindow* parent, int id = wxID_ANY, const wxString& value = wxEmptyString,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize, long style = 0);
    ~ChatDisplayCtrl() override;

    // The selection as the toolkit copies it; a selection holding a null (which ends a text
    // on the clipboard) goes as plain text, each null as the replacement character it is
    // drawn as.
    void Copy() override;

    void PinToBottomSoon();
    void SuppressCaretSoon();
    void NotifyViewportChangedSoon();
    void ScrollToBottomNow();

    // Appends styled text at the end without the undo machinery; "\n" starts a paragraph.
    // shareLines: the text is lines of a reply, which share a paragraph of lines (kept in its
    // text as line breaks) while they are written at the end one after the other; a paragraph
    // it ends with a line break is ended there all the same.
    void AppendStyled(const wxString& text, const wxRichTextAttr& attr, bool shareLines = false);
    // The same for wide characters held elsewhere.
    void AppendStyled(std::wstring_view text, const wxRichTextAttr& attr, bool shareLines = false);
    // The same for text that is all ASCII, taken as it is (not widened first).
    void AppendStyledAscii(std::string_view text, const wxRichTextAttr& attr, bool shareLines = false);
    // Appends a blank drawn width pixels wide to the line written last in a paragraph of lines
    // (a code row ending on a given pixel); false when the end is not such a line (nothing done).
    bool AppendPad(int width, const wxRichTextAttr& attr);
    // Removes [from, end) when it lies within the last paragraph; false otherwise (nothing done).
    bool RemoveTail(long from);
    // Replaces [from, to) with text (no line break) inside one of the last paragraphs, without
    // the undo machinery; false when the range is not of that kind (nothing done).
    bool ReplaceNearEnd(long from, long to, const wxString& text, const wxRichTextAttr& attr);
    // Puts the insertion point at the end without walking the buffer or touching the selection.
    void MoveCaretToEnd();
    // The next repaint covers the whole view (a change made outside the fast paths).
    void MarkFullRefresh() {
        m_fullRefresh = true;
        m_foreignChange = true;
        ForeignTextChange();
    }
    // Changes are held back while an anchor is open or the control is frozen.
    bool Deferred() const { return IsFrozen() || m_deferring; }
    void EndDeferredUpdate();
    // A bubble group was written at the end; the next layout places its paragraphs.
    void QueueBubble(long group);
    // Paragraphs above the view still wait for their real layout (done in idle time).
    bool LayoutPending() const { return m_lazyPending; }
    // Lines written at the end join a paragraph of lines only while it holds fewer than this
    // many characters (0: no limit): a replay sets it, so that laying out any one paragraph of
    // a long chat fits in a step.
    void SetLinesParagraphLimit(long chars) { m_linesParagraphLimit = chars; }
    // Moves every paragraph of earlier (a transcript written to stand before this one's) in
    // front of this one's, as if written first; earlier is left empty. What the reader sees
    // stays in place: the moved paragraphs get an estimated layout, made real in idle steps.
    // Returns the positions moved in (by which everything here shifted).
    long PrependParagraphsOf(ChatDisplayCtrl& earlier);
    // Select All and Copy may be held back (a part of the transcript is still on its way):
    // selectAllWanted is told of every Select All, copyHeld answers true for a copy it holds.
    void SelectAll() override;
    std::function<void()> selectAllWanted;
    std::function<bool()> copyHeld;

    std::vector<BubbleRect> m_bubbleRects;
    int m_layoutWidth = -1;
    int m_nextUserGroup = 0;
    wxColour m_bubbleColour{65, 80, 99};
    int m_anchorDepth = 0;
    bool m_anchorFroze = false;
    bool m_restoringAnchor = false;
    bool m_anchorKeepBottom = true;
    int m_anchorViewX = 0;
    int m_anchorViewY = 0;
    int m_anchorPpuY = 0;
    int m_anchorSelFrom = 0;
    int m_anchorSelTo = 0;
    std::function<void()> onUserScroll;
    std::function<bool()> isFollowingEnd;
    std::function<void()> onViewportChanged;

    // Painted area in pixels since the last reset (measurement aid for benchmarks).
    long long m_paintedPixels = 0;
    // True while the view is drawn through its cache (never for an empty transcript).
    bool HasViewCache() const { return m_cache.IsOk(); }
    const TextExtentCache& ExtentCache() const { return m_extentCache; }
    TextExtentCache& ExtentCache() { return m_extentCache; }
    // The threads that shape a very long paragraph's text beside the GUI thread, made on first
    // use; counted as in-flight work while they run, and ended when the control goes.
    cw_platform::ShapingWorkers& ShapingWorkers();

protected:
    void DoThaw() override;
    void DoLayoutBuffer(wxRichTextBuffer& buffer, wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect,
                        const wxRect& parentRect, int flags) override;
    void SetupScrollbars(bool atTop = false, bool fromOnPaint = false) override;
    void PaintBackground(wxDC& dc) override;
    bool ScrollIntoView(long position, int keyCode) override;
    bool KeyboardNavigate(int keyCode, int flags) override;
    void DoWriteText(const wxString& value, int flags = 0) override;
    bool Delete(const wxRichTextRange& range) override;

public:
    // Every caret move and scroll to a position reads the display lines about it, also where
    // the toolkit's line objects stand for blocks of them (a paragraph of thousands of lines).
    bool MoveDown(int noLines = 1, int flags = 0) override;
    bool MoveUp(int noLines = 1, int flags = 0) override;
    bool MoveLeft(int noPositions = 1, int flags = 0) override;
    bool MoveRight(int noPositions = 1, int flags = 0) override;
    bool MoveToLineStart(int flags = 0) override;
    bool MoveToLineEnd(int flags = 0) override;
    bool MoveToParagraphStart(int flags = 0) override;
    bool MoveToParagraphEnd(int flags = 0) override;
    bool PageUp(int noPages = 1, int flags = 0) override;
    bool PageDown(int noPages = 1, int flags = 0) override;
    void ShowPosition(long pos) override;
    bool LayoutContent(bool onlyVisibleRect = false) override;
    void Remove(long from, long to) override;
    void Clear() override;
    void Refresh(bool eraseBackground = true, const wxRect* rect = nullptr) override;

protected:

private:
    friend class ScrollAnchor;
    void RebuildBubbleRects(wxRichTextBuffer& buffer);
    void OnPaintFast(wxPaintEvent& event);
    void OnSetFocus(wxFocusEvent& event);
    void OnLeftDown(wxMouseEvent& event);
    void OnMotion(wxMouseEvent& event);
    void OnLeftUp(wxMouseEvent& event);
    void OnMouseCaptureLost(wxMouseCaptureLostEvent& event);
    void OnDragScrollTimer(wxTimerEvent& event);
    void OnMouseWheel(wxMouseEvent& event);
    void OnKeyDown(wxKeyEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnSysColourChanged(wxSysColourChangedEvent& event);
    void OnMiddleDown(wxMouseEvent& event);
    void OnMiddleUp(wxMouseEvent& event);
    void OnPanTimer(wxTimerEvent& event);
    void StartPan(const wxPoint& point);
    void EndPan();
    void HideOwnCaret();
    // Puts the display lines about the band, a position or the view in place of the toolkit's
    // block line objects (see OpenLinesNear).
    void OpenLinesNear(int top, int bottom);
    void OpenLinesAt(long pos, int pages);
    void OpenLinesInView();
    // A display line: the paragraph and its index there.
    struct LineRef {
        wxRichTextParagraph* para = nullptr;
        size_t index = 0;
    };
    LineRef CaretLine();
    bool StepLines(LineRef& ref, long lines);
    long CaretForCharacter(long position, int hit, bool& caretLineStart);
    void CaretAtLineParagraph();
    // The caret to the start or end of the line-paragraph it stands in.
    bool MoveToLineParagraphEdge(bool start, int flags);

    // Local bookkeeping of the fast paths.
    // Text may have changed anywhere, outside the fast paths.
    void ForeignTextChange();
    template <class C>
    void AppendChars(const C* chars, size_t length, const wxRichTextAttr& attr, bool shareLines);
    void PrepareWriteAt(long pos);
    // firstEnd: first's range ends there, its children's ranges are up to date (-1: work them
    // out).
    void TailChanged(wxRichTextParagraph* first, long changeAt, long firstEnd = -1);
    bool LayoutTail(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace, int flags);
    void RememberTailExtra();
    void ClearInvalidRange();
    void RestoreAnchoredView();
    void ApplyBubbleIndents(wxRichTextParagraph* para, wxDC& dc, int rectWidth);
    void ApplyPendingBubbles(wxDC& dc, int rectWidth);
    std::vector<long> m_pendingBubbleGroups;
    wxRect ContentRect(wxDC& dc, const wxRect& availableSpace);
    int LayoutRun(wxRichTextObjectList::compatibility_iterator node, wxRichTextObjectList::compatibility_iterator end,
                  int y, wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace, int flags);
    bool ShouldLayoutLazily();
    void LayoutLazily(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace, int flags);
    void OnIdleLayout(wxIdleEvent& event);
    // Lays out estimated paragraphs top down for up to budgetMs (below 0: all of them);
    // true while some remain.
    // stopBelow: stop as soon as the paragraph anchor and stopBelow pixels below its top
    // are laid out.
    bool LayoutLazyChunk(long budgetMs, wxRichTextObject* anchor = nullptr, int stopBelow = 0);
    void LayoutLazyInView();
    void ForgetLazyNodes();
    bool m_lazyPending = false; // some paragraphs above the view have an estimated layout
    // The next lazy layout lays out for real from this paragraph down (the reader's place),
    // whether or not the view follows the end.
    wxRichTextObject* m_lazyFrom = nullptr;
    int m_lazyScrollRest = 0; // pixels the view stands above where the reader was, below a scroll unit
    long m_linesParagraphLimit = 0;
    wxRichTextObjectList::compatibility_iterator m_lazyNode; // next to lay out for real
    wxRichTextObjectList::compatibility_iterator m_lazyEnd;  // first laid out for real
    void FlushRefresh();
    int PixelsPerUnitY() const;

    bool m_pinPending = false;
    int m_lastClientWidth = -1;
    // The client width differs from the one the text was laid out at (a scroll bar came or
    // went without a size event).
    bool LaidOutAtOtherWidth() const;
    // Not once the window's close has begun, nor while the control is hidden, frozen or going.
    bool MaySettleWidth() const;
    void SettleWidthSoon();
    // A long transcript: the paragraphs about the view are laid out again now, the rest in
    // idle steps (the estimated-layout walk, over paragraphs that keep their lines meanwhile).
    void SettleInSteps(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& availableSpace, int flags);
    bool ViewAtEnd() const;
    void OnTopLevelClose(wxCloseEvent& event);
    bool m_settlePending = false;
    bool m_settlingWidth = false; // a width settling lays out: the view is not pinned to the end
    bool m_closeBegun = false;    // the top-level window's close began (and was not vetoed)
    // The pending idle layout breaks lines at a settled width again: nothing waits blank for it.
    bool m_settleSteps = false;
    // Once the steps reach the view's paragraphs, they go on from here to the end.
    wxRichTextObjectList::compatibility_iterator m_settleRest;
    wxTimer m_dragScrollTimer;
    int m_dragScrollDir = 0;
    int m_dragScrollStep = 0;
    bool m_synthesizingMotion = false;
    int m_wheelRemainder = 0;
    bool m_viewportNotifyPending = false;
    wxTimer m_panTimer;
    bool m_panning = false;
    bool m_panCapturedMouse = false;
    bool m_panMoved = false;
    wxPoint m_panOrigin{0, 0};
    double m_panRemainder = 0;
    PanOriginIcon* m_panIcon = nullptr;

    wxRichTextParagraph* m_tailDirty = nullptr; // first paragraph changed by a fast path, not laid out
    int m_refreshTop = -1;                      // unscaled logical y from which to repaint, -1 none
    bool m_refreshFromTailTop = false;          // repaint from the changed paragraph's new top
    bool m_fullRefresh = false;                 // a change outside the fast paths: repaint all
    bool m_foreignChange = true;                // a change outside the fast paths: lay out all
    bool m_deferring = false;                   // an anchor holds back layout and painting
    int m_tailExtra = -1;                       // buffer height below its last paragraph
    void RenderToCache(const wxRect& deviceRect);
    void DrawParagraphs(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& area);
    void RenderView(wxDC& dc, const wxRect& area, const wxPoint& origin);
    cw_platform::PaintSurface m_cache;      // the view as last drawn
    cw_platform::PaintSurface m_cacheSpare; // scratch for moving the cache on a scroll
    wxPoint m_cacheOrigin;  // logical point at the cache's top left
    bool m_cacheValid = false;
    wxRect m_cacheDirty;    // logical area to draw again
    bool m_ownScroll = false;
    bool m_settingScrollbars = false; // inside SetupScrollbars, with the view start on entry
    int m_scrollbarsViewX = 0, m_scrollbarsViewY = 0;
    // The DC that layout measures through, kept: making one costs a graphics context, a font
    // and a pen, and a streamed reply lays out on every flush.
    wxDC& MeasureDC();
    TextExtentCache m_extentCache; // sizes of the runs laid out and drawn so far
    std::unique_ptr<cw_platform::ShapingWorkers> m_shapingWorkers;
    wxBitmap m_measureBitmap;
    std::unique_ptr<wxMemoryDC> m_measureTarget;
    std::unique_ptr<CwExtentCachingDC> m_measureDC;
};

// Keeps the view steady while the transcript changes: the outermost anchor freezes the control
// once and, when it closes, either goes to the bottom or back to the reader's place.
class ScrollAnchor {
public:
    ScrollAnchor(wxWindow* window, bool keepAtBottom, bool enabled);
    ~ScrollAnchor();
    ScrollAnchor(const ScrollAnchor&) = delete;
    ScrollAnchor& operator=(const ScrollAnchor&) = delete;

private:
    wxWindow* m_window = nullptr;
    ChatDisplayCtrl* m_ctrl = nullptr;
    bool m_keepAtBottom = false;
    bool m_active = false;
    bool m_froze = false;
    int m_viewX = 0;
    int m_viewY = 0;
};
