/*
 * Computes what a model list, its summary lines and its options pane show, and applies the user's
 * edits to the model vector. All state comes in through the arguments: the connection's models,
 * the ids the server listed, and the names and context sizes that came with them. BuildModelRows
 * joins these into rows, and FirstCheckedRowIndex picks one to highlight. Ticks go through
 * SetModelInPickerList and pane edits through ApplyModelOptionEdit, both of which change the
 * vector in place, so rows and views built earlier don't follow.
 */
#include "connections/endpoint_editor_models.h"

#include "app/text_utils.h"
#include "connections/endpoint_editor_rules.h"
#include "connections/provider_presets.h"
#include "transport/transport_text.h"

#include <algorithm>
#include <unordered_set>

namespace {

// Only text is lower-cased here, so a filter with capitals would find nothing.
// ModelFilterFromSearch produces the right form.
bool Contains(const std::string& text, const std::string& filter) {
    return text.size() >= filter.size() && ToLowerAscii(text).find(filter) != std::string::npos;
}

// 0 stands for "no size known", which AppendContextSuffix shows as no suffix at all.
int LimitOf(const std::map<std::string, int>& limits, const std::string& id) {
    const auto it = limits.find(id);
    return it == limits.end() ? 0 : it->second;
}

// Skips unticked entries of the same id. The pointer goes into the vector, so it is valid only
// until the vector changes.
const EndpointStore::Model* FirstPicked(const std::vector<EndpointStore::Model>& models,
                                        const std::string& id) {
    for (const auto& m : models)
        if (m.id == id && m.show_in_picker)
            return &m;
    return nullptr;
}

} // namespace

bool MatchesModelFilter(const std::string& filter, const std::string& id, const std::string& name) {
    return filter.empty() || Contains(id, filter) || Contains(name, filter);
}

std::string AppendContextSuffix(const std::string& label, int tokens) {
    if (tokens <= 0)
        return label;
    return label + "   \xC2\xB7 " + FormatContextLimit(tokens);
}

std::string ModelFilterFromSearch(const std::string& trimmedSearch) {
    return ToLowerAscii(trimmedSearch);
}

std::vector<ModelRow> BuildModelRows(const std::vector<EndpointStore::Model>& models,
                                     const std::vector<std::string>& serverIds,
                                     const std::map<std::string, std::string>& catalogNames,
                                     const std::map<std::string, int>& serverLimits,
                                     const std::string& filter) {
    // Sets, not scans: a catalogue can list thousands of models and this runs per keystroke.
    const std::unordered_set<std::string> server(serverIds.begin(), serverIds.end());
    // Without a server list nothing can be called missing; otherwise every picked model would be
    // marked as absent before the first fetch.
    const bool listed = !serverIds.empty();
    std::unordered_set<std::string> added;
    std::vector<ModelRow> rows;
    rows.reserve(models.size() + serverIds.size());

    auto addModel = [&](const EndpointStore::Model& m) {
        // Recorded before the filter is applied. Otherwise a stored model hidden by the search
        // could come back in the last pass as an unticked server row.
        added.insert(m.id);
        const bool missing = m.show_in_picker && listed && !server.count(m.id);
        if (!missing && !MatchesModelFilter(filter, m.id, m.display_name))
            return;
        std::string label = m.id;
        // The name is added only when it tells more than the id, so names derived from the id
        // don't fill the list.
        if (!m.display_name.empty() && m.display_name != m.id &&
            m.display_name != DisplayNameFromModelId(m.id))
            label += "  =  " + m.display_name;
        if (m.image_output)
            label += "   [image]";
        if (m.no_tools)
            label += "   (chat only)";
        // The model's own limit wins, and the server's size is only a fallback for display.
        label =
            AppendContextSuffix(label, m.context_limit > 0 ? m.context_limit : LimitOf(serverLimits, m.id));
        if (missing)
            label += "   (not on this server)";
        rows.push_back({m.id, std::move(label), m.show_in_picker});
    };

    // Three passes give the order. With a ticked, b and c unticked, and a server listing b and d,
    // the rows are a (not on this server), b, d; c gets no row.
    for (const auto& m : models)
        if (m.show_in_picker)
            addModel(m);
    for (const auto& m : models)
        if (!m.show_in_picker && server.count(m.id))
            addModel(m);
    for (const std::string& id : serverIds) {
        // The failed insert skips ids the passes above have handled and also repeats within
        // serverIds.
        if (!added.insert(id).second)
            continue;
        const std::string derived = DisplayNameFromModelId(id);
        const auto named = catalogNames.find(id);
        const std::string& name = named != catalogNames.end() ? named->second : derived;
        if (!MatchesModelFilter(filter, id, name))
            continue;
        std::string label = id;
        if (name != derived)
            label += "  =  " + name;
        rows.push_back({id, AppendContextSuffix(label, LimitOf(serverLimits, id)), false});
    }
    return rows;
}

int FirstCheckedRowIndex(const std::vector<ModelRow>& rows, const std::vector<std::string>& serverIds) {
    int firstTicked = -1;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!rows[i].ticked)
            continue;
        if (firstTicked < 0)
            firstTicked = int(i);
        // With x ticked but not listed and y ticked and listed, y is returned even when x comes
        // first. x is the fallback if no ticked row is listed.
        if (serverIds.empty() || IsServerModel(serverIds, rows[i].id))
            return int(i);
    }
    return firstTicked;
}

bool IsInPicker(const std::vector<EndpointStore::Model>& models, const std::string& id) {
    return FirstPicked(models, id) != nullptr;
}

bool IsServerModel(const std::vector<std::string>& serverIds, const std::string& id) {
    return std::find(serverIds.begin(), serverIds.end(), id) != serverIds.end();
}

std::string PickerSummaryText(const std::vector<EndpointStore::Model>& picker,
                              const std::vector<std::string>& serverIds, bool searching, size_t shown) {
    const size_t n = picker.size();
    std::string text = n == 1 ? "1 model in your picker" : std::to_string(n) + " models in your picker";
    if (!serverIds.empty()) {
        const std::unordered_set<std::string> server(serverIds.begin(), serverIds.end());
        size_t on = 0;
        // Counts picker entries rather than server ids, so on can't exceed n and n - on can't wrap
        // around.
        for (const auto& m : picker)
            on += server.count(m.id) ? 1 : 0;
        text += "  \xC2\xB7  " + std::to_string(on) + " of this server's " + std::to_string(serverIds.size());
        if (n != on)
            text += "  \xC2\xB7  " + std::to_string(n - on) + " not on this server";
    }
    if (searching)
        text += "  (" + std::to_string(shown) + " shown)";
    return text;
}

std::string PickerHintText(size_t pickerCount) {
    if (pickerCount == 0)
        return "Click a model to add it to your picker.";
    return std::to_string(pickerCount) + (pickerCount == 1 ? " model" : " models") +
           " in your picker. Click a row to add it, untick to remove it.";
}

void ApplyServerContextLimit(std::vector<EndpointStore::Model>& models, const std::string& id,
                             const std::map<std::string, int>& serverLimits, bool noKey) {
    const auto it = serverLimits.find(id);
    // Sizes under 4096 are ignored rather than raised, and large ones are capped: 2048 changes
    // nothing, 8192 is stored as it is, and 4000000 becomes 2097152.
    if (!noKey || it == serverLimits.end() || it->second < 4096)
        return;
    for (auto& m : models)
        if (m.id == id && m.context_limit <= 0)
            m.context_limit = std::min(it->second, 2097152);
}

void SetModelInPickerList(std::vector<EndpointStore::Model>& models, const std::string& id, bool checked,
                          const std::map<std::string, std::string>& catalogNames,
                          const std::map<std::string, int>& serverLimits, bool noKey) {
    // Comes first so that the steps below work on the list with the tick already applied.
    // Unticking ends here and leaves name and limit to SetModelChecked.
    SetModelChecked(models, id, checked);
    if (!checked)
        return;
    const auto named = catalogNames.find(id);
    if (named != catalogNames.end() && !named->second.empty()) {
        const std::string derived = DisplayNameFromModelId(id);
        // A name equal to the derived one counts as not chosen by the user. Any other name is
        // kept, even if the catalogue has a different one.
        for (auto& m : models)
            if (m.id == id && m.display_name == derived)
                m.display_name = named->second;
    }
    ApplyServerContextLimit(models, id, serverLimits, noKey);
}

ModelOptionsView DescribeModelOptions(const std::vector<EndpointStore::Model>& models,
                                      const std::map<std::string, int>& serverLimits,
                                      const ModelOptionsInputs& in) {
    ModelOptionsView v;
    v.fieldsEnabled = in.ticked;
    v.agentToolsEnabled = in.ticked;
    v.generateImagesEnabled = in.ticked && in.preset != kPresetChatGpt;
    if (in.hasRow) {
        v.heading = in.id;
        // An unticked row finds no entry here, so the pane keeps its defaults: empty fields, agent
        // tools on, images off.
        if (const EndpointStore::Model* m = FirstPicked(models, in.id)) {
            v.displayName = m->display_name;
            v.contextText = FormatContextLimit(m->context_limit);
            v.agentTools = !m->no_tools;
            v.generateImages = m->image_output;
            v.agentToolsEnabled = in.ticked && !m->image_output; // image models take no tools
        }
        const auto limit = serverLimits.find(in.id);
        if (limit != serverLimits.end())
            v.hint = (in.noKey ? "Read from the server: " : "Provider lists ") +
                     FormatContextLimit(limit->second) + ".";
        // Replaces the size hint on purpose: an unticked model's fields are disabled, so how to
        // enable them matters more.
        if (!in.ticked)
            v.hint = "Tick the model to set its options.";
    }
    // Reached with an empty hint only when the server gave no size for a ticked model, so this
    // doesn't cover a size already shown.
    if (v.hint.empty() && in.ticked)
        v.hint = in.noKey ? "Empty uses the 256K remote default. Set the server's window."
                          : "Empty uses the 256K default, a cost ceiling.";
    bool routed = false;
    // Needs v.generateImages from the block above, because image models use their own request and
    // must not be described as routed. Hosts are compared rather than whole addresses, so a
    // different path on the same host still qualifies.
    if (in.hasRow && HostOfUrl(in.address) == HostOfUrl(OpenAiApiBaseUrl()) && !v.generateImages)
        routed = IsResponsesPath(ChooseResponsesPath(in.address, in.chatPath, in.id));
    // The ChatGPT preset is tested before routed, so its note wins when both would apply.
    if (in.preset == kPresetChatGpt)
        v.note = "Runs through OpenAI Responses: tools and reasoning work together. Image generation isn't "
                 "available here.";
    else if (routed)
        v.note = "Routed through OpenAI Responses: tools and reasoning work together at any /think level.";
    else
        v.note =
            "Agent tools are offered when Agent mode is on. Image models use a separate, tools-free request.";
    return v;
}

bool ApplyModelOptionEdit(std::vector<EndpointStore::Model>& models, const std::string& id,
                          const ModelOptionEdit& edit) {
    int limit = 0;
    // Parsed once, before the loop. Unreadable text blocks only the limit: name, tools and image
    // settings are still applied, and the false return lets the caller report the context field.
    const bool ok = !edit.contextEdited || ParseContextLimit(edit.contextText, limit);
    for (auto& m : models) {
        if (m.id != id)
            continue;
        // Clearing the name field brings back the derived name, which SetModelInPickerList may
        // later replace with the catalogue's.
        m.display_name = edit.displayName.empty() ? DisplayNameFromModelId(id) : edit.displayName;
        m.no_tools = !edit.agentTools;
        m.image_output = edit.generateImages;
        // An untouched field is skipped so that saving doesn't change the limit: 200000 is shown
        // as "200K", which would be read back as 204800.
        if (edit.contextEdited && ok)
            m.context_limit = limit;
    }
    return ok;
}
