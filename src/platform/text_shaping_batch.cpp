// Shaping many texts at once: a long reply's text is measured in thousands of pieces, and the
// shaper costs far more than the line breaking done with what it measures. Pango keeps a font
// map per thread, so workers can shape beside the GUI thread; each is given the GUI context's
// transformation, font options and resolution, and a probe of each font must measure alike on
// both, for each kind of text the font shapes, before any worker's measure is used.
#include "platform/text_shaping.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cw_platform {

namespace {

struct Matrix { // cairo_matrix_t
    double xx, yx, xy, yy, x0, y0;
};
constexpr int kFormatArgb32 = 0; // CAIRO_FORMAT_ARGB32

struct Calls {
    using ImageSurfaceCreate = void* (*)(int, int, int);
    using Create = void* (*)(void*);
    using Destroy = void (*)(void*);
    using GetTarget = void* (*)(void*);
    using OptionsCreate = void* (*)();
    using OptionsCopy = void* (*)(const void*);
    using OptionsMerge = void (*)(void*, const void*);
    using OptionsEqual = int (*)(const void*, const void*);
    using GetOptions = void (*)(void*, void*);
    using SurfaceGetOptions = void (*)(void*, void*);
    using SetOptions = void (*)(void*, const void*);
    using GetMatrix = void (*)(void*, Matrix*);
    using SetMatrix = void (*)(void*, const Matrix*);
    using FontMapDefault = void* (*)();
    using GetResolution = double (*)(void*);
    using SetResolution = void (*)(void*, double);
    using DescriptionCopy = void* (*)(const void*);
    using DescriptionEqual = int (*)(const void*, const void*);

    ImageSurfaceCreate imageSurfaceCreate = Find<ImageSurfaceCreate>("cairo_image_surface_create");
    Destroy surfaceDestroy = Find<Destroy>("cairo_surface_destroy");
    Create create = Find<Create>("cairo_create");
    Destroy destroy = Find<Destroy>("cairo_destroy");
    GetTarget getTarget = Find<GetTarget>("cairo_get_target");
    OptionsCreate optionsCreate = Find<OptionsCreate>("cairo_font_options_create");
    OptionsCopy optionsCopy = Find<OptionsCopy>("cairo_font_options_copy");
    OptionsMerge optionsMerge = Find<OptionsMerge>("cairo_font_options_merge");
    OptionsEqual optionsEqual = Find<OptionsEqual>("cairo_font_options_equal");
    Destroy optionsDestroy = Find<Destroy>("cairo_font_options_destroy");
    GetOptions getOptions = Find<GetOptions>("cairo_get_font_options");
    SurfaceGetOptions surfaceGetOptions = Find<SurfaceGetOptions>("cairo_surface_get_font_options");
    SetOptions setOptions = Find<SetOptions>("cairo_set_font_options");
    GetMatrix getMatrix = Find<GetMatrix>("cairo_get_matrix");
    SetMatrix setMatrix = Find<SetMatrix>("cairo_set_matrix");
    FontMapDefault fontMapDefault = Find<FontMapDefault>("pango_cairo_font_map_get_default");
    GetResolution getResolution = Find<GetResolution>("pango_cairo_font_map_get_resolution");
    SetResolution setResolution = Find<SetResolution>("pango_cairo_font_map_set_resolution");
    DescriptionCopy descriptionCopy = Find<DescriptionCopy>("pango_font_description_copy");
    Destroy descriptionFree = Find<Destroy>("pango_font_description_free");
    DescriptionEqual descriptionEqual = Find<DescriptionEqual>("pango_font_description_equal");

    bool Complete() const {
        return imageSurfaceCreate && surfaceDestroy && create && destroy && getTarget && optionsCreate &&
               optionsCopy && optionsMerge && optionsEqual && optionsDestroy && getOptions &&
               surfaceGetOptions && setOptions && getMatrix && setMatrix && fontMapDefault && getResolution &&
               setResolution && descriptionCopy && descriptionFree && descriptionEqual;
    }
    template <typename Fn> static Fn Find(const char* name) {
        return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
    }
};

const Calls* Api() {
    static const Calls calls;
    return calls.Complete() ? &calls : nullptr;
}

// What of the GUI context decides how Pango measures, for a worker's context to take on.
struct Setting {
    Matrix matrix{};
    void* options = nullptr; // the surface's font options with the context's over them
    double resolution = 0;

    Setting() = default;
    Setting(const Setting&) = delete;
    Setting& operator=(const Setting&) = delete;
    ~Setting() {
        if (options)
            Api()->optionsDestroy(options);
    }
    void Take(const Calls& api, void* cairoContext) {
        api.getMatrix(cairoContext, &matrix);
        options = api.optionsCreate();
        api.surfaceGetOptions(api.getTarget(cairoContext), options);
        void* own = api.optionsCreate();
        api.getOptions(cairoContext, own);
        api.optionsMerge(options, own);
        api.optionsDestroy(own);
        resolution = api.getResolution(api.fontMapDefault());
    }
    bool SameAs(const Calls& api, const Setting& other) const {
        return std::memcmp(&matrix, &other.matrix, sizeof matrix) == 0 && resolution == other.resolution &&
               api.optionsEqual(options, other.options);
    }
};

// A worker's own cairo context, over a surface of its own.
struct WorkerContext {
    void* surface = nullptr;
    void* cairo = nullptr;
    ~WorkerContext() {
        if (cairo)
            Api()->destroy(cairo);
        if (surface)
            Api()->surfaceDestroy(surface);
    }
    void* For(const Calls& api, const Setting& setting) {
        if (!cairo) {
            surface = api.imageSurfaceCreate(kFormatArgb32, 1, 1);
            cairo = surface ? api.create(surface) : nullptr;
            if (!cairo)
                return nullptr;
        }
        api.setMatrix(cairo, &setting.matrix);
        api.setOptions(cairo, setting.options);
        void* map = api.fontMapDefault();
        if (map && api.getResolution(map) != setting.resolution)
            api.setResolution(map, setting.resolution);
        return cairo;
    }
};

void Shape(void* cairoContext, ShapeJob& job) {
    job.ok = cairoContext && ShapeTextAdvances(cairoContext, job.fontDescription, job.text, job.length,
                                               job.advances, job.continues);
    if (!job.ok) {
        job.advances.clear();
        job.continues.clear();
    }
}

} // namespace

// Fonts and settings for which a worker's measure was compared with the GUI context's.
struct Proven {
    void* description = nullptr; // a copy
    Setting setting;
    uint32_t probed = 0;  // the kinds of text compared (bits of ProbeScripts)
    uint32_t differs = 0; // those a worker measured otherwise
    ~Proven() {
        if (description)
            Api()->descriptionFree(description);
    }
};

// The workers' side of a ShapingWorkers, shared with each running worker: it outlives an
// owner that went away while a worker was still ending.
struct ShapingWorkers::State {
    explicit State(Hold h) : hold(std::move(h)) {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        wanted = std::min(4u, cores - 1);
    }
    // Shapes the jobs on the workers, and on this thread through cairoContext when it is given.
    void Run(const Calls& api, const Setting& setting, void* cairoContext, ShapeJob* jobs, size_t count,
             unsigned most, const std::shared_ptr<State>& self);
    void Work(const Calls& api);

    const Hold hold;
    const pid_t process = ::getpid();
    unsigned wanted = 0;
    std::mutex mutex;
    std::condition_variable wake, finished;
    unsigned running = 0; // workers started and not yet ended
    bool stop = false;
    ShapeJob* jobs = nullptr;
    size_t count = 0, next = 0, done = 0;
    const Setting* setting = nullptr;
    std::vector<std::unique_ptr<Proven>> proven; // fonts whose workers' measures were compared
};

namespace {

// A worker with nothing to shape for this long ends (and gives its font data back); the next
// long paragraph starts it again.
constexpr auto kIdleEnd = std::chrono::seconds(5);

} // namespace

void ShapingWorkers::State::Run(const Calls& api, const Setting& given, void* cairoContext,
                                ShapeJob* given_jobs, size_t given_count, unsigned most,
                                const std::shared_ptr<State>& self) {
    std::unique_lock<std::mutex> lock(mutex);
    for (; running < std::min(wanted, most); ++running) {
        // The worker is counted as in-flight work from before it starts until after it ended.
        std::shared_ptr<void> held = hold ? hold() : nullptr;
        try {
            std::thread([self, held, &api] { self->Work(api); }).detach();
        } catch (...) {
            break; // no thread to be had: the calling thread shapes what is left
        }
    }
    jobs = given_jobs;
    count = given_count;
    next = 0;
    done = 0;
    setting = &given;
    lock.unlock();
    wake.notify_all();
    lock.lock();
    if (cairoContext || running == 0) {
        while (next < count) {
            ShapeJob& job = jobs[next++];
            lock.unlock();
            Shape(cairoContext, job);
            lock.lock();
            ++done;
        }
    }
    finished.wait(lock, [&] { return done == count; });
    jobs = nullptr;
    count = 0;
    setting = nullptr;
}

void ShapingWorkers::State::Work(const Calls& api) {
    WorkerContext context; // ended before the worker's hold is let go
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        const bool woken = wake.wait_for(lock, kIdleEnd, [&] { return stop || (jobs && next < count); });
        if (stop || !woken)
            break;
        ShapeJob& job = jobs[next++];
        const Setting& now = *setting;
        lock.unlock();
        Shape(context.For(api, now), job);
        lock.lock();
        if (++done == count)
            finished.notify_one();
    }
    --running;
}

ShapingWorkers::ShapingWorkers(Hold hold) : m_state(std::make_shared<State>(std::move(hold))) {}

ShapingWorkers::~ShapingWorkers() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
    }
    m_state->wake.notify_all();
}

unsigned ShapingWorkers::Running() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->running;
}

namespace {

// A probe for each kind of text whose fonts and shaping a worker could get otherwise: text of
// characters each its own cluster, with kerning pairs and ligature candidates (the direct road),
// and clusters, marks, joined emoji, flags and both directions (the layout's road). A font is
// probed only with the kinds its texts hold: each kind brings in fonts of its own (a CJK face,
// the Thai break dictionary), megabytes an ASCII reply should not pay for.
const std::wstring kProbes[kProbeScripts] = {
    L"AVATAR To Wo Ty fi ffi 7.5, \"q\" (x) [y] {z} -- Yo! Za\u00e7\u00e3o \u00fcber \u00df\u00f8 QmFzZTY0+/w0K9zXy",
    L"\u6f22\u5b57\u304b\u306a\u30ab\u30ca ok",
    L"\uac00\ub098 ok",
    L"e\u0301 a\u0308\u0323 \U0001F468\u200D\U0001F469\u200D\U0001F467 \U0001F1EB\U0001F1F7 ok",
    L"\u0645\u0631\u062d\u0628\u0627 ok",
    L"\u05e9\u05dc\u05d5\u05dd ok",
    L"\u0915\u094d\u0937 ok",
    L"\u0e01\u0e33 ok",
};

bool WorkersMeasureAlike(const Calls& api, ShapingWorkers::State& workers,
                         const std::shared_ptr<ShapingWorkers::State>& self, void* cairoContext,
                         const Setting& setting, const void* description, uint32_t scripts) {
    std::vector<std::unique_ptr<Proven>>& proven = workers.proven;
    Proven* entry = nullptr;
    for (const auto& p : proven)
        if (api.descriptionEqual(p->description, description) && p->setting.SameAs(api, setting)) {
            entry = p.get();
            break;
        }
    if (!entry) {
        if (proven.size() >= 64)
            proven.clear(); // settings changed many times over: older ones are unlikely to come back
        auto made = std::make_unique<Proven>();
        made->description = api.descriptionCopy(description);
        made->setting.Take(api, cairoContext);
        entry = made.get();
        proven.push_back(std::move(made));
    }
    const uint32_t missing = scripts & ~entry->probed;
    if (missing) {
        ShapeJob here[kProbeScripts], there[kProbeScripts];
        size_t count = 0;
        for (uint32_t k = 0; k < kProbeScripts; ++k)
            if (missing & (1u << k)) {
                here[count].text = there[count].text = kProbes[k].data();
                here[count].length = there[count].length = kProbes[k].size();
                here[count].fontDescription = there[count].fontDescription = description;
                Shape(cairoContext, here[count]);
                ++count;
            }
        workers.Run(api, setting, nullptr, there, count, 1, self);
        size_t i = 0;
        for (uint32_t k = 0; k < kProbeScripts; ++k)
            if (missing & (1u << k)) {
                if (!(here[i].ok && there[i].ok && here[i].advances == there[i].advances &&
                      here[i].continues == there[i].continues))
                    entry->differs |= 1u << k;
                ++i;
            }
        entry->probed |= missing;
    }
    return (entry->differs & scripts) == 0;
}

} // namespace

uint32_t ProbeScripts(const wchar_t* text, size_t length) {
    uint32_t found = 1u << kProbeLatin;
    constexpr uint32_t kAll = (1u << kProbeScripts) - 1;
    for (size_t i = 0; i < length && found != kAll; ++i) {
        const uint32_t c = uint32_t(text[i]);
        if (c < 0x300)
            continue;
        int kind = -1;
        if (c <= 0x36F || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) || c == 0x200D ||
            (c >= 0x20D0 && c <= 0x20FF) || (c >= 0x2600 && c <= 0x27BF) || (c >= 0xFE00 && c <= 0xFE0F) ||
            (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0x1F000 && c <= 0x1FFFF) || (c >= 0xE0000 && c <= 0xE007F))
            kind = kProbeMarksAndEmoji;
        else if ((c >= 0x590 && c <= 0x5FF) || (c >= 0xFB1D && c <= 0xFB4F))
            kind = kProbeHebrew;
        else if ((c >= 0x600 && c <= 0x8FF) || (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF))
            kind = kProbeArabic;
        else if (c >= 0x900 && c <= 0xDFF)
            kind = kProbeIndic;
        else if ((c >= 0xE00 && c <= 0xEFF) || (c >= 0x1000 && c <= 0x109F) || (c >= 0x1780 && c <= 0x17FF))
            kind = kProbeThai;
        else if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xA960 && c <= 0xA97F) ||
                 (c >= 0xAC00 && c <= 0xD7FF))
            kind = kProbeHangul;
        else if ((c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF) ||
                 (c >= 0x20000 && c <= 0x3FFFF))
            kind = kProbeCjk;
        if (kind >= 0)
            found |= 1u << kind;
    }
    return found;
}

void ShapeTextAdvancesBatch(void* cairoContext, ShapeJob* jobs, size_t count, ShapingWorkers* workers,
                            unsigned mostWorkers) {
    const Calls* api = Api();
    // A forked copy of the process has none of the workers' threads.
    const std::shared_ptr<ShapingWorkers::State> state = workers ? workers->m_state : nullptr;
    bool parallel = api && cairoContext && count > 1 && state && state->wanted > 0 && mostWorkers > 0 &&
                    state->process == ::getpid();
    Setting setting;
    if (parallel) {
        setting.Take(*api, cairoContext);
        // Each font's texts, consecutive jobs of one font together, against what its probes showed.
        for (size_t i = 0; i < count && parallel;) {
            const void* description = jobs[i].fontDescription;
            uint32_t scripts = 0;
            for (; i < count && jobs[i].fontDescription == description; ++i)
                scripts |= ProbeScripts(jobs[i].text, jobs[i].length);
            parallel = description &&
                       WorkersMeasureAlike(*api, *state, state, cairoContext, setting, description, scripts);
        }
    }
    if (!parallel) {
        for (size_t i = 0; i < count; ++i)
            Shape(cairoContext, jobs[i]);
        return;
    }
    state->Run(*api, setting, cairoContext, jobs, count, mostWorkers, state);
}

} // namespace cw_platform
