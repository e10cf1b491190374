/*
 * Keeps text one byte a character and widens only the stretch asked for; offsets count from the
 * piece's start, so an offset is also a byte index.
 */
#include "ui/transcript/narrow_text.h"

CwNarrowText::CwNarrowText(std::string bytes, wxRichTextObject* parent, const wxRichTextAttr* style)
    : CwTextRun(parent, style), m_bytes(std::move(bytes)) {}

void CwNarrowText::Copy(const CwNarrowText& other) {
    wxRichTextObject::Copy(other);
    m_bytes = other.m_bytes;
}

// A negative n, or one at or past the end, changes nothing.
void CwNarrowText::Truncate(long n) {
    if (n >= 0 && size_t(n) < m_bytes.size())
        m_bytes.resize(size_t(n));
}

wxString CwNarrowText::Widen(const char* bytes, size_t length) {
    return wxString(std::wstring(bytes, bytes + length));
}

wxString CwNarrowText::Chars(long at, long count) const { return Widen(m_bytes.data() + at, size_t(count)); }

void CwNarrowText::Erase(long at, long count) { m_bytes.erase(size_t(at), size_t(count)); }

CwTextRun* CwNarrowText::SplitOff(long at) {
    auto* tail = new CwNarrowText(m_bytes.substr(size_t(at)), GetParent(), &GetAttributes());
    m_bytes.resize(size_t(at));
    // resize alone keeps the capacity: the head would go on holding room for the tail.
    m_bytes.shrink_to_fit();
    return tail;
}

// other must be a CwNarrowText, as the cast is unchecked.
bool CwNarrowText::CanJoin(const CwTextRun& other) const {
    return m_bytes.size() + static_cast<const CwNarrowText&>(other).m_bytes.size() <= kMaxMergedChars;
}

void CwNarrowText::Join(const CwTextRun& other) { m_bytes += static_cast<const CwNarrowText&>(other).m_bytes; }
