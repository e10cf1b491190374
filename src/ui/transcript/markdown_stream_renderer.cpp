#include "ui/transcript/markdown_stream_renderer.h"

#include "app/fonts.h"
#include "app/text_utils.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/transcript/narrow_text.h"

#include <wx/richtext/richtextctrl.h>

#include <algorithm>
#include <string_view>

using cw_markdown::LineOutput;
using cw_markdown::Role;
using cw_markdown::StyledRun;


MarkdownStreamRenderer::MarkdownStreamRenderer(wxRichTextCtrl* ctrl)
    : m_ctrl(ctrl), m_fast(dynamic_cast<ChatDisplayCtrl*>(ctrl)) {
    m_format.SetRowPadding([this](const std::string& text, int inner, int& blanks, int& fill) {
        return PadRow(text, inner, blanks, fill);
    });
}

bool MarkdownStreamRenderer::KeepAtBottom() const {
    return !m_batchMode && (!m_isFollowingEnd || m_isFollowingEnd());
}

MarkdownStreamRenderer::TextFace MarkdownStreamRenderer::FaceOf(const cw_markdown::StyledRun& run) {
    return {.bold = run.bold, .italic = run.italic, .mono = run.mono, .sizeDelta = run.sizeDelta};
}

void MarkdownStreamRenderer::WriteStyled(const std::string& text, const wxColour& colour,
                                         const TextFace& face) {
    if (text.empty() || !m_ctrl) return;
    if (m_fast) {
        if (!m_held.empty() && (m_heldShareLines != m_shareLines || !(m_heldFace == face) || m_heldColour != colour))
            WriteHeld();
        if (m_held.size() + text.size() > kHeldBytes) WriteHeld();
        if (text.size() >= kHeldBytes) { // a long run goes as it is, not copied
            Write(text, StyleOf(colour, face), m_shareLines);
            return;
        }
        if (m_held.empty()) {
            m_heldColour = colour;
            m_heldFace = face;
            m_heldShareLines = m_shareLines;
        }
        m_held += text;
        return;
    }
    const wxString wtext = wxString::FromUTF8(text);
    m_ctrl->SetInsertionPointEnd();
    m_ctrl->BeginStyle(StyleOf(colour, face));
    m_ctrl->WriteText(wtext);
    m_ctrl->EndStyle();
}

wxRichTextAttr MarkdownStreamRenderer::StyleOf(const wxColour& colour, const TextFace& face) const {
    wxRichTextAttr attr;
    attr.SetTextColour(colour);
    attr.SetFontWeight(face.bold ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
    attr.SetFontStyle(face.italic ? wxFONTSTYLE_ITALIC : wxFONTSTYLE_NORMAL);
    if (face.mono) attr.SetFontFaceName(wxString::FromUTF8(CwFontFaceName("Cascadia Code")));
    int size = m_ctrl->GetFont().GetPointSize();
    if (size < 1) size = 14;
    attr.SetFontPointSize(size + face.sizeDelta);
    return attr;
}

void MarkdownStreamRenderer::WriteHeld() {
    if (m_held.empty() || !m_fast) return;
    Write(m_held, StyleOf(m_heldColour, m_heldFace), m_heldShareLines);
    m_held.clear();
}

void MarkdownStreamRenderer::Write(const std::string& text, const wxRichTextAttr& attr, bool shareLines) {
    // A long run goes in slices: converted whole, it would sit in memory twice over.
    constexpr size_t kSlice = size_t(1) << 16;
    for (size_t at = 0; at < text.size();) {
        size_t n = std::min(kSlice, text.size() - at);
        while (n > 0 && at + n < text.size() && (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80)
            --n;
        if (n == 0) n = std::min(kSlice, text.size() - at);
        // ASCII goes in as it is: widened only to be kept narrow again, it would cost four
        // bytes a character on the way.
        const std::string_view slice(text.data() + at, n);
        if (CwNarrowText::AllNarrow(slice.data(), slice.size()))
            m_fast->AppendStyledAscii(slice, attr, shareLines);
        else
            m_fast->AppendStyled(WidenInto(slice, m_widened), attr, shareLines);
        at += n;
    }
    // The room a long run's slices took goes back.
    if (m_widened.capacity() > kKeptWidened)
        std::wstring().swap(m_widened);
}

std::wstring_view MarkdownStreamRenderer::WidenInto(std::string_view utf8, std::wstring& room) {
    // No more characters than bytes. Malformed text gives nothing, as a string made from it
    // would.
    room.resize(utf8.size());
    const size_t got = wxMBConvUTF8().ToWChar(room.data(), room.size(), utf8.data(), utf8.size());
    room.resize(got == wxCONV_FAILED ? 0 : got);
    return room;
}

void MarkdownStreamRenderer::WriteRun(const StyledRun& run, const wxColour& body) {
    wxColour colour = body;
    switch (run.role) {
    case Role::Body: colour = body; break;
    case Role::Code: colour = m_codeColour; break;
    case Role::Heading: colour = m_headingColour; break;
    case Role::Frame: colour = m_frameColour; break;
    case Role::Rule: colour = m_ruleColour; break;
    case Role::Button: colour = m_buttonColour; break;
    }
    if (run.padPixels > 0) {
        WriteHeld(); // the blank goes after the row's text
        // Elsewhere a whole blank: the row's text stays what it is in the transcript.
        if (!m_fast || !m_fast->AppendPad(run.padPixels, StyleOf(colour, FaceOf(run))))
            WriteStyled(run.text, colour, FaceOf(run));
        return;
    }
    if (run.copyLabel) {
        CodeCopyButton button;
        WriteHeld();
        button.start = int32_t(m_ctrl->GetLastPosition());
        WriteStyled(run.text, colour, FaceOf(run));
        WriteHeld();
        button.end = int32_t(m_ctrl->GetLastPosition());
        // The block this button copies is the next one to close.
        button.blockIndex = int32_t(m_format.CodeBlocks().size());
        button.styled = run.role == Role::Button;
        m_copyButtons.push_back(button);
        return;
    }
    WriteStyled(run.text, colour, FaceOf(run));
}

void MarkdownStreamRenderer::WriteOutputs(const std::vector<LineOutput>& outputs, const wxColour& body) {
    for (const auto& o : outputs) {
        if (o.kind == LineOutput::Kind::Run) {
            WriteRun(o.run, body);
            continue;
        }
        if (!o.image.remote && m_showLocalImage) {
            WriteHeld(); // the image goes after what came before it
            if (m_showLocalImage(o.image.target)) continue;
        }
        for (const auto& r : o.fallback) WriteRun(r, body);
    }
}

int MarkdownStreamRenderer::FrameColumnsThatFit() {
    const int width = m_ctrl->GetClientSize().x;
    int size = m_ctrl->GetFont().GetPointSize();
    if (size < 1) size = 14;
    if (width == m_fitWidth && size == m_fitSize) return m_fitColumns;
    m_fitWidth = width;
    m_fitSize = size;
    m_fitColumns = cw_markdown::kFrameColumns;
    if (width <= 0) return m_fitColumns; // not laid out yet
    const wxFont mono(wxFontInfo(size).Family(wxFONTFAMILY_TELETYPE).FaceName(wxString::FromUTF8(CwFontFaceName("Cascadia Code"))));
    // The frame's own glyphs may come from a fallback font wider than the face's digits.
    int rule = 0, digits = 0, height = 0;
    m_ctrl->GetTextExtent(wxString::FromUTF8("\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"
                                             "\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80\xE2\x94\x80"),
                          &rule, &height, nullptr, nullptr, &mono);
    m_ctrl->GetTextExtent("0000000000", &digits, &height, nullptr, nullptr, &mono);
    const double column = std::max(rule, digits) / 10.0;
    // The control's margins and a column of slack for rounding.
    const double usable = width - 2 * m_ctrl->FromDIP(8) - column;
    if (column > 0) m_fitColumns = std::min(cw_markdown::kFrameColumns, int(usable / column));
    return m_fitColumns;
}

const MarkdownStreamRenderer::RowFace& MarkdownStreamRenderer::RowFaceNow() {
    int size = m_ctrl->GetFont().GetPointSize();
    if (size < 1) size = 14;
    if (size == m_rowFace.size) return m_rowFace;
    const wxString face = wxString::FromUTF8(CwFontFaceName("Cascadia Code"));
    m_charWidths.clear();
    m_rowFace = {.size = size, .mono = wxFont(wxFontInfo(size).FaceName(face))};
    auto blanks = [&](const wxFont& font) {
        int width = 0, height = 0;
        m_ctrl->GetTextExtent(wxString(' ', 16), &width, &height, nullptr, nullptr, &font);
        return width;
    };
    const int sixteen = blanks(m_rowFace.mono);
    if (sixteen > 0 && sixteen % 16 == 0) m_rowFace.column = sixteen / 16; // else a fraction of a pixel
    return m_rowFace;
}

namespace {

// Characters that draw as wide beside any neighbour as alone: no mark, joiner, selector or
// shaping ties them to the next one (CJK, kana, Hangul syllables, Cyrillic, Greek and Hebrew
// letters, Latin-1, pictographs but their skin-tone modifiers).
bool DrawsAlone(char32_t c) {
    return (c >= 0xA0 && c < 0x300) || (c >= 0x370 && c < 0x483) || (c >= 0x48A && c < 0x530) ||
           (c >= 0x5D0 && c < 0x5F5) || (c >= 0x2500 && c < 0x2600) || (c >= 0x3000 && c < 0x302A) ||
           (c >= 0x3041 && c < 0x3099) || (c >= 0x309B && c < 0x3100) || (c >= 0x3400 && c < 0xA000) ||
           (c >= 0xAC00 && c < 0xD7A4) || (c >= 0xFF01 && c < 0xFF61) || (c >= 0x1F300 && c < 0x1F3FB) ||
           (c >= 0x1F400 && c < 0x1FB00) || (c >= 0x20000 && c < 0x40000);
}

} // namespace

int MarkdownStreamRenderer::DrawnWidth(const std::string& text, const RowFace& face) {
    // Summed from each character's width, measured once, where every character draws alone:
    // a row measured whole costs a shaping of its own.
    int sum = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
        if (n == 0 || i + n > text.size()) { sum = -1; break; }
        char32_t c = n == 1 ? b : char32_t(b & (0x7F >> n));
        for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        if (c >= 0x20 && c < 0x7F) {
            sum += face.column;
            continue;
        }
        if (!DrawsAlone(c)) { sum = -1; break; }
        auto [at, added] = m_charWidths.try_emplace(c, 0);
        if (added) {
            int width = 0, height = 0;
            m_ctrl->GetTextExtent(wxString(wxUniChar(c)), &width, &height, nullptr, nullptr, &face.mono);
            at->second = width;
        }
        sum += at->second;
    }
    if (sum >= 0) return sum;
    int width = 0, height = 0;
    m_ctrl->GetTextExtent(wxString::FromUTF8(text), &width, &height, nullptr, nullptr, &face.mono);
    return width;
}

bool MarkdownStreamRenderer::PadRow(const std::string& text, int inner, int& blanks, int& pixels) {
    if (!m_ctrl) return false;
    const RowFace& face = RowFaceNow();
    if (face.column <= 0) return false;
    const int width = DrawnWidth(text, face);
    const int room = std::max(0, inner * face.column - width);
    blanks = room / face.column;
    pixels = room % face.column; // one blank that wide
    return true;
}

void MarkdownStreamRenderer::RenderLine(const std::string& line, const wxColour& body, bool overProvisional) {
    // The provisional text is plain body text unless it was written inside a code block.
    const bool provisionalPlain = overProvisional && !m_format.InCodeBlock() && m_provisionalStart >= 0 &&
                                  m_provisionalLength == line.size();
    if (provisionalPlain && m_format.FormatsAsItself(line, bool(m_showLocalImage))) {
        // What is shown is the line's final form: only its line break is written. Formatting
        // a reply's one long line would copy it several times over on the GUI thread.
        m_provisionalStart = -1;
        m_provisionalLength = 0;
        if (m_fast) m_fast->MoveCaretToEnd();
        else m_ctrl->SetInsertionPointEnd();
        WriteStyled("\n", body, {});
        return;
    }
    // A block takes the width that fits when it opens; it keeps it to its end.
    if (!m_format.InCodeBlock()) m_format.SetFrameColumns(FrameColumnsThatFit());
    std::vector<LineOutput> outputs;
    m_format.FormatLine(line, bool(m_showLocalImage), m_buttonStyled, outputs);
    // A line that formats as the plain text already shown stays as it is: written again, a
    // reply's one long line would be converted, stored and measured twice.
    size_t first = 0;
    if (provisionalPlain && !outputs.empty() && outputs[0].kind == LineOutput::Kind::Run) {
        const StyledRun& run = outputs[0].run;
        if (run.role == Role::Body && !run.bold && !run.italic && !run.mono && run.sizeDelta == 0 &&
            !run.copyLabel && run.text == line) {
            first = 1;
            m_provisionalStart = -1;
            m_provisionalLength = 0;
        }
    }
    RemoveProvisional();
    if (m_fast) m_fast->MoveCaretToEnd();
    else m_ctrl->SetInsertionPointEnd();
    if (first > 0) outputs.erase(outputs.begin());
    WriteOutputs(outputs, body);
}

void MarkdownStreamRenderer::WriteProvisional(const std::string& text, const wxColour& body) {
    if (m_format.InCodeBlock()) WriteStyled(text, m_codeColour, {.mono = true});
    else WriteStyled(text, body, {});
}

void MarkdownStreamRenderer::RemoveProvisional() {
    if (m_provisionalStart >= 0) WriteHeld(); // the provisional text may still be held
    if (m_provisionalStart >= 0 && m_provisionalStart < m_ctrl->GetLastPosition()) {
        if (!m_fast || !m_fast->RemoveTail(m_provisionalStart)) m_ctrl->Remove(m_provisionalStart, m_ctrl->GetLastPosition());
    }
    m_provisionalStart = -1;
    m_provisionalLength = 0;
}

void MarkdownStreamRenderer::AppendText(const std::string& chunk, const wxColour& bodyColour) {
    if (chunk.empty() || !m_ctrl) return;
    ScrollAnchor anchor(m_ctrl, KeepAtBottom(), !m_batchMode);
    const WritesHeld written(*this);
    if (!m_batchMode && m_provisionalStart >= 0 && m_pendingLine.size() == m_provisionalLength &&
        chunk.find('\n') == std::string::npos && cw_markdown::IsCompleteUtf8(chunk)) {
        m_pendingLine += chunk;
        WriteProvisional(chunk, bodyColour);
        m_provisionalLength = m_pendingLine.size();
        return;
    }
    RemoveProvisional();
    // Lines are cut from the chunk where they lie: gathered behind the pending line first, a
    // step of a backlog would sit in memory once more.
    size_t begin = 0;
    for (size_t nl = chunk.find('\n'); nl != std::string::npos; nl = chunk.find('\n', begin)) {
        if (m_pendingLine.empty()) {
            RenderLine(chunk.substr(begin, nl - begin), bodyColour);
        } else {
            m_pendingLine.append(chunk, begin, nl - begin);
            const std::string line = std::move(m_pendingLine);
            m_pendingLine.clear();
            RenderLine(line, bodyColour);
        }
        begin = nl + 1;
    }
    m_pendingLine.append(chunk, begin, std::string::npos);
    // A long line that ended leaves its room behind; the next lines need little of it.
    if (m_pendingLine.capacity() > (size_t(1) << 20) && m_pendingLine.size() < m_pendingLine.capacity() / 4)
        m_pendingLine.shrink_to_fit();
    if (!m_batchMode && !m_pendingLine.empty()) {
        if (m_fast) m_fast->MoveCaretToEnd();
        else m_ctrl->SetInsertionPointEnd();
        WriteHeld();
        m_provisionalStart = int32_t(m_ctrl->GetLastPosition());
        WriteProvisional(m_pendingLine, bodyColour);
        m_provisionalLength = m_pendingLine.size();
    }
}

void MarkdownStreamRenderer::Flush(const wxColour& bodyColour) {
    if (!m_ctrl || (m_pendingLine.empty() && !m_format.InCodeBlock())) return;
    ScrollAnchor anchor(m_ctrl, KeepAtBottom(), !m_batchMode);
    const WritesHeld written(*this);
    if (!m_pendingLine.empty()) RenderLine(m_pendingLine, bodyColour, true);
    RemoveProvisional();
    std::string().swap(m_pendingLine); // its room too: a long line's may be megabytes
    std::vector<LineOutput> outputs;
    m_format.CloseBlock(true, outputs);
    WriteOutputs(outputs, bodyColour);
}

void MarkdownStreamRenderer::Reset() {
    m_held.clear();
    m_format.Reset();
    std::string().swap(m_pendingLine);
    m_provisionalStart = -1;
    m_provisionalLength = 0;
}

bool MarkdownStreamRenderer::SetCopyButtonState(CodeCopyButton& button, bool copied) {
    WriteHeld();
    if (!m_ctrl || button.start < 0 || button.start >= button.end || button.end > m_ctrl->GetLastPosition())
        return false;
    const wxString copyLabel = button.styled ? cw_markdown::kCopyLabelStyled : cw_markdown::kCopyLabelPlain;
    const wxString copiedLabel = button.styled ? cw_markdown::kCopiedLabelStyled : cw_markdown::kCopiedLabelPlain;
    const wxString current = m_ctrl->GetRange(button.start, button.end);
    if (current != copyLabel && current != copiedLabel) return false;
    const wxString& wanted = copied ? copiedLabel : copyLabel;
    if (current != wanted) {
        m_ctrl->Remove(button.start, button.end);
        wxRichTextAttr attr;
        attr.SetTextColour(button.styled ? m_buttonColour : m_frameColour);
        attr.SetFontWeight(button.styled ? wxFONTWEIGHT_BOLD : wxFONTWEIGHT_NORMAL);
        attr.SetFontStyle(wxFONTSTYLE_NORMAL);
        attr.SetFontFaceName(wxString::FromUTF8(CwFontFaceName("Cascadia Code")));
        int size = m_ctrl->GetFont().GetPointSize();
        attr.SetFontPointSize(size < 1 ? 14 : size);
        m_ctrl->SetInsertionPoint(button.start);
        m_ctrl->BeginStyle(attr);
        m_ctrl->WriteText(wanted);
        m_ctrl->EndStyle();
    }
    button.copied = copied;
    return true;
}
