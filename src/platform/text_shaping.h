// Character advances as the toolkit's text shaper (Pango, found at run time in the one the
// toolkit already uses: no headers or link) lays a text out in one go. The toolkit's own
// partial extents give one width per glyph cluster, in visual order, so a text with emoji
// sequences, combining marks or right-to-left words gets widths shifted onto the wrong
// characters; these are per character, in logical order. Any thread, with a cairo context
// of its own thread (Pango keeps a font map per thread).
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace cw_platform {

// Shapes length characters of text (code points) in the font described by fontDescription (a
// PangoFontDescription*) as the cairo context cairoContext (a cairo_t*) draws it. advances
// receives each character's advance in pixels, rounded so that the first i sum to the text's
// first i characters' extent; a grapheme cluster's whole width lies on its first character.
// continues[i] is 1 where character i continues the grapheme cluster of the one before (it
// may not start a line). False, with neither filled, when the shaper cannot be reached.
bool ShapeTextAdvances(void* cairoContext, const void* fontDescription, const wchar_t* text, size_t length,
                       std::vector<int>& advances, std::vector<uint8_t>& continues);

// Whether text shaped through cairoContext has each glyph's advance rounded to whole pixels, so
// that a glyph measures alike wherever it stands in a text. False when the shaper cannot be
// reached. Any thread, as ShapeTextAdvances.
bool ShaperRoundsToPixels(void* cairoContext);

// The bidirectional embedding level of each of length characters (code points) of text, read
// as one paragraph of that base direction as the shaper resolves it (the Unicode bidirectional
// algorithm): odd levels read right to left. False, with levels empty, when the shaper cannot
// be reached. Any thread.
bool BidiLevels(const wchar_t* text, size_t length, bool rightToLeft, std::vector<uint8_t>& levels);

// One text for ShapeTextAdvancesBatch, and what came of it.
struct ShapeJob {
    const wchar_t* text = nullptr;
    size_t length = 0;
    const void* fontDescription = nullptr; // a PangoFontDescription*
    std::vector<int> advances;
    std::vector<uint8_t> continues;
    bool ok = false; // as ShapeTextAdvances returns
};

// Threads that shape beside the GUI thread, each with a font map of its own (a few megabytes),
// owned by one transcript: started on first use, up to four; a worker idle for a few seconds
// ends, and all end soon after the owner goes (it does not wait for them). Each holds what
// hold returns from before it starts until after it ended: the caller counts the workers as
// in-flight work there, which the program's exit waits for within its bound. Owned and
// called on the GUI thread.
class ShapingWorkers {
public:
    using Hold = std::function<std::shared_ptr<void>()>;
    explicit ShapingWorkers(Hold hold = {});
    ~ShapingWorkers();
    ShapingWorkers(const ShapingWorkers&) = delete;
    ShapingWorkers& operator=(const ShapingWorkers&) = delete;
    // Workers started and not yet ended.
    unsigned Running() const;

    struct State;

private:
    friend void ShapeTextAdvancesBatch(void*, ShapeJob*, size_t, ShapingWorkers*, unsigned);
    std::shared_ptr<State> m_state;
};

// The kinds of text a worker's measure is compared for before it is used: Latin (and every
// script without a kind of its own), CJK, Hangul, combining marks and emoji, Arabic, Hebrew,
// Indic, Thai and its neighbours. ProbeScripts gives the bits of those a text holds, Latin always.
enum ProbeScript : uint32_t {
    kProbeLatin,
    kProbeCjk,
    kProbeHangul,
    kProbeMarksAndEmoji,
    kProbeArabic,
    kProbeHebrew,
    kProbeIndic,
    kProbeThai,
    kProbeScripts
};
uint32_t ProbeScripts(const wchar_t* text, size_t length);

// Shapes each job as ShapeTextAdvances does through cairoContext, several at once: besides the
// calling thread, on the workers, once a probe has shown that a worker measures a font as
// cairoContext does for the kinds of text the jobs hold; else, without workers, and always for
// a single job, all on the calling thread. Called from the GUI thread; the jobs' texts and
// fonts must stay as they are until it returns. Workers are started for it up to mostWorkers
// (those already running all take part).
void ShapeTextAdvancesBatch(void* cairoContext, ShapeJob* jobs, size_t count, ShapingWorkers* workers,
                            unsigned mostWorkers = UINT_MAX);

} // namespace cw_platform
