// A long run of blanks in the transcript, kept as its length rather than as characters. A
// list nested thousands of levels deep is mostly indentation: as text, every blank of it
// would be stored, measured, shaped and drawn on every layout and paint. The run reads as
// blanks (copy, selection, positions) and draws only its selection. GUI thread only.
#pragma once

#include <wx/richtext/richtextbuffer.h>

class CwBlankRun : public wxRichTextObject {
public:
    // Runs shorter than this stay text: they cost little, and short runs sit inside lines
    // whose columns must match (code frames, tables).
    static constexpr long kMinBlanks = 256;

    CwBlankRun(long count, wxRichTextObject* parent, const wxRichTextAttr* style);
    CwBlankRun(const CwBlankRun& other) : wxRichTextObject() { Copy(other); }
    CwBlankRun& operator=(const CwBlankRun&) = delete;
    void Copy(const CwBlankRun& other);

    long Count() const { return m_count; }
    void SetCount(long count) { m_count = count < 0 ? 0 : count; }

    // The width of the first n blanks of a run in this font, the way every measure of a run
    // computes it (layout, drawing and hit tests agree to the pixel).
    static int Width(long n, int widthOf1024) { return int((n * long(widthOf1024) + 512) / 1024); }
    // The width of 1024 blanks, with the font's height and descent.
    static int MeasureWidthOf1024(wxDC& dc, const wxFont& font, int* height = nullptr, int* descent = nullptr);

    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    bool Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect, const wxRect& parentRect,
                int style) override;
    bool GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                      wxRichTextDrawingContext& context, int flags, const wxPoint& position = wxPoint(0, 0),
                      const wxSize& parentSize = wxDefaultSize, wxArrayInt* partialExtents = nullptr) const override;
    wxString GetTextForRange(const wxRichTextRange& range) const override;
    wxRichTextObject* DoSplit(long pos) override;
    void CalculateRange(long start, long& end) override;
    bool DeleteRange(const wxRichTextRange& range) override;
    bool IsEmpty() const override { return m_count == 0; }
    bool CanMerge(wxRichTextObject* object, wxRichTextDrawingContext& context) const override;
    bool Merge(wxRichTextObject* object, wxRichTextDrawingContext& context) override;
    bool UsesParagraphAttributes() const override { return false; }
    wxString GetXMLNodeName() const override { return wxT("text"); }
#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
    bool ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) override;
#endif
#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
    bool ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) override;
#endif
    wxRichTextObject* Clone() const override { return new CwBlankRun(*this); }

private:
    wxFont RunFont(wxRichTextDrawingContext* context) const;

    long m_count = 0;
};
