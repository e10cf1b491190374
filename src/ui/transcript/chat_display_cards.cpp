// Tool cards, approval cards and file cards of the transcript, and the click and hover
// dispatch over every live piece of it. What a card shows comes from core (PlanToolCard,
// BuildFileCardPieces); this file writes it and keeps its ranges.
#include "ui/transcript/chat_display.h"

#include "app/text_utils.h"
#include "platform/browser.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/markdown_stream_renderer.h"

#include <wx/clipbrd.h>
#include <wx/msgdlg.h>
#include <wx/richtext/richtextctrl.h>

#include <algorithm>

namespace {

// Lossless for valid UTF-8; invalid bytes show as U+FFFD instead of emptying the text.
wxString FromUtf8(const std::string& text) {
    return wxString(Utf8ToWide(text));
}

// The end is exclusive: for a range 10 to 22, position 10 is inside and 22 is not, so two pieces
// drawn back to back never both match. A start of -1 marks an unset range and matches nothing.
bool InRange(long pos, int start, int end) {
    return start >= 0 && start <= pos && pos < end;
}

} // namespace

// --- writing helpers -------------------------------------------------------------------------

void ChatDisplay::WriteAtEnd(const wxString& text, const wxRichTextAttr& attr) {
    MoveInsertionToEnd();
    Write(text, attr);
}

// Returns by how many positions the control grew, 0 without a control or for empty text.
// Remembered ranges behind pos are not moved here: a caller that inserts in the middle must pass
// the result on to ShiftRanges.
int ChatDisplay::InsertAt(long pos, const wxString& text, const wxRichTextAttr& attr) {
    if (!m_ctrl || text.empty())
        return 0;
    if (pos >= m_ctrl->GetLastPosition()) {
        const long before = m_ctrl->GetLastPosition();
        WriteAtEnd(text, attr);
        return int(m_ctrl->GetLastPosition() - before);
    }
    // Measured by the end position: after text that ends in a line break the insertion point
    // reads one short.
    const long before = m_ctrl->GetLastPosition();
    m_ctrl->SetInsertionPoint(pos);
    m_ctrl->BeginStyle(attr);
    m_ctrl->WriteText(text);
    m_ctrl->EndStyle();
    return int(m_ctrl->GetLastPosition() - before);
}

// Gives -1 when there is no control or the point is neither on text nor before it. HandleClick
// then leaves the event to the control, and HandleHover counts the pointer as over nothing.
long ChatDisplay::HitPosition(const wxPoint& point) const {
    if (!m_ctrl)
        return -1;
    long pos = -1;
    const wxTextCtrlHitTestResult hit = m_ctrl->HitTest(point, &pos);
    if (hit != wxTE_HT_ON_TEXT && hit != wxTE_HT_BEFORE)
        return -1;
    return pos;
}

// --- tool cards ------------------------------------------------------------------------------

void ChatDisplay::AppendToolBlock(const ToolBlock& block, bool startExpanded) {
    // Runs before any position is measured, since the hook may itself write to the transcript, and
    // a card start taken earlier would then point into that text.
    BeforeWrite();
    if (!m_ctrl)
        return;
    {
        // The inner block ends the anchor's life before HideCaret runs. Inside a replay batch its
        // last argument is false, here and in the other methods that use one.
        ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
        HideThinkingIndicator();
        RemoveRunningToolBlock();
        if (block.requiresApproval)
            RemoveApprovalCard(); // there is never more than one
        MoveInsertionToEnd();
        // Measured only after the thinking indicator, the running card and any old approval card
        // are gone, because removing them shortens the text. Both the running range and the
        // approval range start here.
        const int cardStart = int(m_ctrl->GetLastPosition());
        const int size = CardPointSize();
        const ToolCardPlan plan = PlanToolCard(block, startExpanded);
        const wxRichTextAttr muted = MakeMonoAttr(m_mutedColour, size, wxFONTSTYLE_NORMAL);
        const wxRichTextAttr link = MakeMonoAttr(m_toggleColour, size, wxFONTSTYLE_ITALIC);

        if (!plan.header.empty()) {
            wxRichTextAttr header;
            header.SetTextColour(m_mutedColour);
            header.SetFontWeight(wxFONTWEIGHT_BOLD);
            header.SetFontStyle(wxFONTSTYLE_NORMAL);
            header.SetFontPointSize(size);
            const wxString face = m_ctrl->GetFont().GetFaceName();
            if (!face.empty())
                header.SetFontFaceName(face);
            WriteAtEnd(FromUtf8(plan.header + "\n"), header);
        }

        // Both stay -1 when the card has no command line. FindDetailsToggleAt and
        // UpdateToggleMarker test for that, and the label is then the only place to click.
        int markerStart = -1, markerEnd = -1;
        if (!plan.echo.text.empty()) {
            if (plan.hasDetails) {
                markerStart = int(m_ctrl->GetLastPosition());
                WriteAtEnd(FromUtf8(plan.expanded ? kExpandedMarker : kCollapsedMarker), link);
                markerEnd = int(m_ctrl->GetLastPosition());
            } else {
                // Without details the marker is mere decoration: muted, and not remembered, so a
                // click on it finds no toggle.
                WriteAtEnd(FromUtf8(kCollapsedMarker), muted);
            }
            WriteAtEnd(FromUtf8(" " + plan.echo.text + "\n"), muted);
        }

        for (const PresentedFile& file : block.presentedFiles) {
            AppendPresentedFileCard(file);
            WriteAtEnd("\n", MakeMonoAttr(m_textColour, size, wxFONTSTYLE_NORMAL));
        }

        // Taken after the file cards, so the details open between them and the label. In a
        // collapsed card the body is empty and the label begins at the same position: with
        // bodyStart 120, bodyEnd and labelStart are 120 too, and expanding later pushes the label
        // down.
        const int bodyStart = int(m_ctrl->GetLastPosition());
        int bodyLength = 0;
        if (plan.expanded)
            bodyLength = WriteDetailsBody(plan.details, plan.error, plan.errorIsFailure);

        if (plan.hasDetails) {
            DetailsToggle toggle;
            toggle.labelStart = int(m_ctrl->GetLastPosition());
            WriteAtEnd(plan.expanded ? kHideDetailsLabel : kShowDetailsLabel, link);
            toggle.labelEnd = int(m_ctrl->GetLastPosition());
            toggle.markerStart = markerStart;
            toggle.markerEnd = markerEnd;
            toggle.bodyStart = bodyStart;
            toggle.bodyEnd = bodyStart + bodyLength;
            // The toggle keeps its own copy of the details and the error, because each expansion
            // writes them anew and the ToolBlock is not kept here. They are stored as planned;
            // WriteDetailsBody trims them when it writes.
            toggle.body = plan.details;
            toggle.errorText = plan.error;
            toggle.expanded = plan.expanded;
            toggle.errorIsFailure = plan.errorIsFailure;
            m_detailsToggles.push_back(std::move(toggle));
            WriteAtEnd("\n", muted);
        }

        if (block.requiresApproval) {
            // The whole card is the approval card: once answered, its result card says the rest.
            m_approvalStart = cardStart;
            const auto buttons = ApprovalButtonsFor(block.approvalKind);
            for (size_t i = 0; i < buttons.size(); ++i) {
                // The gap is written before the button's start is taken, so it belongs to neither
                // neighbour and a click on it chooses nothing.
                if (i > 0)
                    WriteAtEnd(kApprovalButtonGap, link);
                ApprovalButton button;
                button.start = int(m_ctrl->GetLastPosition());
                WriteAtEnd(buttons[i].label, link);
                button.end = int(m_ctrl->GetLastPosition());
                button.choice = buttons[i].choice;
                m_approvalButtons.push_back(button);
            }
            WriteAtEnd("\n", link);
        }

        // This closing line break is counted in the approval and running ranges, whose ends are
        // read after it, so removing such a card leaves no blank line behind.
        WriteAtEnd("\n", muted);
        if (block.requiresApproval)
            m_approvalEnd = int(m_ctrl->GetLastPosition());

        // Cards written in a batch are not remembered as running. The range is complete before
        // onToolBlockStarted is called, so a handler already finds the card active.
        if (block.running && m_batchDepth < 1) {
            m_runningStart = cardStart;
            m_runningEnd = int(m_ctrl->GetLastPosition());
            m_runningActive = true;
            if (onToolBlockStarted)
                onToolBlockStarted(block);
        }
        ScrollToEnd();
    }
    HideCaret();
}

// Writes the body, then the error, each on its own lines, and skips a part that is empty after
// trimming; with both empty it returns 0. Callers use the result to place bodyEnd and to shift
// what follows.
int ChatDisplay::WriteDetailsBody(const std::string& body, const std::string& errorText,
                                  bool errorIsFailure) {
    if (!m_ctrl)
        return 0;
    const int size = CardPointSize();
    long pos = m_ctrl->GetInsertionPoint();
    const long start = pos;
    const std::string text = TrimDetailsText(body);
    const std::string error = TrimDetailsText(errorText);
    // pos advances by what the control reports, not by the string's length: if the body takes 3
    // positions from 100, the error goes in at 103.
    if (!text.empty())
        pos += InsertAt(pos, FromUtf8(text + "\n"), MakeMonoAttr(m_textColour, size, wxFONTSTYLE_NORMAL));
    if (!error.empty()) {
        const wxColour colour = errorIsFailure ? wxColour(220, 90, 90) : m_mutedColour;
        pos += InsertAt(pos, FromUtf8(error + "\n"), MakeMonoAttr(colour, size, wxFONTSTYLE_NORMAL));
    }
    if (pos < m_ctrl->GetLastPosition())
        m_ctrl->SetInsertionPoint(pos);
    return int(pos - start);
}

// The marker and the label are clickable, the command text and the open body are not. Returns an
// index into m_detailsToggles, or -1; it holds only until that list changes.
int ChatDisplay::FindDetailsToggleAt(int position) const {
    for (size_t i = 0; i < m_detailsToggles.size(); ++i) {
        const DetailsToggle& t = m_detailsToggles[i];
        if ((t.markerStart >= 0 && InRange(position, t.markerStart, t.markerEnd)) ||
            InRange(position, t.labelStart, t.labelEnd))
            return int(i);
    }
    return -1;
}

void ChatDisplay::ToggleDetails(size_t index) {
    if (index >= m_detailsToggles.size() || !m_ctrl)
        return;
    // Turned off so that opening a long body does not drag the view to the end of the transcript.
    // UpdateStickiness is called once the view has settled.
    m_followEnd = false;
    // A reference into the vector, also passed to ShiftRanges as the entry to leave out. Nothing
    // may add or remove toggles while it is in use.
    DetailsToggle& toggle = m_detailsToggles[index];
    {
        ScrollAnchor anchor(m_ctrl, false, m_batchDepth < 1);
        if (toggle.expanded) {
            if (toggle.bodyStart != toggle.bodyEnd) {
                const int removed = toggle.bodyEnd - toggle.bodyStart;
                // Kept because bodyEnd is reset before ShiftRanges, which needs the old position
                // from which later text moves. With a body at 100 to 140 and a label at 140 to
                // 152, the body becomes 100 to 100, the label 100 to 112, and a card that began at
                // 160 begins at 120.
                const int oldEnd = toggle.bodyEnd;
                m_ctrl->Remove(toggle.bodyStart, toggle.bodyEnd);
                toggle.bodyEnd = toggle.bodyStart;
                toggle.labelStart -= removed;
                toggle.labelEnd -= removed;
                // This toggle is left out because its label was moved by hand just above; shifting
                // it again would move it twice.
                ShiftRanges(&toggle, oldEnd, -removed);
            }
            // Only after the positions are corrected, since the label is rewritten by its stored
            // range. The marker stands before the body and needs no shift.
            UpdateToggleLabel(toggle, kShowDetailsLabel);
            UpdateToggleMarker(toggle, FromUtf8(kCollapsedMarker));
            toggle.expanded = false;
        } else {
            m_ctrl->SetInsertionPoint(toggle.bodyStart);
            const int written = WriteDetailsBody(toggle.body, toggle.errorText, toggle.errorIsFailure);
            toggle.bodyEnd = toggle.bodyStart + written;
            // The reverse of collapsing: with 40 positions written at 100, a label at 100 to 112
            // moves to 140 to 152, and the other ranges from 100 on move by 40.
            toggle.labelStart += written;
            toggle.labelEnd += written;
            ShiftRanges(&toggle, toggle.bodyStart, written);
            UpdateToggleLabel(toggle, kHideDetailsLabel);
            UpdateToggleMarker(toggle, FromUtf8(kExpandedMarker));
            toggle.expanded = true;
        }
        // The insertion point was left inside the card; it goes back to the end so that later text
        // does not land there.
        MoveInsertionToEnd();
    }
    m_ctrl->ShowPosition(toggle.labelStart);
    UpdateStickiness();
    HideCaret();
}

namespace {

// Rewrites [start, end) with text of the same length, in place.
void RewriteRange(wxRichTextCtrl* ctrl, ChatDisplayCtrl* fast, int start, int end, const wxString& text,
                  const wxRichTextAttr& attr) {
    // When this returns false, the fallback relies on start to end still holding the old text.
    // fast is null when the control is not a ChatDisplayCtrl.
    if (fast && fast->ReplaceNearEnd(start, end, text, attr))
        return;
    ctrl->Remove(start, end);
    ctrl->SetInsertionPoint(start);
    ctrl->BeginStyle(attr);
    ctrl->WriteText(text);
    ctrl->EndStyle();
}

} // namespace

// A text of another length is refused and the old label stays, because no ranges are shifted here
// and everything behind the label would be off by the difference.
void ChatDisplay::UpdateToggleLabel(DetailsToggle& toggle, const wxString& text) {
    if (!m_ctrl || toggle.labelEnd - toggle.labelStart != int(text.length()))
        return;
    RewriteRange(m_ctrl, m_chatCtrl, toggle.labelStart, toggle.labelEnd, text,
                 MakeMonoAttr(m_toggleColour, CardPointSize(), wxFONTSTYLE_ITALIC));
    toggle.labelEnd = toggle.labelStart + int(text.length());
}

void ChatDisplay::UpdateToggleMarker(DetailsToggle& toggle, const wxString& text) {
    if (!m_ctrl || toggle.markerStart < 0 || toggle.markerStart >= toggle.markerEnd ||
        toggle.markerEnd - toggle.markerStart != int(text.length()))
        return;
    RewriteRange(m_ctrl, m_chatCtrl, toggle.markerStart, toggle.markerEnd, text,
                 MakeMonoAttr(m_toggleColour, CardPointSize(), wxFONTSTYLE_ITALIC));
    toggle.markerEnd = toggle.markerStart + int(text.length());
}

// Does nothing when no card is shown, so callers need not check. Otherwise it forgets the card
// first, then removes its text and moves the ranges behind it.
void ChatDisplay::RemoveApprovalCard() {
    if (m_approvalStart < 0)
        return;
    m_approvalButtons.clear();
    const int start = m_approvalStart, end = m_approvalEnd;
    m_approvalStart = m_approvalEnd = -1;
    // Outside a batch the transcript follows its end again from here, even if the reader had
    // scrolled up. The anchor below is built with the new value.
    if (m_batchDepth < 1)
        m_followEnd = true;
    ScrollAnchor anchor(m_ctrl, m_followEnd, m_batchDepth < 1);
    if (m_ctrl && start < end) {
        // The card's own details toggle and file cards go with its text.
        std::erase_if(m_detailsToggles,
                      [start, end](const DetailsToggle& t) { return InRange(t.labelStart, start, end); });
        std::erase_if(m_fileCards,
                      [start, end](const FileCardAction& c) { return InRange(c.start, start, end); });
        m_ctrl->Remove(start, end);
        // Toggles and file cards inside the card were dropped first, while their old positions
        // could still be compared with it. For a card at 200 to 260 the shift is -60 from 260 on,
        // so a range starting at 270 starts at 210.
        ShiftRanges(nullptr, end, start - end);
        HideCaret();
    }
}

// --- file cards ------------------------------------------------------------------------------

void ChatDisplay::SetArtifactsTarget(const std::string& folder, uint64_t messageIndex) {
    m_artifacts.folder = folder;
    m_artifacts.messageIndex = messageIndex;
    // Restarts with every call, also when the same folder and message are set again.
    m_artifacts.counter = 0;
}

void ChatDisplay::ClearArtifactsTarget() {
    // The empty folder stops AppendPresentedFileCard from writing contents to disk.
    m_artifacts = ArtifactsTarget();
}

void ChatDisplay::AppendPresentedFileCard(const PresentedFile& file) {
    BeforeWrite();
    if (!m_ctrl)
        return;
    PresentedFile drawn = file;
    // Only a file that came as content without a path is written out. If that fails, drawn keeps
    // its empty path and the card is still shown.
    if (!m_artifacts.folder.empty() && !file.content.empty() && file.path.empty()) {
        const std::string path = WriteArtifactFile(m_artifacts, file.name, file.content);
        if (!path.empty())
            drawn.path = path;
    }
    const int size = CardPointSize();
    const wxRichTextAttr box = MakeMonoAttr(m_textColour, size, wxFONTSTYLE_NORMAL);
    const wxRichTextAttr link = MakeMonoAttr(m_toggleColour, size, wxFONTSTYLE_ITALIC);
    for (const FileCardPiece& piece : BuildFileCardPieces(drawn)) {
        if (!piece.isAction) {
            WriteAtEnd(FromUtf8(piece.text), box);
            continue;
        }
        FileCardAction action;
        action.start = int(m_ctrl->GetLastPosition());
        WriteAtEnd(FromUtf8(piece.text), link);
        action.end = int(m_ctrl->GetLastPosition());
        // Each action holds its own range and its own copy of the file, so a card with three
        // actions adds three entries to m_fileCards.
        action.file = drawn;
        action.action = piece.action;
        m_fileCards.push_back(std::move(action));
    }
}

void ChatDisplay::OnFileCardAction(size_t index) {
    if (index >= m_fileCards.size())
        return;
    const PresentedFile file = m_fileCards[index].file; // the dialogs below may change the list
    switch (m_fileCards[index].action) {
    case FileCardActionKind::SaveAs: {
        const wxString target =
            prompts.savePath("Save file", FromUtf8(MakeSafeFileName(PresentedFileName(file), "file.txt")),
                             "All files (*.*)|*.*");
        if (target.empty())
            return;
        if (!SaveFileCardCopy(file, WxStringToUtf8(target)))
            prompts.message("Could not write:\n" + target, "Save file", wxOK | wxICON_ERROR);
        return;
    }
    case FileCardActionKind::Open: {
        std::string error;
        // Judged again: the file may have changed since the card was drawn.
        if (!CanOpenDirectly(file) || !cw_platform::OpenPathWithDefaultApp(file.path, error))
            prompts.message("Unable to open the file with the default application.", "Open File",
                            wxOK | wxICON_WARNING);
        return;
    }
    case FileCardActionKind::OpenFolder: {
        std::string error;
        if (!file.path.empty())
            cw_platform::ShowInFileManager(file.path, error);
        return;
    }
    }
}

// --- clicks and hover ------------------------------------------------------------------------

bool ChatDisplay::ClickCopyButton(long pos) {
    // Returns true when the click was on a Copy button, even if the clipboard could not be opened;
    // HandleClick then looks no further. Buttons with a negative blockIndex are passed over.
    auto& buttons = m_renderer->m_copyButtons;
    for (auto& button : buttons) {
        if (pos < button.start || pos >= button.end || button.blockIndex < 0)
            continue;
        const auto& blocks = m_renderer->CodeBlocks();
        const std::string text =
            button.blockIndex < int64_t(blocks.size()) ? blocks[size_t(button.blockIndex)] : std::string();
        if (!wxTheClipboard->Open())
            return true;
        // The clipboard takes ownership of the data object, so it must not be deleted here.
        wxTheClipboard->SetData(new wxTextDataObject(FromUtf8(text)));
        wxTheClipboard->Flush(); // the text stays available after the program exits
        wxTheClipboard->Close();
        if (!m_ctrl)
            return true;
        const int64_t blockIndex = button.blockIndex;
        // Several buttons may carry the same block index; the first of them shows the copied
        // state. The search cannot fail, as the clicked button itself matches.
        auto first = std::find_if(buttons.begin(), buttons.end(), [blockIndex](const CodeCopyButton& b) {
            return b.blockIndex == blockIndex;
        });
        // Changing a button's state may move the insertion point, so it is put back afterwards, or
        // set to the end if it no longer fits: a saved 500 with a last position of 480 becomes
        // 480.
        const long insertion = m_ctrl->GetInsertionPoint();
        m_ctrl->Freeze();
        // Resets the other buttons, so that one at most reads as copied.
        for (auto& other : buttons)
            if (&other != &*first && other.copied)
                m_renderer->SetCopyButtonState(other, false);
        m_renderer->SetCopyButtonState(*first, true);
        const long last = m_ctrl->GetLastPosition();
        m_ctrl->SetInsertionPoint(insertion >= 0 && insertion <= last ? insertion : last);
        m_ctrl->Thaw();
        HideCaret();
        return true;
    }
    return false;
}

// Tries Copy buttons, file-card actions, details toggles, approval buttons and images in that
// order, and the first match takes the click. Anything else is skipped on to the control, which
// needs it for caret and selection.
void ChatDisplay::HandleClick(wxMouseEvent& event) {
    const long pos = HitPosition(event.GetPosition());
    if (pos < 0) {
        event.Skip();
        return;
    }
    // Called before anything that may open a dialog, which should not start with the mouse still
    // captured by the control. The HasCapture test is needed because wxWidgets asserts on
    // releasing a capture that is not held.
    auto releaseCapture = [this] {
        if (m_ctrl && m_ctrl->HasCapture())
            m_ctrl->ReleaseMouse();
    };
    if (ClickCopyButton(pos)) {
        releaseCapture();
        return;
    }
    for (size_t i = 0; i < m_fileCards.size(); ++i) {
        if (!InRange(pos, m_fileCards[i].start, m_fileCards[i].end))
            continue;
        releaseCapture();
        OnFileCardAction(i);
        return;
    }
    if (const int toggle = FindDetailsToggleAt(int(pos)); toggle >= 0) {
        releaseCapture();
        // While actions are disabled, toggles and approval buttons only ring the bell. Copy
        // buttons, file cards and images do not depend on this flag.
        if (m_actionsEnabled)
            ToggleDetails(size_t(toggle));
        else if (prompts.bell)
            prompts.bell();
        return;
    }
    for (const ApprovalButton& button : m_approvalButtons) {
        if (!InRange(pos, button.start, button.end))
            continue;
        releaseCapture();
        if (!m_actionsEnabled) {
            if (prompts.bell)
                prompts.bell();
            return;
        }
        // Copied because RemoveApprovalCard clears m_approvalButtons and leaves the button
        // reference dangling. For the same reason the loop must not go on after it.
        const ApprovalChoice choice = button.choice;
        auto callback = onApprovalChoice; // the handler may draw a new card
        // The card goes before the callback runs, so a new approval card drawn by the handler is
        // not the one removed.
        RemoveApprovalCard();
        if (callback)
            callback(choice);
        return;
    }
    const wxString source = ImageSourceAt(pos);
    if (source.empty()) {
        event.Skip();
        return;
    }
    releaseCapture();
    ShowImageViewer(source);
}

void ChatDisplay::HandleHover(wxMouseEvent& event) {
    if (m_fileCards.empty() && m_detailsToggles.empty() && m_approvalButtons.empty() && !m_hasImageSources &&
        m_renderer->m_copyButtons.empty()) {
        m_lastHoverPosition = -1;
        m_hoverOverAction = false;
        event.Skip();
        return;
    }
    const long pos = HitPosition(event.GetPosition());
    // Mouse moves within one character repeat no lookup and set no cursor. The event is skipped
    // only off a live piece; over one it stays here, so the control's own handling does not
    // replace the hand cursor.
    if (pos == m_lastHoverPosition) {
        if (!m_hoverOverAction)
            event.Skip();
        return;
    }
    bool over = false;
    if (pos >= 0) {
        over = std::any_of(m_renderer->m_copyButtons.begin(), m_renderer->m_copyButtons.end(),
                           [pos](const CodeCopyButton& b) {
                               return b.blockIndex >= 0 && InRange(pos, b.start, b.end);
                           }) ||
               std::any_of(m_fileCards.begin(), m_fileCards.end(),
                           [pos](const FileCardAction& a) { return InRange(pos, a.start, a.end); });
        // Same condition as in HandleClick: no hand cursor over a toggle or approval button that
        // would only ring the bell.
        if (!over && m_actionsEnabled)
            over = FindDetailsToggleAt(int(pos)) >= 0 ||
                   std::any_of(m_approvalButtons.begin(), m_approvalButtons.end(),
                               [pos](const ApprovalButton& b) { return InRange(pos, b.start, b.end); });
        // The image lookup comes last and only if the transcript has had an image source, since it
        // asks the control about the position instead of comparing stored ranges.
        if (!over && m_hasImageSources)
            over = !ImageSourceAt(pos).empty();
    }
    m_lastHoverPosition = pos;
    m_hoverOverAction = over;
    if (!m_ctrl)
        return;
    if (over) {
        m_ctrl->SetCursor(wxCursor(wxCURSOR_HAND));
        return;
    }
    m_ctrl->SetCursor(wxCursor(wxCURSOR_IBEAM));
    event.Skip();
}
