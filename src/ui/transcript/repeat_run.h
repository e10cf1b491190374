// A long run of one character in the transcript, kept as the character and its count rather
// than as text. A list nested thousands of levels deep is mostly indentation, and a looping
// model repeats one character for megabytes: as text, every character of such a run would be
// stored four bytes wide, measured, shaped and drawn. The run reads as its characters (copy,
// selection, positions) and draws only the part a line shows. GUI thread only.
#pragma once

#include "ui/transcript/text_run.h"

class CwRepeatRun : public CwTextRun {
public:
    // Runs shorter than this stay text: they cost little, and short runs sit inside lines
    // whose columns must match (code frames, tables).
    static constexpr long kMinChars = 256;
    // Characters that may form a run: printable ASCII and the blank, each one glyph whose
    // advance does not depend on its neighbours.
    static bool Repeatable(wchar_t c) { return c >= L' ' && c <= L'~'; }

    CwRepeatRun(wchar_t c, long count, wxRichTextObject* parent, const wxRichTextAttr* style);
    CwRepeatRun(const CwRepeatRun& other) : CwTextRun() { Copy(other); }
    CwRepeatRun& operator=(const CwRepeatRun&) = delete;
    void Copy(const CwRepeatRun& other);

    wchar_t Char() const { return m_char; }
    long Count() const { return m_count; }
    void SetCount(long count) { m_count = count < 0 ? 0 : count; }

    // The width of the first n characters of a run, the way every measure of a run computes
    // it (layout, drawing and hit tests agree to the pixel).
    static int Width(long n, int widthOf1024) { return int((n * long(widthOf1024) + 512) / 1024); }
    // The width of 1024 of c in this font, with the font's height and descent.
    static int MeasureWidthOf1024(wxDC& dc, const wxFont& font, wchar_t c, int* height = nullptr,
                                  int* descent = nullptr);

    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    bool GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                      wxRichTextDrawingContext& context, int flags, const wxPoint& position,
                      const wxSize& parentSize, wxArrayInt* partialExtents) const override;
    wxRichTextObject* Clone() const override { return new CwRepeatRun(*this); }

protected:
    long RunLength() const override { return m_count; }
    // Its own measure; unlike the toolkit's text it keeps no descent.
    wxSize LayOutWhole(wxDC& dc, wxRichTextDrawingContext& context) override;
    wxString Chars(long at, long count) const override;
    void Erase(long, long count) override { m_count -= count; }
    CwTextRun* SplitOff(long at) override;
    bool CanJoin(const CwTextRun& other) const override;
    void Join(const CwTextRun& other) override;

private:
    wxRichTextAttr RunAttributes(wxRichTextDrawingContext* context) const;
    wxFont RunFont(wxRichTextDrawingContext* context) const;

    wchar_t m_char = L' ';
    long m_count = 0;
};
