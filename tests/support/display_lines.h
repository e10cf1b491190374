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

inline std::vector<ShownLine> DisplayLines(wxRichTextParagraph* para) {
    std::vector<ShownLine> lines;
    if (!para)
        return lines;
    if (auto* own = dynamic_cast<CwTranscriptParagraph*>(para); own && own->OwnLines()) {
        const long start = para->GetRange().GetStart();
        for (size_t i = 0; i < own->DisplayLineCount(); ++i) {
            const CwTranscriptParagraph::DisplayLine line = own->DisplayLineAt(i);
            lines.push_back({wxRichTextRange(line.range.GetStart() + start, line.range.GetEnd() + start),
                             para->GetPosition() + line.position, line.size});
        }
        return lines;
    }
    for (const wxRichTextLine* line : para->GetLines())
        lines.push_back({line->GetAbsoluteRange(), line->GetAbsolutePosition(), line->GetSize()});
    return lines;
}

// The display line holding pos (the last one starting at or before it); false when none does.
inline bool DisplayLineAt(wxRichTextBuffer& buffer, long pos, ShownLine& found) {
    bool any = false;
    for (const ShownLine& line : DisplayLines(buffer.GetParagraphAtPosition(pos)))
        if (line.range.GetStart() <= pos) {
            found = line;
            any = true;
        }
    return any;
}

} // namespace cw_test
