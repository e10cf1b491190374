// The transcript writer of one main window: user bubbles, system notices, the live assistant
// reply with its thinking block, tool and approval cards, file cards, images, replays, themes
// and animation frames, written into the window's transcript control. Every remembered range
// of the transcript is kept valid here (ShiftRanges); clicks on its live pieces (Copy buttons,
// file-card actions, details toggles, approval buttons, images) are dispatched here. What the
// cards show is decided in core (transcript/tool_card.h, file_card.h). A plain object owned by
// the window; GUI thread only.
#pragma once

#include "conversation/tool_block.h"
#include "transcript/ascii_animation.h"
#include "transcript/file_card.h"
#include "transcript/think_splitter.h"
#include "transcript/tool_card.h"

#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class wxRichTextCtrl;
class wxRichTextAttr;
class wxCommandEvent;
class wxContextMenuEvent;
class wxImage;
class wxPoint;
class wxMenu;
class wxMouseEvent;
class wxScrollWinEvent;
class ChatDisplayCtrl;
class MarkdownStreamRenderer;
struct ThemeData;

class ChatDisplay {
public:
    struct FileCardAction {
        int start = -1;
        int end = -1;
        PresentedFile file; // as drawn, with the path of content written to the artifacts folder
        FileCardActionKind action = FileCardActionKind::SaveAs;
    };
    // The collapsible details of one tool card. On screen: marker, body, label.
    struct DetailsToggle {
        int labelStart = -1, labelEnd = -1;
        int markerStart = -1, markerEnd = -1; // -1 when the card has no command line
        int bodyStart = -1, bodyEnd = -1;     // bodyEnd == bodyStart while collapsed
        std::string body;
        std::string errorText;
        bool expanded = false;
        bool errorIsFailure = true;
    };
    using ApprovalChoice = ::ApprovalChoice;
    struct ApprovalButton {
        int start = -1;
        int end = -1;
        ApprovalChoice choice = ApprovalChoice::AllowOnce;
    };
    class ThinkingTimer : public wxTimer {
    public:
        explicit ThinkingTimer(ChatDisplay* owner) : m_owner(owner) {}
        void Notify() override;

    private:
        ChatDisplay* m_owner;
    };

    // How the transcript speaks to the user outside the text: the bell, message boxes, the
    // save dialog (an empty path is a cancel) and its pop-up menus (the chosen id, or
    // wxID_NONE). Set to the toolkit's own; tests replace them.
    struct Prompts {
        std::function<void()> bell;
        std::function<int(wxMenu& menu, const wxPoint& at)> popupMenu;
        std::function<void(const wxString& message, const wxString& title, long style)> message;
        std::function<wxString(const wxString& title, const wxString& defaultName, const wxString& wildcard)>
            savePath;
    };

    explicit ChatDisplay(wxRichTextCtrl* ctrl);
    ~ChatDisplay();
    ChatDisplay(const ChatDisplay&) = delete;
    ChatDisplay& operator=(const ChatDisplay&) = delete;

    void AppendUserMessage(const std::string& text, const std::string& modelLabel,
                           const std::vector<std::string>& imagePaths);
    // A notice at the end; the view goes there too unless pullToEnd is false and the reader
    // has scrolled up.
    void AppendSystemMessage(const std::string& text, bool pullToEnd = true);
    void InsertSystemMessageAboveActive(const std::string& text);
    void BeginReplayBatch();
    void EndReplayBatch();
    // A replayed reply written over several calls, which together write what
    // AppendAssistantMessage writes in one: Begin gives the reply's pieces, each to be
    // written with AppendReplayedPiece (a piece may go in parts cut anywhere, each but the
    // first continued), in order, then End.
    std::vector<ThinkPiece> BeginReplayedReply(const std::string& label, const std::string& text,
                                               const wxColour& colour);
    void AppendReplayedPiece(bool reasoning, const std::string& text, const wxColour& colour,
                             bool continued = false);
    void EndReplayedReply(bool hadPieces, const wxColour& colour);
    // A replayed reply written in two transcripts, cut at the start of a line outside a code
    // block: this one writes its text from the cut on (Continue, pieces, End), another its
    // header and the text before the cut (Begin, pieces, EndReplayedReplyHead), to be moved in
    // above it.
    void ContinueReplayedReply(const wxColour& colour);
    void EndReplayedReplyHead(const wxColour& colour);
    void Clear();
    // A transcript of the messages before this one's, written apart (a long chat is opened
    // from its end): Earlier makes the writer for it, over a hidden control of its own that
    // writes as this one did at clientSize (the size its part was written at); PrependTranscript moves what it wrote in front of this
    // transcript's, with its cards, images and Copy buttons, as if written first.
    // While EarlierPending, a Select All covers the earlier part too once it is in, and a
    // copy of it waits for it (the earlier part is cleared with the transcript).
    struct EarlierTranscript {
        ~EarlierTranscript();
        wxWeakRef<ChatDisplayCtrl> ctrl; // its parent may have destroyed it first
        std::unique_ptr<ChatDisplay> display;
    };
    bool CanWriteEarlier() const;
    std::unique_ptr<EarlierTranscript> Earlier(const wxSize& clientSize) const;
    wxSize ClientSize() const;
    ChatDisplay& WriterOf(EarlierTranscript& earlier);
    void PrependTranscript(EarlierTranscript& earlier);
    void SetEarlierPending(bool pending);
    bool EarlierPending() const { return m_earlierPending; }
    // Clears the transcript and lets draw write it anew, in one batch. A reader who follows
    // the end stays there; one who scrolled up stays at the same part of the text (the same
    // share of its height: a font change moves every line).
    void Redraw(const std::function<void()>& draw);
    void ApplyTheme(const ThemeData& theme);
    void AppendAnimationLine(const std::vector<AsciiCell>& row);
    void ReplaceAnimationFrame(const AsciiFrame& frame);
    void EndAnimation();
    void ScrollToEnd();
    void ForceScrollToEnd();
    void RemoveRunningToolBlock();

    // Live reply.
    void BeginAssistantMessage(const std::string& label, const wxColour& colour);
    void AppendAssistantDelta(const std::string& chunk);
    void EndAssistantMessage();
    void DiscardAssistantMessage();
    void AppendAssistantMessage(const std::string& label, const std::string& text, const wxColour& colour);
    void ShowThinkingIndicator();
    void AdvanceThinkingIndicator();
    void HideThinkingIndicator();

    // Tool cards (GUI thread). startExpanded opens the details at once.
    void AppendToolBlock(const ToolBlock& block, bool startExpanded);
    void AppendPresentedFileCard(const PresentedFile& file);
    void OnFileCardAction(size_t index);
    int FindDetailsToggleAt(int position) const;
    void ToggleDetails(size_t index);
    // Writes a details body at the insertion point; returns the positions written.
    int WriteDetailsBody(const std::string& body, const std::string& errorText, bool errorIsFailure);
    void UpdateToggleLabel(DetailsToggle& toggle, const wxString& text);
    void UpdateToggleMarker(DetailsToggle& toggle, const wxString& text);
    void RemoveApprovalCard();
    // Where the current request's inline file contents go; cleared at the end of a turn.
    void SetArtifactsTarget(const std::string& folder, uint64_t messageIndex);
    void ClearArtifactsTarget();
    const ArtifactsTarget& Artifacts() const { return m_artifacts; }

    // Images.
    void AppendImages(const std::vector<std::string>& paths);
    bool AppendLocalImage(const std::string& path);
    wxString ImageSourceAt(long position) const;
    void ShowImageViewer(const wxString& path);
    void SaveImageAs(const wxString& path);
    void ShowImageInFolder(const wxString& path);

    // Shared with the card and click handling of the transcript.
    void ShiftRanges(const DetailsToggle* except, int from, int delta);
    void UpdateStickiness();
    void SetImageSource(const std::string& path);
    void HideCaret();
    void MoveInsertionToEnd();
    void AppendStyledText(const std::string& utf8, const wxColour& colour);
    wxRichTextAttr MakeMonoAttr(const wxColour& colour, int pointSize, int style) const;
    int CardPointSize() const;

    MarkdownStreamRenderer* Renderer() { return m_renderer.get(); }
    bool IsFollowingEnd() const { return m_followEnd; }
    // Counts Clear calls: text meant for what the transcript showed before is stale after one.
    uint64_t ClearCount() const { return m_clears; }
    // A live reply has shown reasoning or answer text.
    bool ReplyHasContent() const { return m_replyHasContent; }
    // The pointer was last seen over a clickable piece (the hand cursor shows).
    bool IsPointerOverAction() const { return m_hoverOverAction; }
    int ReplyStart() const { return m_replyStart; }

    // Runs before anything is added to the transcript, so that a writer that works in steps
    // (a long chat's replay) can finish first and nothing lands inside it. May clear itself.
    void SetBeforeWrite(std::function<void()> hook) { m_beforeWrite = std::move(hook); }

    std::function<void(const ToolBlock&)> onToolBlockStarted;
    std::function<void()> onActivityEnded;
    std::function<std::string(const std::string&)> displayPath;
    std::function<void(ApprovalChoice)> onApprovalChoice;
    Prompts prompts;

    // Remembered ranges of cards drawn by other parts of the transcript.
    int m_runningStart = -1, m_runningEnd = -1;
    bool m_runningActive = false;
    std::vector<FileCardAction> m_fileCards;
    std::vector<DetailsToggle> m_detailsToggles;
    std::vector<ApprovalButton> m_approvalButtons;
    int m_approvalStart = -1, m_approvalEnd = -1;
    bool m_actionsEnabled = true;

private:
    long HitPosition(const wxPoint& point) const;
    bool ClickCopyButton(long pos);
    void WriteAtEnd(const wxString& text, const wxRichTextAttr& attr);
    int InsertAt(long pos, const wxString& text, const wxRichTextAttr& attr);
    void WriteImageBlock(const wxImage& image, const std::string& source);
    void HandleScroll(wxScrollWinEvent& event);
    void HandleClick(wxMouseEvent& event);
    void HandleHover(wxMouseEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void ShowTextMenu(const wxPoint& point);
    void WriteReasoningText(const std::string& part);
    void WriteAnswerText(const std::string& part);
    // Writes reasoning text (not empty) and notes whether its last line is still open.
    void WriteReasoning(const std::string& text);
    // text as it follows a reasoning block: on a new line when that block's line is open.
    std::string BelowReasoning(std::string text);
    void Write(const wxString& text, const wxRichTextAttr& attr);
    void ResetLiveState();
    void StartReplyAtEnd(const wxColour& colour);
    // Hands the styled runs of one animation row, then its line feed, to write.
    void WriteAnimationRow(const std::vector<AsciiCell>& row,
                           const std::function<void(const wxString&, const wxRichTextAttr&)>& write) const;
    void ThinkingStyle(wxRichTextAttr& attr) const;
    void BeforeWrite();

    wxRichTextCtrl* m_ctrl;
    ChatDisplayCtrl* m_chatCtrl; // m_ctrl when it is a ChatDisplayCtrl
    std::unique_ptr<MarkdownStreamRenderer> m_renderer;
    wxColour m_userHeaderColour{108, 180, 238};
    wxColour m_mutedColour{136, 136, 136};
    wxColour m_reasoningColour{154, 154, 154};
    wxColour m_textColour{245, 245, 245};
    int m_batchDepth = 0;
    bool m_batchFrozen = false;
    uint64_t m_clears = 0;
    bool m_earlierPending = false;
    bool m_selectAllHeld = false; // a Select All waits for the earlier part
    bool m_copyHeld = false;      // and a copy of it
    bool m_scrollAfterBatch = false;
    ThinkSplitter m_think; // m_inThink, m_awaitingThinkOpen and both held-back buffers
    bool m_replyHasContent = false;
    bool m_reasoningLineOpen = false; // the last text written was reasoning without its line end
    wxColour m_replyColour{125, 212, 160};
    int m_replyStart = -1;
    int m_animationStart = -1, m_animationEnd = -1; // the frame on screen
    bool m_animationActive = false;
    std::unique_ptr<ThinkingTimer> m_thinkingTimer;
    int m_thinkingStart = -1, m_thinkingEnd = -1;
    int m_thinkingFrame = 0;
    bool m_thinkingActive = false;
    bool m_hasImageSources = false;
    wxColour m_toggleColour{170, 190, 230};
    ArtifactsTarget m_artifacts; // folder, message index and counter of the current request
    bool m_followEnd = true;
    long m_lastHoverPosition = -1;
    bool m_hoverOverAction = false;
    std::function<void()> m_beforeWrite;
    std::shared_ptr<int> m_alive; // last: released first
};
