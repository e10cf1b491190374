// A transcript child that stands for a run of characters without holding them as the toolkit's
// text object does (four bytes a character, measured and shaped whole). The kinds differ in how
// they keep the characters; what the rich-text buffer asks of every child (ranges, splits,
// removals, merges, the characters of a range, the export) is answered here once, from the few
// operations a kind supplies. A run measures and draws as the toolkit's text object for the range
// asked for would, widened for the moment; a kind that measures its characters itself overrides
// Draw, GetRangeSize and LayOutWhole. GUI thread only.
#pragma once

#include <wx/richtext/richtextbuffer.h>

class CwTextRun : public wxRichTextObject {
public:
    // The number of characters the run stands for.
    long Length() const { return RunLength(); }

    // Laid out whole: the size of all its characters is its cached, least and most size.
    bool Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect, const wxRect& parentRect,
                int style) override;
    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    bool GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                      wxRichTextDrawingContext& context, int flags, const wxPoint& position,
                      const wxSize& parentSize, wxArrayInt* partialExtents) const override;

    wxString GetTextForRange(const wxRichTextRange& range) const override;
    wxRichTextObject* DoSplit(long pos) override;
    void CalculateRange(long start, long& end) override;
    bool DeleteRange(const wxRichTextRange& range) override;
    bool IsEmpty() const override { return RunLength() == 0; }
    bool CanMerge(wxRichTextObject* object, wxRichTextDrawingContext& context) const override;
    bool Merge(wxRichTextObject* object, wxRichTextDrawingContext& context) override;
    bool UsesParagraphAttributes() const override { return false; }
    wxString GetXMLNodeName() const override { return wxT("text"); }
    // Exported as the text it stands for.
#if wxRICHTEXT_HAVE_DIRECT_OUTPUT
    bool ExportXML(wxOutputStream& stream, int indent, wxRichTextXMLHandler* handler) override;
#endif
#if wxRICHTEXT_HAVE_XMLDOCUMENT_OUTPUT
    bool ExportXML(wxXmlNode* parent, wxRichTextXMLHandler* handler) override;
#endif

protected:
    CwTextRun() = default;
    CwTextRun(wxRichTextObject* parent, const wxRichTextAttr* style);
    CwTextRun(const CwTextRun&) = delete;
    CwTextRun& operator=(const CwTextRun&) = delete;

    // range limited to this run, as offsets into it: [from, from + count). False when they do not
    // meet.
    bool Clip(const wxRichTextRange& range, long& from, long& count) const;
    // The toolkit's text object for range (limited to this run), in its place: it measures, draws
    // and exports as the characters would.
    wxRichTextPlainText AsPlainText(const wxRichTextRange& range) const;

    // The size of all the run's characters, its descent kept as the toolkit's text keeps it.
    virtual wxSize LayOutWhole(wxDC& dc, wxRichTextDrawingContext& context);

    virtual long RunLength() const = 0;
    // count characters from offset at, both within the run.
    virtual wxString Chars(long at, long count) const = 0;
    virtual void Erase(long at, long count) = 0;
    // Keeps the first at characters and returns the rest as a new run of the same kind.
    virtual CwTextRun* SplitOff(long at) = 0;
    // other is of this run's kind, with the same attributes and properties.
    virtual bool CanJoin(const CwTextRun& other) const = 0;
    virtual void Join(const CwTextRun& other) = 0;
};
