// Writes the answer text of an assistant reply, arriving in arbitrary chunks, as formatted
// rich text at the end of the transcript. Complete lines are formatted once; the unfinished
// last line shows at once as plain text and is replaced when its line break arrives.
// GUI thread only.
#pragma once

#include "transcript/markdown_lines.h"

#include <wx/colour.h>
#include <wx/font.h>
#include <wx/richtext/richtextbuffer.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class wxRichTextCtrl;
class ChatDisplayCtrl;

struct CodeCopyButton {
    int32_t start = -1;
    int32_t end = -1;
    int32_t blockIndex = -1;
    bool styled = false;
    bool copied = false;
};

class MarkdownStreamRenderer {
public:
    explicit MarkdownStreamRenderer(wxRichTextCtrl* ctrl);
    MarkdownStreamRenderer(const MarkdownStreamRenderer&) = delete;
    MarkdownStreamRenderer& operator=(const MarkdownStreamRenderer&) = delete;

    void AppendText(const std::string& chunk, const wxColour& bodyColour);
    void Flush(const wxColour& bodyColour);
    void Reset();
    bool SetCopyButtonState(CodeCopyButton& button, bool copied);
    // utf8 as wide characters, as a string made from it holds them, in room.
    static std::wstring_view WidenInto(std::string_view utf8, std::wstring& room);

    // Texts of the closed code blocks; a Copy button's blockIndex points here.
    cw_markdown::CodeTexts& CodeBlocks() { return m_format.CodeBlocks(); }
    bool InCodeBlock() const { return m_format.InCodeBlock(); }

    wxRichTextCtrl* m_ctrl;
    std::string m_pendingLine;
    int32_t m_provisionalStart = -1;
    size_t m_provisionalLength = 0;
    bool m_batchMode = false;
    wxColour m_codeColour{232, 184, 77};
    wxColour m_headingColour{232, 232, 232};
    wxColour m_frameColour{120, 120, 120};
    wxColour m_ruleColour{80, 80, 80};
    bool m_buttonStyled = false;
    wxColour m_buttonColour;
    // A deque: a reply of thousands of short blocks keeps no room for as many again.
    using CopyButtons = std::deque<CodeCopyButton>;
    CopyButtons m_copyButtons;
    std::function<bool()> m_isFollowingEnd;
    std::function<bool(const std::string& path)> m_showLocalImage;

private:
    struct TextFace {
        bool bold = false;
        bool italic = false;
        bool mono = false;
        int sizeDelta = 0; // points above the control's font size
        bool operator==(const TextFace&) const = default;
    };
    static TextFace FaceOf(const cw_markdown::StyledRun& run);
    void WriteStyled(const std::string& text, const wxColour& colour, const TextFace& face);
    // Writes what WriteStyled held back. Runs of one style that follow each other (the lines
    // of a reply, say) go to the control in one append: written one by one, each line break
    // would make and drop a paragraph of its own.
    void WriteHeld();
    void Write(const std::string& text, const wxRichTextAttr& attr, bool shareLines);
    // Non-ASCII writes are widened in the same room each time: a string made for each and
    // dropped would leave the heap in holes between what the transcript keeps.
    std::wstring m_widened;
    static constexpr size_t kKeptWidened = size_t(1) << 14;
    wxRichTextAttr StyleOf(const wxColour& colour, const TextFace& face) const;
    static constexpr size_t kHeldBytes = size_t(1) << 16;
    // Writes what is held when a call that writes ends (before its scroll anchor restores).
    struct WritesHeld {
        MarkdownStreamRenderer& renderer;
        ~WritesHeld() { renderer.WriteHeld(); }
    };
    void WriteRun(const cw_markdown::StyledRun& run, const wxColour& body);
    void WriteProvisional(const std::string& text, const wxColour& body);
    void RemoveProvisional();
    // Writes a complete line; overProvisional: the line is the provisional text on screen,
    // which it replaces.
    void RenderLine(const std::string& line, const wxColour& body, bool overProvisional = false);
    void WriteOutputs(const std::vector<cw_markdown::LineOutput>& outputs, const wxColour& body);
    bool KeepAtBottom() const;
    // The code-frame columns that fit the control's width at its monospace size (measured
    // once per width and size).
    int FrameColumnsThatFit();
    // Pads a code row to the frame's inner width as the row is drawn in the monospace face
    // (LineFormatter::RowPadding).
    bool PadRow(const std::string& text, int innerColumns, int& blanks, int& fill);
    // The monospace face at the control's size and its column in pixels (0 when a column is
    // not a whole number of them).
    struct RowFace {
        int size = -1;
        wxFont mono;
        int column = 0;
    };
    const RowFace& RowFaceNow();
    // The width of text drawn in the face, in pixels.
    int DrawnWidth(const std::string& text, const RowFace& face);

    cw_markdown::LineFormatter m_format;
    int m_fitWidth = -1;
    int m_fitSize = -1;
    int m_fitColumns = cw_markdown::kFrameColumns;
    RowFace m_rowFace;
    std::unordered_map<char32_t, int> m_charWidths; // in m_rowFace, of characters that draw alone
    ChatDisplayCtrl* m_fast = nullptr; // the same control when it offers the fast append
    bool m_shareLines = true;          // the lines written now may share a paragraph
    std::string m_held; // text not yet written, all in one style
    wxColour m_heldColour;
    TextFace m_heldFace;
    bool m_heldShareLines = true;
};
