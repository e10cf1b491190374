// A piece of transcript text whose characters are all ASCII, kept one byte a character. The
// toolkit's text object keeps a wide string, four bytes a character here: for a reply's long
// lines (a wide table, a log, a blob) that is most of the transcript's memory. The piece reads
// as its characters everywhere (copy, selection, positions, export); measuring and drawing
// widen only the part asked for, which is short. GUI thread only.
#pragma once

#include <wx/richtext/richtextbuffer.h>

#include <string>

class CwNarrowText : public wxRichTextObject {
public:
    // Merges stop at this size: a piece is widened whole to lay it out.
    static constexpr size_t kMaxMergedChars = 4096;

    static bool IsNarrow(wchar_t c) { return c >= 0 && c < 0x80; }
    template <class C> static bool AllNarrow(const C* text, size_t length) {
        for (size_t i = 0; i < length; ++i)
            if (!IsNarrow(wchar_t(text[i])))
                return false;
        return true;
    }

    // text[0, length) must be all ASCII.
    template <class C>
    CwNarrowText(const C* text, size_t length, wxRichTextObject* parent, const wxRichTextAttr* style)
        : CwNarrowText(std::string(text, text + length), parent, style) {}
    CwNarrowText(std::string bytes, wxRichTextObject* parent, const wxRichTextAttr* style);
    CwNarrowText(const CwNarrowText& other) : wxRichTextObject() { Copy(other); }
    CwNarrowText& operator=(const CwNarrowText&) = delete;
    void Copy(const CwNarrowText& other);

    const std::string& Bytes() const { return m_bytes; }
    long Length() const { return long(m_bytes.size()); }
    // Keeps the first n characters.
    void Truncate(long n);

    bool Draw(wxDC& dc, wxRichTextDrawingContext& context, const wxRichTextRange& range,
              const wxRichTextSelection& selection, const wxRect& rect, int descent, int style) override;
    bool Layout(wxDC& dc, wxRichTextDrawingContext& context, const wxRect& rect, const wxRect& parentRect,
                int style) override;
    bool GetRangeSize(const wxRichTextRange& range, wxSize& size, int& descent, wxDC& dc,
                      wxRichTextDrawingContext& context, int flags, const wxPoint& position = wxPoint(0, 0),
                      const wxSize& parentSize = wxDefaultSize,
                      wxArrayInt* partialExtents = nullptr) const override;
    wxString GetTextForRange(const wxRichTextRange& range) const override;
    wxRichTextObject* DoSplit(long pos) override;
    void CalculateRange(long start, long& end) override;
    bool DeleteRange(const wxRichTextRange& range) override;
    bool IsEmpty() const override { return m_bytes.empty(); }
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
    wxRichTextObject* Clone() const override {
        return new CwNarrowText(*this);
    }

private:
    // The toolkit's text object for range (limited to this piece), in its place: it measures
    // and draws as the text would.
    wxRichTextPlainText Widened(const wxRichTextRange& range) const;

    std::string m_bytes;
};
