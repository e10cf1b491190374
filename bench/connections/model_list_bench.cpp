// Each keystroke in the provider editor's model search rebuilds the list. With a catalogue of
// 1,000 models (and a picker of 20), this types a search and deletes it again, timing every
// rebuild of the real dialog's list (the rows built, the list refilled and painted) and, apart
// from it, the rows alone. The target is under 30 ms a keystroke. Run under Xvfb:
//   xvfb-run -a -s "-screen 0 1600x1000x24" ./build/bench/cw_bench_model_list
#include "app/themes.h"
#include "connections/endpoint_editor_models.h"
#include "connections/provider_presets.h"
#include "ui/connections/endpoint_edit_access.h"

#include "../bench_gui.h"

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/init.h>

#include <algorithm>
#include <memory>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using cw_bench::BenchApp;
using cw_bench::Ms;
using cw_bench::Pump;

// The benchmark drives the real provider dialog through its test access object and judges it by
// the slowest keystroke. main starts wx by hand, builds the catalogue, and replays the same typed
// and deleted search three times. Each step adds one sample to each of two series, which are
// reduced to a median and a worst figure at the end. The exit code is 0 for a pass, 1 for a miss
// and 2 when wx does not start.
struct Figures {
    double median = 0, worst = 0;
};

// Takes its own copy because it sorts. The series must not be empty. With an even count the median
// is the upper middle value: 102 samples give index 51.
Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.back()};
}

} // namespace

int main(int argc, char** argv) {
    wxApp::SetInstance(new BenchApp);
    if (!wxEntryStart(argc, argv))
        return 2;
    // wxEntryStart does not run OnInit, so it is called here, and OnExit is called by hand at the
    // end.
    if (!wxTheApp->CallOnInit())
        return 2;
    // Declared outside the block so the result outlives the dialog and theme, which must be gone
    // before wxEntryCleanup.
    bool ok = false;
    {
        cw_test::QuietProviders quiet;
        const ThemeData theme = ResolveTheme("dark");
        auto* frame = new wxFrame(nullptr, wxID_ANY, "bench", wxPoint(20, 20), wxSize(1000, 760));
        frame->Show();
        EndpointStore::Endpoint seed = MakeProviderPreset(kPresetCustom);
        seed.id = "custom";
        std::vector<std::string> ids;
        std::map<std::string, std::string> names;
        std::map<std::string, int> limits;
        static const char* const kVendors[] = {"anthropic", "openai", "meta",    "mistral",
                                               "qwen",      "google", "deepseek"};
        // The remainders mix vendors, suffixes and limits: i = 50 gives "openai/model-50-chat"
        // with a limit of 8192 << 2 = 32768.
        for (int i = 0; i < 1000; ++i) {
            const std::string id = std::string(kVendors[i % 7]) + "/model-" + std::to_string(i) +
                                   (i % 3 == 0   ? "-instruct"
                                    : i % 3 == 1 ? "-sonnet-preview"
                                                 : "-chat");
            ids.push_back(id);
            names[id] = "Model " + std::to_string(i) + " by " + kVendors[i % 7];
            limits[id] = 8192 << (i % 6);
            if (i % 50 == 0) {
                EndpointStore::Model m;
                m.id = id;
                m.display_name = names[id];
                seed.models.push_back(m);
            }
        }
        std::sort(ids.begin(), ids.end());
        auto dialogOwner = std::make_unique<EndpointEditDialog>(frame, "Add AI provider", seed, nullptr,
                                                                theme, true, nullptr, "", kPresetCustom);
        EndpointEditDialog& dialog = *dialogOwner;
        dialog.Show();
        Pump();
        EndpointEditDialogTestAccess a{dialog};
        a.SetServerList(ids, names, limits);
        a.TypeSearch("");
        Pump();
        std::printf("rows with an empty search: %zu\n", a.Rows().size());

        const std::string query = "anthropic/model-1";
        std::vector<std::string> steps;
        for (size_t n = 1; n <= query.size(); ++n)
            steps.push_back(query.substr(0, n));
        // The test comes before the decrement, so the unsigned n runs from 16 down to 0 and the
        // last step is the empty search. Each round therefore starts from the full list.
        for (size_t n = query.size(); n-- > 0;)
            steps.push_back(query.substr(0, n));

        std::vector<double> dialogMs, rowsMs;
        for (int round = 0; round < 3; ++round) {
            for (const std::string& text : steps) {
                const auto start = Clock::now();
                a.TypeSearch(text); // the text event rebuilds the list
                a.PaintList();
                dialogMs.push_back(Ms(Clock::now() - start));
                const auto rowsStart = Clock::now();
                const auto rows = BuildModelRows(a.Models(), ids, names, limits, ModelFilterFromSearch(text));
                rowsMs.push_back(Ms(Clock::now() - rowsStart));
                // Pending events are handled outside both timed spans.
                Pump();
            }
        }
        const Figures d = Summarise(dialogMs), r = Summarise(rowsMs);
        std::printf("%zu keystrokes over 1,000 catalogue models\n", dialogMs.size());
        std::printf("dialog rebuild: median %.2f ms, worst %.2f ms\n", d.median, d.worst);
        std::printf("rows alone:     median %.2f ms, worst %.2f ms\n", r.median, r.worst);
        // The worst sample decides, so one slow rebuild in 102 fails the run.
        const bool pass = d.worst < 30.0;
        std::printf("%s\n",
                    pass ? "PASS: every keystroke under 30 ms" : "FAIL: a keystroke took 30 ms or more");
        // The dialog is a child of the frame, so its owner must delete it first; otherwise the
        // frame would delete it too.
        dialogOwner.reset();
        frame->Destroy();
        // Destroy defers the deletion of a top-level window, so the loop is pumped to let it
        // happen before wx shuts down.
        Pump();
        ok = pass;
    }
    wxTheApp->OnExit();
    wxEntryCleanup();
    return ok ? 0 : 1;
}
