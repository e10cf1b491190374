// The display lines of a transcript paragraph as it shows them, their ranges and boxes absolute:
// the own layout's lines, whose toolkit line objects each stand for a block of them, else the
// toolkit's lines.
#pragma once

#include "ui/transcript/transcript_paragraph.h"

#include <wx/richtext/richtextbuffer.h>

#include <vector>

namespace cw_test {

struct ShownLine {
    wxRichTextRange range;
    wxPoint position;
    wxSize size;
};

// An own layout's display line (relative to its paragraph) made absolute.
inline ShownLine Absolute(const wxRichTextParagraph& para, const CwTranscriptParagraph::DisplayLine& line) {
    const long start = para.GetRange().GetStart();
    return {wxRichTextRange(line.range.GetStart() + start, line.range.GetEnd() + start),
            para.GetPosition() + line.position, line.size};
}

inline std::vector<ShownLine> DisplayLines(wxRichTextParagraph* para) {
    std::vector<ShownLine> lines;
    if (!para)
        return lines;
    if (auto* own = dynamic_cast<CwTranscriptParagraph*>(para); own && own->OwnLines()) {
        for (size_t i = 0; i < own->DisplayLineCount(); ++i)
            lines.push_back(Absolute(*para, own->DisplayLineAt(i)));
        return lines;
    }
    for (const wxRichTextLine* line : para->GetLines())
        lines.push_back({line->GetAbsoluteRange(), line->GetAbsolutePosition(), line->GetSize()});
    return lines;
}

// The display line holding pos (the last one starting at or before it); false when none does.
inline bool DisplayLineAt(wxRichTextBuffer& buffer, long pos, ShownLine& found) {
    wxRichTextParagraph* para = buffer.GetParagraphAtPosition(pos);
    if (auto* own = dynamic_cast<CwTranscriptParagraph*>(para); own && own->OwnLines()) {
        if (own->DisplayLineCount() == 0)
            return false;
        found = Absolute(*para, own->DisplayLineAt(own->DisplayLineIndexAt(pos)));
        return true;
    }
    bool any = false;
    for (const ShownLine& line : DisplayLines(para))
        if (line.range.GetStart() <= pos) {
            found = line;
            any = true;
        }
    return any;
}

} // namespace cw_test
