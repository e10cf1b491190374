/*
 * Walks a Python source code point by code point, as a light tokenizer, to refuse text that Python
 * takes otherwise than it is shown and to collect the modules it imports. SourceReader decodes the
 * UTF-8 once; Read then hands line starts, strings and f-string expressions to methods that share
 * its position, line count and refusal. The first refusal ends the walk. The tokens of a logical
 * line pile up until its end, when its import statements are picked out. The functions at the
 * bottom each rest on one such walk.
 */
#include "tools/files/python_source_reading.h"

#include "app/hidden_characters.h"
#include "app/text_utils.h"
#include "tools/files/python_source_coding.h"
#include "tools/files/python_syntax_check.h"

#include <algorithm>
#include <cstdio>

namespace {

// At least four hex digits: 0xAD gives U+00AD and 0x1F600 gives U+1F600. The longest result, eight
// digits with the prefix and terminator, takes 11 of the 16 bytes.
std::string CodePointName(char32_t cp) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(cp));
    return hex;
}

const char* ScriptName(LetterScript script) {
    switch (script) {
    case LetterScript::Latin:
        return "Latin";
    case LetterScript::Greek:
        return "Greek";
    case LetterScript::Cyrillic:
        return "Cyrillic";
    default:
        return "";
    }
}

bool IsAsciiNameChar(char32_t c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Every code point that is not ASCII joins a name: outside strings and comments Python reads it
// as part of one or refuses the source.
bool IsNameChar(char32_t c) {
    return IsAsciiNameChar(c) || c >= 0x80;
}

bool IsLineEnd(char32_t c) {
    return c == '\n' || c == '\r';
}

// One item of a logical line as EndStatement sees it. A number counts as a name too, since digits
// are name characters; strings and comments leave no token.
struct Token {
    bool name = false;
    std::string text; // the name, or the one character of an operator
};

class SourceReader {
public:
    explicit SourceReader(const std::string& utf8) {
        // Bytes that form no valid sequence (length 0) become a U+FFFD and are passed over by
        // skip, so they do not stop the decoding. U+FFFD then joins a name like other code points
        // from 0x80 up.
        for (size_t i = 0; i < utf8.size();) {
            size_t skip = 1;
            const size_t length = Utf8SequenceLength(utf8, i, skip);
            m_cps.push_back(length ? DecodeUtf8At(utf8, i, length) : char32_t(0xFFFD));
            i += length ? length : skip;
        }
        // A leading byte-order mark is stepped over, or it would be read as part of the first
        // line.
        if (!m_cps.empty() && m_cps[0] == 0xFEFF)
            m_pos = 1;
    }

    // The order of the tests matters: a string prefix has to be recognised before its letters are
    // checked as a name, and a form feed between tokens is passed before the test for characters
    // that draw nothing.
    void Read() {
        bool lineStart = true;
        int depth = 0;
        while (m_pos < m_cps.size() && m_refusal.empty()) {
            if (lineStart) {
                lineStart = false;
                ReadIndentation();
                continue;
            }
            const char32_t c = m_cps[m_pos];
            // A line end inside brackets leaves the statement open, so an import list in
            // parentheses stays one logical line. The indentation of the next line is checked all
            // the same.
            if (IsLineEnd(c)) {
                SkipLineEnd();
                lineStart = true;
                if (depth == 0)
                    EndStatement();
                continue;
            }
            if (c == '\\' && m_pos + 1 < m_cps.size() && IsLineEnd(m_cps[m_pos + 1])) {
                ++m_pos;
                SkipLineEnd();
                lineStart = true;
                continue;
            }
            if (c == '#') {
                while (m_pos < m_cps.size() && !IsLineEnd(m_cps[m_pos]))
                    ++m_pos;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\f') {
                ++m_pos;
                continue;
            }
            if (c == '"' || c == '\'') {
                ReadString(false);
                continue;
            }
            if (IsNameChar(c)) {
                const size_t start = m_pos;
                while (m_pos < m_cps.size() && IsNameChar(m_cps[m_pos]))
                    ++m_pos;
                const std::u32string run(m_cps.begin() + start, m_cps.begin() + m_pos);
                // A run is a string prefix only when a quote follows it directly: rf"..." goes to
                // ReadString as formatted, while the run in print("x") is a name.
                if (IsStringPrefix(run) && m_pos < m_cps.size() &&
                    (m_cps[m_pos] == '"' || m_cps[m_pos] == '\'')) {
                    ReadString(run.find_first_of(U"fF") != std::u32string::npos);
                    continue;
                }
                CheckName(run);
                m_statement.push_back({true, ToUtf8(run)});
                continue;
            }
            if (RefusedAsDrawingNothing(c, "outside any string or comment"))
                return;
            // A stray closing bracket leaves the depth at 0. Below 0, later line ends would fail
            // the test for depth 0 and their statements would run together.
            if (c == '(' || c == '[' || c == '{')
                ++depth;
            else if ((c == ')' || c == ']' || c == '}') && depth > 0)
                --depth;
            if (c == ';' && depth == 0)
                m_statement.push_back({false, ";"});
            else
                m_statement.push_back({false, std::string(1, char(c < 0x80 ? c : '?'))});
            ++m_pos;
        }
        // The last line may have no line end, so its statement is closed here.
        EndStatement();
    }

    const std::string& Refusal() const { return m_refusal; }
    const std::vector<std::string>& Imports() const { return m_imports; }

private:
    static std::string ToUtf8(const std::u32string& run) {
        std::string out;
        for (char32_t cp : run)
            AppendUtf8(out, cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000) ? char32_t(0xFFFD) : cp);
        return out;
    }

    static bool IsStringPrefix(const std::u32string& run) {
        if (run.empty() || run.size() > 2)
            return false;
        for (char32_t c : run)
            if (std::u32string_view(U"rRbBuUfF").find(c) == std::u32string_view::npos)
                return false;
        return true;
    }

    // Code that names or holds a character that draws nothing reads otherwise than it shows.
    bool RefusedAsDrawingNothing(char32_t c, const char* where) {
        if (!DrawsNothing(c))
            return false;
        Refuse("line " + std::to_string(m_line) + " holds " + CodePointName(c) + ", a character that draws nothing, " +
               where + ".");
        return true;
    }
    void Refuse(const std::string& detail) {
        if (m_refusal.empty())
            m_refusal = detail;
    }

    // Expects m_pos on a line end. CR LF counts as one, so m_line grows by 1. Each method that
    // crosses a line end does it through here, which keeps the line numbers in refusals right.
    void SkipLineEnd() {
        if (m_cps[m_pos] == '\r' && m_pos + 1 < m_cps.size() && m_cps[m_pos + 1] == '\n')
            ++m_pos;
        ++m_pos;
        ++m_line;
    }

    // Python's tokenizer measures indentation in spaces, tabs and form feeds (a form feed starts
    // the column again); anything else there is not what the card's indentation shows.
    void ReadIndentation() {
        // Looks ahead with its own index and keeps the first character that draws nothing. It is
        // refused only when code follows: a blank or comment line sets no indentation.
        char32_t odd = 0;
        size_t end = m_pos;
        while (end < m_cps.size()) {
            const char32_t c = m_cps[end];
            if (c == ' ' || c == '\t') {
                ++end;
                continue;
            }
            if (IsLineEnd(c) || !DrawsNothing(c))
                break;
            if (!odd)
                odd = c;
            ++end;
        }
        const bool code = end < m_cps.size() && !IsLineEnd(m_cps[end]) && m_cps[end] != '#';
        if (odd && code) {
            Refuse("the indentation of line " + std::to_string(m_line) + " holds " + CodePointName(odd) +
                   (odd == '\f'
                        ? " (a form feed, after which Python counts the line's indentation from 0, so the "
                          "line runs outside the block it is shown in)"
                        : "") +
                   "; Python reads only spaces and tabs there as they are shown.");
        }
        m_pos = end;
    }

    void CheckName(const std::u32string& run) {
        // Digits, underscores and letters of other scripts are Other and cause no conflict. In a
        // name spelled with a Latin p and then a Cyrillic letter, first becomes Latin at p and the
        // second letter refuses the name.
        LetterScript first = LetterScript::Other;
        for (char32_t cp : run) {
            if (DrawsNothing(cp)) {
                size_t ignored = 0;
                Refuse("line " + std::to_string(m_line) + ": the name \"" +
                       RevealHiddenCharacters(ToUtf8(run), ignored) + "\" holds " + CodePointName(cp) +
                       ", a character that draws nothing, so it is another name than the one it looks like.");
                return;
            }
            const LetterScript script = LetterScriptOf(cp);
            if (script == LetterScript::Other)
                continue;
            if (first == LetterScript::Other) {
                first = script;
            } else if (script != first) {
                Refuse("line " + std::to_string(m_line) + ": the name \"" + ToUtf8(run) + "\" mixes " +
                       ScriptName(first) + " and " + ScriptName(script) +
                       " letters, so it is another name than the one it looks like.");
                return;
            }
        }
    }

    // From the opening quote; an f-string's expressions are read as code.
    void ReadString(bool formatted) {
        const char32_t quote = m_cps[m_pos];
        // An empty string is no triple opening: in '' followed by a space the third character is
        // not a quote, so one quote is consumed and the loop meets the closing one at once.
        const bool triple =
            m_pos + 2 < m_cps.size() && m_cps[m_pos + 1] == quote && m_cps[m_pos + 2] == quote;
        m_pos += triple ? 3 : 1;
        while (m_pos < m_cps.size() && m_refusal.empty()) {
            const char32_t c = m_cps[m_pos];
            // A quote after a backslash does not end a raw string in Python either, so one rule
            // serves both kinds. An escaped CR LF is consumed whole and counted once.
            if (c == '\\' && m_pos + 1 < m_cps.size()) {
                ++m_pos;
                if (IsLineEnd(m_cps[m_pos]))
                    SkipLineEnd();
                else
                    ++m_pos;
                continue;
            }
            // A string that is not triple-quoted stops in front of the line end and leaves it for
            // the caller to count.
            if (IsLineEnd(c)) {
                if (!triple)
                    return; // Python refuses the source; the syntax check says so
                SkipLineEnd();
                continue;
            }
            if (c == quote && (!triple || (m_pos + 2 < m_cps.size() && m_cps[m_pos + 1] == quote &&
                                           m_cps[m_pos + 2] == quote))) {
                m_pos += triple ? 3 : 1;
                return;
            }
            if (formatted && c == '{') {
                if (m_pos + 1 < m_cps.size() && m_cps[m_pos + 1] == '{') {
                    m_pos += 2;
                    continue;
                }
                ReadFormatExpression();
                continue;
            }
            ++m_pos;
        }
    }

    // Starts on the opening brace and returns just past the matching one. Inner brackets and
    // nested fields raise the depth: in {a[0]:{w}} it goes 1, 0, 1, 0, and the last brace ends the
    // expression.
    void ReadFormatExpression() {
        int depth = 0;
        ++m_pos;
        while (m_pos < m_cps.size() && m_refusal.empty()) {
            const char32_t c = m_cps[m_pos];
            if (c == '}' && depth == 0) {
                ++m_pos;
                return;
            }
            if (IsLineEnd(c)) {
                SkipLineEnd();
                continue;
            }
            if (c == '"' || c == '\'') {
                ReadString(false);
                continue;
            }
            if (IsNameChar(c)) {
                const size_t start = m_pos;
                while (m_pos < m_cps.size() && IsNameChar(m_cps[m_pos]))
                    ++m_pos;
                CheckName(std::u32string(m_cps.begin() + start, m_cps.begin() + m_pos));
                continue;
            }
            if (RefusedAsDrawingNothing(c, "inside an f-string's expression"))
                return;
            if (c == '{' || c == '(' || c == '[')
                ++depth;
            else if ((c == '}' || c == ')' || c == ']') && depth > 0)
                --depth;
            ++m_pos;
        }
    }

    void AddImport(const std::string& name) {
        if (std::find(m_imports.begin(), m_imports.end(), name) == m_imports.end())
            m_imports.push_back(name);
    }

    // The import statements of one logical line: at its start, or after ";" or a ":" that ends
    // a compound statement's head on the same line ("try: import x").
    void EndStatement() {
        const std::vector<Token>& t = m_statement;
        for (size_t i = 0; i < t.size(); ++i) {
            const bool starts = i == 0 || (!t[i - 1].name && (t[i - 1].text == ";" || t[i - 1].text == ":"));
            if (!starts || !t[i].name)
                continue;
            // In "from .a import b" the token after from is ".", so a relative import adds
            // nothing. In "from a import b" the word import follows a name, starts no statement,
            // and b is not added.
            if (t[i].text == "from") {
                if (i + 1 < t.size() && t[i + 1].name)
                    AddImport(t[i + 1].text);
            } else if (t[i].text == "import") {
                // For "import a.b as c, d", a is added and expectName drops, so b, as and c are
                // passed over; the comma raises it again and d is added. Another operator, such as
                // ";", ends the list.
                bool expectName = true;
                for (size_t j = i + 1; j < t.size(); ++j) {
                    if (t[j].name) {
                        if (expectName)
                            AddImport(t[j].text);
                        expectName = false;
                    } else if (t[j].text == ",") {
                        expectName = true;
                    } else if (t[j].text != ".") {
                        break;
                    }
                }
            }
        }
        m_statement.clear();
    }

    std::u32string m_cps;
    size_t m_pos = 0;
    int m_line = 1;
    std::string m_refusal;
    std::vector<Token> m_statement;
    std::vector<std::string> m_imports;
};

} // namespace

std::string PythonMisreadSourceRefusal(const std::string& source, bool applyCoding) {
    SourceReader reader(applyCoding ? DecodePythonSourceText(source) : source);
    reader.Read();
    if (reader.Refusal().empty())
        return {};
    return "Python would read this source otherwise than it is shown: " + reader.Refusal() +
           " Write it with plain spaces or tabs for indentation and names without invisible characters or "
           "letters of mixed scripts.";
}

// The coding is judged first because the second check reads the source through its declared
// coding. chip is set on each path, so the caller need not clear it.
std::string PythonShownSourceRefusal(const std::string& source, const char*& chip, bool truncated) {
    chip = nullptr;
    if (std::string refusal = PythonCodingRefusal(source, truncated); !refusal.empty()) {
        chip = kCodingDeclarationChip;
        return refusal;
    }
    if (std::string refusal = PythonMisreadSourceRefusal(source); !refusal.empty()) {
        chip = kMisreadSourceChip;
        return refusal;
    }
    return {};
}

// The same walk with its refusal left aside. As a refusal ends the walk, the list then holds only
// imports found up to that point.
std::vector<std::string> PythonImportedModuleNames(const std::string& source) {
    SourceReader reader(DecodePythonSourceText(source));
    reader.Read();
    return reader.Imports();
}
