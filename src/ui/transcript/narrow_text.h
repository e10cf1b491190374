// A piece of transcript text whose characters are all ASCII, kept one byte a character. The
// toolkit's text object keeps a wide string, four bytes a character here: for a reply's long
// lines (a wide table, a log, a blob) that is most of the transcript's memory. The piece reads
// as its characters everywhere (copy, selection, positions, export); measuring and drawing
// widen only the part asked for, which is short. GUI thread only.
#pragma once

#include "ui/transcript/text_run.h"

#include <string>

class CwNarrowText : public CwTextRun {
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

    // bytes[0, length) as a string, nulls included (the toolkit's own conversion ends at one).
    static wxString Widen(const char* bytes, size_t length);

    // text[0, length) must be all ASCII.
    template <class C>
    CwNarrowText(const C* text, size_t length, wxRichTextObject* parent, const wxRichTextAttr* style)
        : CwNarrowText(std::string(text, text + length), parent, style) {}
    CwNarrowText(std::string bytes, wxRichTextObject* parent, const wxRichTextAttr* style);
    CwNarrowText(const CwNarrowText& other) : CwTextRun() { Copy(other); }
    CwNarrowText& operator=(const CwNarrowText&) = delete;
    void Copy(const CwNarrowText& other);

    const std::string& Bytes() const { return m_bytes; }
    // Keeps the first n characters.
    void Truncate(long n);

    wxRichTextObject* Clone() const override { return new CwNarrowText(*this); }

protected:
    long RunLength() const override { return long(m_bytes.size()); }
    wxString Chars(long at, long count) const override;
    void Erase(long at, long count) override;
    CwTextRun* SplitOff(long at) override;
    bool CanJoin(const CwTextRun& other) const override;
    void Join(const CwTextRun& other) override;

private:
    std::string m_bytes;
};
