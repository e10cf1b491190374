// Replies a hostile endpoint or a looping model can send, streamed in 64 KiB deltas into a
// real main window: a 30 MB line, a 4 MB line, a 9 MB list nested one level deeper on each
// line, a 20,000-column table row, 4 MB of "[" and 4 MB of "<"; and varied text, which the
// transcript cannot store as one repeated run: a 30 MB base64 line, 30 MB of words without a
// line break, 10 million CJK characters on one line, and closing the window right after a
// 30 MB base64 reply arrived. For each: the time from the server's last byte to the window
// taking input again (the whole reply shown), the longest single block of the GUI thread
// during the case, and the peak memory against the idle window's; for the close, the time
// from the close to the window gone. Targets: under 2 s (5 s for varied text), no block over
// 250 ms, peak under 10x the reply plus the idle window, the close within 1 s. The idle window is
// measured after one short exchange of the kinds of Markdown the cases hold (a code block
// among them): the first reply of any size brings in code and font data the window then
// keeps (about 1.5 MB), which is no cost of the reply; the figure before it is printed too
// ("fresh MB"). The stand-in server runs in a process of its own, so its buffers and threads
// are no cost of the window either. Replies of many lines, of the kinds models write at length
// (30 MB of 80-character lines, 10 MB of 2-character lines, a 4 MB code block, a 4 MB table, a
// 4 MB nested list, 4 MB of prose paragraphs and code blocks, all varied text), have the same
// targets as varied text; once shown, the view is dragged from top to bottom in 300 steps,
// each drawn before the next ("scroll frame ms": the slowest, under 50 ms), and the window is
// closed ("close ms"). With CW_BENCH_BLOCKS set, each block over 100 ms is told as it happens.
// Each case runs in a process of its own (clean memory
// figures); a case still running after the cap is reported as "> cap". Needs a display:
//   xvfb-run -a -s "-screen 0 1600x1000x24" build/bench/cw_bench_hostile_output [cap seconds] [case]
#include "bench_gui.h"

#include "app/app_context.h"
#include "app/app_folders.h"
#include "app/app_state.h"
#include "connections/endpoint_store.h"
#include "runtime/model_service.h"
#include "support/openai_standin.h"
#include "ui/transcript/chat_display_ctrl.h"
#include "ui/mainwindow/composer_widgets.h"
#include "ui/mainwindow/my_frame.h"
#include "ui/mainwindow/new_chat_controller.h"
#include "ui/mainwindow/send_controller.h"

#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/timer.h>

#include <malloc.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kDeltaBytes = 65536;

// The text of a case in pieces, made as it is streamed: the stand-in server never holds a
// whole reply (and its SSE encoding).
using Pieces = std::function<bool(std::string& piece)>;

struct Case {
    const char* name;
    Pieces (*make)();
    bool closeAfter = false; // close the window as soon as the last byte arrived
    bool lines = false;      // a reply of many lines: scrolled through and closed once shown
};

// A fixed pseudo-random sequence.
struct Random {
    uint32_t seed;
    uint32_t Next() {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    }
    const char* Word() {
        static const char* const kWords[] = {"a",       "of",      "the",     "river",   "lantern", "quietly",
                                             "orbit",   "meadows", "copper",  "signal",  "drift",   "falcon",
                                             "granite", "hollow",  "embers",  "northern", "tide",   "velvet",
                                             "is",      "and",     "forty",   "2048",    "x86_64",  "(see",
                                             "below)",  "it's",    "well-known", "e.g.",  "42%",     "ok,"};
        return kWords[Next() % 30];
    }
    // Words up to about n characters.
    std::string Words(size_t n) {
        std::string text;
        while (text.size() < n) {
            if (!text.empty())
                text += ' ';
            text += Word();
        }
        return text;
    }
};

// Made line by line until size bytes are out (the last line whole), then the tail.
Pieces Lines(size_t size, std::function<std::string(Random&, size_t index)> line, std::string tail = "") {
    return [size, line = std::move(line), tail = std::move(tail), made = size_t(0), index = size_t(0),
            random = Random{13}](std::string& piece) mutable {
        if (made >= size) {
            piece.swap(tail);
            tail.clear();
            return !piece.empty();
        }
        piece.clear();
        while (piece.size() < 4096 && made + piece.size() < size)
            piece += line(random, index++);
        made += piece.size();
        return true;
    };
}

// Lines of exactly 80 characters of words.
Pieces Lines80(size_t size) {
    return Lines(size, [](Random& r, size_t) {
        std::string text = r.Words(80);
        text.resize(80, ' ');
        return text + "\n";
    });
}

Pieces TwoCharLines(size_t size) {
    return Lines(size, [](Random& r, size_t) {
        const uint32_t n = r.Next();
        return std::string{char('a' + n % 26), char('0' + (n >> 5) % 10), '\n'};
    });
}

std::string CodeLine(Random& r) {
    static const char* const kShapes[] = {"    value_%u = compute(%s, %u)  # %s", "def handler_%u(%s):",
                                          "        return [x * %u for x in %s]", "    if count > %u and %s:",
                                          "", "    log.info(\"%u %s\")", "}", "    items_%u.append(%s)"};
    char line[160];
    const char* shape = kShapes[r.Next() % 8];
    std::snprintf(line, sizeof line, shape, r.Next() % 1000, r.Word(), r.Next() % 100, r.Word());
    return line;
}

Pieces CodeBlock(size_t size) {
    return Lines(
        size, [](Random& r, size_t index) { return (index == 0 ? "```python\n" : "") + CodeLine(r) + "\n"; },
        "```\n");
}

// A code block of lines holding CJK, Hebrew and emoji words: every row is measured as drawn.
Pieces CodeBlockInScripts(size_t size) {
    return Lines(
        size,
        [](Random& r, size_t index) {
            static const char* const kWords[] = {"\xE6\xBC\xA2\xE5\xAD\x97", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                                                 "\xF0\x9F\x9A\x80", "\xEC\x95\x88\xEB\x85\x95"};
            return (index == 0 ? "```python\n" : "") + CodeLine(r) + " # " + kWords[r.Next() % 4] + "\n";
        },
        "```\n");
}

Pieces Table(size_t size) {
    return Lines(size, [](Random& r, size_t index) {
        if (index == 0)
            return std::string("| id | name | amount | note |\n|---:|------|-------:|------|\n");
        return "| " + std::to_string(index) + " | " + r.Words(6 + r.Next() % 14) + " | " +
               std::to_string(r.Next() % 100000) + "." + std::to_string(r.Next() % 100) + " | " +
               r.Words(r.Next() % 40) + " |\n";
    });
}

Pieces NestedListVaried(size_t size) {
    return Lines(size, [](Random& r, size_t index) {
        const uint32_t level = r.Next() % 4;
        std::string text(level * 2, ' ');
        text += index % 7 == 3 ? std::to_string(index % 9 + 1) + ". " : "- ";
        switch (r.Next() % 5) {
        case 0: text += "**" + r.Words(8) + "**: " + r.Words(30 + r.Next() % 50); break;
        case 1: text += r.Words(20) + " `" + r.Word() + "()` " + r.Words(10 + r.Next() % 40); break;
        default: text += r.Words(10 + r.Next() % 90); break;
        }
        return text + "\n";
    });
}

Pieces ProseAndCode(size_t size) {
    return Lines(size, [](Random& r, size_t index) {
        std::string text;
        if (index % 2 == 0) {
            // A paragraph of a few hundred characters on one line, or wrapped at 80.
            const int lines = 1 + int(r.Next() % 5);
            for (int i = 0; i < lines; ++i)
                text += r.Words(lines == 1 ? 200 + r.Next() % 400 : 70 + r.Next() % 10) + "\n";
            return text + "\n";
        }
        text = "```" + std::string(r.Next() % 2 ? "cpp" : "") + "\n";
        for (int i = 3 + int(r.Next() % 20); i > 0; --i)
            text += CodeLine(r) + "\n";
        return text + "```\n\n";
    });
}

// Lines of words drawn from a list (UTF-8), 30 to 90 bytes each.
Pieces WordLines(size_t size, std::vector<std::string> words, std::function<std::string(Random&)> extra = {}) {
    return Lines(size, [words = std::move(words), extra = std::move(extra)](Random& r, size_t) {
        std::string text;
        const size_t target = 30 + r.Next() % 60;
        while (text.size() < target) {
            if (!text.empty())
                text += ' ';
            text += words[r.Next() % words.size()];
        }
        if (extra)
            text += extra(r);
        return text + "\n";
    });
}

const std::vector<std::string> kHebrew = {"\xD7\x90\xD7\x97\xD7\xAA", "\xD7\xA9\xD7\xAA\xD7\x99\xD7\x99\xD7\x9D",
                                          "\xD7\xA9\xD7\x9C\xD7\x95\xD7\xA9", "\xD7\x90\xD7\xA8\xD7\x91\xD7\xA2",
                                          "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
                                          "\xD7\x9E\xD7\x99\xD7\x9D", "\xD7\x91\xD7\x99\xD7\xAA", "2048", "(\xD7\x90)"};
const std::vector<std::string> kArabic = {"\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7", "\xD8\xA8\xD9\x83",
                                          "\xD9\x81\xD9\x8A", "\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85",
                                          "\xD9\x83\xD8\xAA\xD8\xA7\xD8\xA8", "\xD8\xA7\xD9\x84\xD9\x86\xD9\x87\xD8\xB1",
                                          "\xD9\x88", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85", "42"};
const std::vector<std::string> kEnglish = {"a", "of", "the", "river", "lantern", "quietly", "orbit", "meadows",
                                           "copper", "signal", "drift", "falcon", "granite", "hollow", "embers"};
const std::vector<std::string> kEmoji = {"\xF0\x9F\x98\x80", "\xF0\x9F\x9A\x80", "\xF0\x9F\x8C\x8D", "ok",
                                         "\xE2\x9C\x85", "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "done", "the",
                                         "\xF0\x9F\x94\xA5", "\xF0\x9F\x8E\x89"};

// Lines of CJK ideographs, 10 to 40 each.
Pieces CjkLines(size_t size) {
    return Lines(size, [](Random& r, size_t) {
        std::string text;
        for (uint32_t n = 10 + r.Next() % 30; n > 0; --n) {
            const uint32_t cp = 0x4E00 + r.Next() % 0x5000;
            text += char(0xE0 | (cp >> 12));
            text += char(0x80 | ((cp >> 6) & 0x3F));
            text += char(0x80 | (cp & 0x3F));
        }
        return text + "\n";
    });
}

// Lines with bold words and inline code.
Pieces StyledLines(size_t size) {
    return Lines(size, [](Random& r, size_t) {
        return r.Words(10 + r.Next() % 20) + " **" + r.Words(8) + "** and `" + r.Word() + "()` " +
               r.Words(5 + r.Next() % 30) + "\n";
    });
}

// Short fenced code blocks, each after a line of prose.
Pieces ShortCodeBlocks(size_t blocks) {
    return [blocks, made = size_t(0), random = Random{17}](std::string& piece) mutable {
        if (made == blocks)
            return false;
        piece.clear();
        for (; made < blocks && piece.size() < 4096; ++made)
            piece += "Step " + std::to_string(made) + ":\n```\n" + CodeLine(random) + "\n```\n";
        return true;
    };
}

Pieces Repeated(char c, size_t size) {
    return [c, size, made = size_t(0)](std::string& piece) mutable {
        if (made == size)
            return false;
        piece.assign(std::min(size - made, kDeltaBytes), c);
        made += piece.size();
        return true;
    };
}

Pieces NestedList() {
    return [depth = 0, made = size_t(0)](std::string& piece) mutable {
        if (made >= size_t(9) << 20)
            return false;
        piece = std::string(size_t(depth) * 2, ' ') + "- item " + std::to_string(depth) + "\n";
        ++depth;
        made += piece.size();
        return true;
    };
}

// Base64 text on one line, from a fixed pseudo-random sequence.
Pieces Base64Line(size_t size) {
    return [size, made = size_t(0), seed = uint32_t(7)](std::string& piece) mutable {
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        if (made == size)
            return false;
        piece.resize(std::min(size - made, kDeltaBytes));
        for (char& c : piece) {
            seed = seed * 1664525u + 1013904223u;
            c = kAlphabet[(seed >> 24) & 63];
        }
        made += piece.size();
        return true;
    };
}

// Words of varied length separated by spaces, no line break.
Pieces WordsLine(size_t size) {
    return [size, made = size_t(0), seed = uint32_t(11)](std::string& piece) mutable {
        static const char* const kWords[] = {"a",      "of",      "the",     "river",   "lantern", "quietly",
                                             "orbit",  "meadows", "copper",  "signal",  "drift",   "falcon",
                                             "granite", "hollow", "embers",  "northern", "tide",   "velvet"};
        if (made >= size)
            return false;
        piece.clear();
        while (piece.size() < 4096) {
            seed = seed * 1664525u + 1013904223u;
            piece += kWords[(seed >> 20) % 18];
            piece += ' ';
        }
        made += piece.size();
        return true;
    };
}

// CJK ideographs (three bytes each) from a fixed pseudo-random sequence, on one line.
Pieces CjkLine(size_t characters) {
    return [characters, made = size_t(0), seed = uint32_t(5)](std::string& piece) mutable {
        if (made == characters)
            return false;
        piece.clear();
        for (size_t n = std::min(characters - made, size_t(4096)); n > 0; --n, ++made) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t cp = 0x4E00 + (seed >> 12) % 0x5000; // CJK Unified Ideographs
            piece += char(0xE0 | (cp >> 12));
            piece += char(0x80 | ((cp >> 6) & 0x3F));
            piece += char(0x80 | (cp & 0x3F));
        }
        return true;
    };
}

// A header row, its rule and one row, 20,000 columns each.
Pieces WideTable() {
    return [row = 0, column = 0](std::string& piece) mutable {
        constexpr int kColumns = 20000;
        if (row == 3)
            return false;
        piece = column == 0 ? "|" : "";
        piece += row == 0   ? " h" + std::to_string(column) + " |"
                 : row == 1 ? "---|"
                            : " c" + std::to_string(column) + " |";
        if (++column == kColumns) {
            piece += "\n";
            column = 0;
            ++row;
        }
        return true;
    };
}

// The text in deltas of kDeltaBytes (the last one shorter).
Pieces Deltas(Pieces text) {
    // A delta is gathered in place, not through strings that double as it grows.
    return [text = std::move(text), held = std::string(), ended = false](std::string& delta) mutable {
        held.reserve(kDeltaBytes + 8192);
        delta.swap(held);
        for (std::string piece; !ended && delta.size() < kDeltaBytes;) {
            ended = !text(piece);
            delta += piece;
        }
        if (delta.empty())
            return false;
        if (delta.size() > kDeltaBytes) {
            held.assign(delta, kDeltaBytes, std::string::npos);
            delta.resize(kDeltaBytes);
        } else {
            held.clear();
        }
        return true;
    };
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"30 MB line", [] { return Repeated('x', size_t(30) << 20); }},
        {"4 MB line", [] { return Repeated('x', size_t(4) << 20); }},
        {"9 MB nested list", NestedList},
        {"20,000-column table row", WideTable},
        {"4 MB of [", [] { return Repeated('[', size_t(4) << 20); }},
        {"4 MB of <", [] { return Repeated('<', size_t(4) << 20); }},
        {"30 MB base64 line", [] { return Base64Line(size_t(30) << 20); }},
        {"30 MB of words, one line", [] { return WordsLine(size_t(30) << 20); }},
        {"10 M CJK characters", [] { return CjkLine(10000000); }},
        {"close after 30 MB base64", [] { return Base64Line(size_t(30) << 20); }, true},
        {"30 MB of 80-char lines", [] { return Lines80(size_t(30) << 20); }, false, true},
        {"10 MB of 2-char lines", [] { return TwoCharLines(size_t(10) << 20); }, false, true},
        {"4 MB code block", [] { return CodeBlock(size_t(4) << 20); }, false, true},
        {"4 MB code block, scripts", [] { return CodeBlockInScripts(size_t(4) << 20); }, false, true},
        {"4 MB table", [] { return Table(size_t(4) << 20); }, false, true},
        {"4 MB nested list", [] { return NestedListVaried(size_t(4) << 20); }, false, true},
        {"4 MB prose and code", [] { return ProseAndCode(size_t(4) << 20); }, false, true},
        {"10 MB of Hebrew lines", [] { return WordLines(size_t(10) << 20, kHebrew); }, false, true},
        {"10 MB of Arabic lines", [] { return WordLines(size_t(10) << 20, kArabic); }, false, true},
        {"10 MB English, 1 Hebrew", [] {
             return WordLines(size_t(10) << 20, kEnglish, [](Random& r) { return " " + kHebrew[r.Next() % 8]; });
         }, false, true},
        {"10 MB of emoji lines", [] { return WordLines(size_t(10) << 20, kEmoji); }, false, true},
        {"10 MB bold and code lines", [] { return StyledLines(size_t(10) << 20); }, false, true},
        {"10 MB of CJK lines", [] { return CjkLines(size_t(10) << 20); }, false, true},
        {"2,000 short code blocks", [] { return ShortCodeBlocks(2000); }, false, true},
        {"20,000 short code blocks", [] { return ShortCodeBlocks(20000); }, false, true},
    };
    return cases;
}

// Resident memory now and at its peak since the last reset, in MB.
double StatusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atof(line.c_str() + std::char_traits<char>::length(field)) / 1024.0;
    return 0;
}

void ResetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// The stand-in server for one case, in a process of its own: its buffers and its thread for
// each connection are no cost of the window measured. The first request gets a short reply
// of the same kinds of Markdown (the warm-up), every later one the case's reply. When each
// chunk of the latest reply was handed to the socket is told through a shared page.
class ApartServer {
public:
    explicit ApartServer(const Case& c) {
        void* page = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (page == MAP_FAILED)
            return;
        m_shared = new (page) Shared();
        m_pid = ::fork();
        if (m_pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            Serve(c, *m_shared);
            std::_Exit(0);
        }
    }
    ~ApartServer() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_shared)
            ::munmap(m_shared, sizeof(Shared));
    }
    ApartServer(const ApartServer&) = delete;
    ApartServer& operator=(const ApartServer&) = delete;

    bool WaitReady() const {
        const auto giveUp = Clock::now() + std::chrono::seconds(10);
        while (m_pid > 0 && m_shared->port.load() == 0 && Clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return m_pid > 0 && m_shared->port.load() > 0;
    }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(m_shared->port.load()); }
    // Chunks of the latest reply handed to the socket so far.
    size_t ChunksOut() const { return m_shared->count.load(); }
    Clock::time_point ChunkTime(size_t i) const {
        return Clock::time_point(Clock::duration(i < kMaxChunks ? m_shared->times[i].load() : 0));
    }

private:
    static constexpr size_t kMaxChunks = 4096; // a case streams at most 30 MB in 64 KiB deltas
    struct Shared {
        std::atomic<int> port{0};
        std::atomic<size_t> count{0};
        std::atomic<int64_t> times[kMaxChunks] = {};
    };

    static void Serve(const Case& c, Shared& shared) {
        cw_test::OpenAiStandIn server;
        cw_test::StandInReply reply;
        reply.chunks.push_back(cw_test::ChatRoleChunk());
        reply.moreChunks = [text = Deltas(c.make()), tail = 0](std::string& chunk) mutable {
            std::string delta;
            if (text(delta))
                chunk = cw_test::ChatContentChunk(delta);
            else if (tail++ == 0)
                chunk = cw_test::ChatFinishChunk("stop");
            else if (tail == 2)
                chunk = cw_test::SseDone();
            else
                return false;
            return true;
        };
        cw_test::StandInReply warmUp;
        warmUp.chunks = {cw_test::ChatRoleChunk(),
                         cw_test::ChatContentChunk("A short answer with **bold**, `code` and a list:\n"
                                                   "- one\n  - two\n\n| a | b |\n|---|---|\n| 1 | 2 |\n"
                                                   "[x] <y>\n\n```\nx = 1\n```\n"),
                         cw_test::ChatFinishChunk("stop"), cw_test::SseDone()};
        // The stand-in copies its handler for each request.
        server.SetHandler([warmUp = std::move(warmUp), reply = std::move(reply),
                           served = std::make_shared<int>(0)](const cw_test::StandInRequest&) {
            return (*served)++ == 0 ? warmUp : reply;
        });
        shared.port.store(server.Port());
        // Mirrors the stand-in's chunk times into the shared page as they come.
        for (;;) {
            const auto times = server.ChunkTimes();
            const size_t n = std::min(times.size(), kMaxChunks);
            for (size_t i = 0; i < n; ++i)
                shared.times[i].store(times[i].time_since_epoch().count());
            shared.count.store(n);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    Shared* m_shared = nullptr;
    pid_t m_pid = -1;
};

int RunCase(size_t index, int capSeconds, ApartServer& server) {
    const Case& c = Cases()[index];
    EnsureAppFolders();
    AppState app;
    if (!app.Initialize())
        return 2;
    ModelService service(&app);
    AppContext context;
    context.appState = &app;
    context.modelService = &service;
    SetAppContext(&context);

    // One pass to learn the size and the number of deltas; the server makes them again.
    size_t replyBytes = 0, deltas = 0;
    {
        Pieces count = Deltas(c.make());
        for (std::string delta; count(delta); ++deltas)
            replyBytes += delta.size();
    }
    const size_t lastIndex = deltas; // the role chunk, then the deltas
    if (!server.WaitReady())
        return 2;
    std::string error;
    if (!cw_bench::UseBenchEndpoint(app, service, server.BaseUrl(), error))
        return 2;

    auto* frame = new MyFrame();
    frame->SetSize(1200, 800);
    frame->Show();
    auto settle = [] {
        wxGUIEventLoop idleLoop;
        wxTimer timer;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { idleLoop.Exit(); });
        timer.StartOnce(500);
        idleLoop.Run();
        malloc_trim(0);
    };
    settle();
    const double freshMb = StatusMb("VmRSS:");
    {
        wxGUIEventLoop warmLoop;
        wxTimer poll;
        const auto giveUp = Clock::now() + std::chrono::seconds(30);
        bool answered = false;
        poll.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            answered = !frame->IsBusy() && server.ChunksOut() >= 4;
            if (answered || Clock::now() > giveUp)
                warmLoop.Exit();
        });
        frame->GetInput()->SetValue("hi");
        frame->GetSend()->OnSend();
        poll.Start(10);
        warmLoop.Run();
        if (!answered)
            return 2;
        frame->GetNewChat()->OnNewChat();
    }
    settle();
    const double idleMb = StatusMb("VmRSS:");
    if (auto* set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "shim_set"))) set(1);
    ResetPeak();

    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        const auto deadline = Clock::now() + std::chrono::seconds(capSeconds);
        while (!done && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (done)
            return;
        std::printf("%-26s %12s %14s %10s %10s %10s %10s\n", c.name,
                    ("> " + std::to_string(capSeconds) + " s").c_str(),
                    ("> " + std::to_string(capSeconds) + " s").c_str(), "-", "-", "-", "-");
        std::fflush(stdout);
        std::_Exit(0);
    });

    // The longest gap between ticks of a 5 ms timer is the longest block of the GUI thread.
    double longestBlockMs = 0;
    double closeMs = -1;
    Clock::time_point lastTick = Clock::now();
    Clock::time_point inputAt{};
    wxGUIEventLoop loop;
    wxTimer tick;
    bool closing = false;
    tick.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        const Clock::time_point now = Clock::now();
        longestBlockMs = std::max(longestBlockMs, cw_bench::Ms(now - lastTick));
        if (getenv("CW_BENCH_BLOCKS") && cw_bench::Ms(now - lastTick) > 100)
            std::fprintf(stderr, "block %.0f ms, %zu of %zu chunks out, busy %d\n", cw_bench::Ms(now - lastTick),
                         server.ChunksOut(), lastIndex, int(frame->IsBusy()));
        lastTick = now;
        if (c.closeAfter && !closing && server.ChunksOut() > lastIndex + 2) {
            // The last byte is out: the window is closed while it still shows the reply.
            closing = true;
            bool gone = false;
            frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
                if (event.GetEventObject() == frame)
                    gone = true;
                event.Skip();
            });
            const Clock::time_point start = Clock::now();
            frame->Close(true);
            while (!gone && Clock::now() - start < std::chrono::seconds(60)) {
                wxTheApp->ProcessPendingEvents();
                wxTheApp->ProcessIdle();
            }
            closeMs = cw_bench::Ms(Clock::now() - start);
            inputAt = Clock::now();
            frame = nullptr;
            lastTick = Clock::now();
            loop.Exit();
            return;
        }
        if (!c.closeAfter && !frame->IsBusy() && server.ChunksOut() > lastIndex) {
            inputAt = now;
            loop.Exit();
        }
    });
    frame->GetNewChat()->OnNewChat();
    frame->GetInput()->SetValue("go");
    frame->GetSend()->OnSend();
    lastTick = Clock::now();
    tick.Start(5);
    loop.Run();
    tick.Stop();
    done = true;
    watchdog.join();
    const double peakMb = StatusMb("VmHWM:");
    if (auto* set = reinterpret_cast<void (*)(int)>(dlsym(RTLD_DEFAULT, "shim_set"))) set(0);
    if (getenv("CW_BENCH_BLOCKS"))
        std::fprintf(stderr, "resident at input %.1f MB\n", StatusMb("VmRSS:"));
    const double toInputMs = cw_bench::Ms(inputAt - server.ChunkTime(lastIndex));
    const double replyMb = double(replyBytes) / (1 << 20);
    double scrollFrameMs = -1;
    if (c.lines) {
        // Dragged from top to bottom, each step drawn before the next.
        ChatDisplayCtrl* view = frame->GetChatCtrl();
        int ppx = 0, ppy = 0, vw = 0, vh = 0, cw = 0, ch = 0;
        view->GetScrollPixelsPerUnit(&ppx, &ppy);
        view->GetVirtualSize(&vw, &vh);
        view->GetClientSize(&cw, &ch);
        const int lastUnit = ppy > 0 ? std::max(0, vh - ch) / ppy : 0;
        constexpr int kSteps = 300;
        scrollFrameMs = 0;
        for (int step = 0; step <= kSteps; ++step) {
            const Clock::time_point start = Clock::now();
            view->Scroll(0, int(int64_t(lastUnit) * step / kSteps));
            view->Update();
            wxTheApp->ProcessPendingEvents();
            scrollFrameMs = std::max(scrollFrameMs, cw_bench::Ms(Clock::now() - start));
        }
        const Clock::time_point start = Clock::now();
        bool gone = false;
        frame->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent& event) {
            if (event.GetEventObject() == frame)
                gone = true;
            event.Skip();
        });
        frame->Close(true);
        while (!gone && Clock::now() - start < std::chrono::seconds(60)) {
            wxTheApp->ProcessPendingEvents();
            wxTheApp->ProcessIdle();
        }
        closeMs = cw_bench::Ms(Clock::now() - start);
        frame = nullptr;
        std::printf("%-26s %12.0f %14.0f %10.1f %10.1f %10.1f %10.1f %10.0f %12.1f\n", c.name, toInputMs,
                    longestBlockMs, peakMb, idleMb, 10 * replyMb + idleMb, freshMb, closeMs, scrollFrameMs);
    } else if (closeMs >= 0)
        std::printf("%-26s %12s %14.0f %10.1f %10.1f %10.1f %10.1f %10.0f\n", c.name, "-", longestBlockMs, peakMb,
                    idleMb, 10 * replyMb + idleMb, freshMb, closeMs);
    else
        std::printf("%-26s %12.0f %14.0f %10.1f %10.1f %10.1f %10.1f %10s\n", c.name, toInputMs, longestBlockMs,
                    peakMb, idleMb, 10 * replyMb + idleMb, freshMb, "-");
    std::fflush(stdout);
    if (frame)
        frame->Destroy();
    cw_bench::Pump();
    wxTheApp->ProcessIdle();
    SetAppContext(nullptr);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const int cap = argc > 1 ? std::max(1, std::atoi(argv[1])) : 120;
    const std::string caseFlag = argc > 2 ? argv[2] : "";
    if (caseFlag.rfind("--case=", 0) == 0) {
        const size_t index = size_t(std::atoi(caseFlag.c_str() + 7));
        if (index >= Cases().size())
            return 2;
        // Before the toolkit starts a thread: the server's process is forked from this one.
        ApartServer server(Cases()[index]);
        const std::string home = cw_bench::UsePrivateHome();
        int wxArgc = 1;
        wxApp::SetInstance(new cw_bench::BenchApp);
        if (!wxEntryStart(wxArgc, argv))
            return 2;
        wxTheApp->CallOnInit();
        const int rc = RunCase(index, cap, server);
        wxTheApp->OnExit();
        wxEntryCleanup();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        return rc;
    }
    // Each case (or the one named by its number) in a child process.
    const int only = argc > 2 ? std::atoi(argv[2]) : 0;
    std::printf("%-26s %12s %14s %10s %10s %10s %10s %10s %12s\n", "case", "to input ms", "longest block",
                "peak MB", "idle MB", "limit MB", "fresh MB", "close ms", "scroll frame");
    std::fflush(stdout);
    for (size_t i = 0; i < Cases().size(); ++i) {
        if (only > 0 && size_t(only) != i + 1)
            continue;
        const std::string command =
            std::string("'") + argv[0] + "' " + std::to_string(cap) + " --case=" + std::to_string(i);
        if (std::system(command.c_str()) != 0)
            std::printf("%-26s failed\n", Cases()[i].name);
        std::fflush(stdout);
    }
    return 0;
}
