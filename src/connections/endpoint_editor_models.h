// What the endpoint editor's model list shows and how the picker changes, without a window:
// the rows joined from the connection's models and what the server or catalogue listed, the
// search filter, the summary and hint lines, ticking a model, the server's context sizes,
// and the options pane of the highlighted model. Pure; any thread.
#pragma once

#include "connections/endpoint_store.h"

#include <map>
#include <string>
#include <vector>

struct ModelRow {
    std::string id;
    std::string label;
    bool ticked = false;
};

// The filter is already trimmed and lower-cased; the empty filter matches everything.
bool MatchesModelFilter(const std::string& filter, const std::string& id, const std::string& name);
// label + "   · " + the context text when tokens > 0.
std::string AppendContextSuffix(const std::string& label, int tokens);
// The filter of a search text: trimmed, ASCII letters lower-cased.
std::string ModelFilterFromSearch(const std::string& trimmedSearch);

// The rows of the list, in order: the picker, the connection's other models that the server
// lists, then what else the server lists (serverIds, in its order; catalogNames and
// serverLimits are the names and context sizes it gave). A picked model the server does not
// list is shown whatever the filter.
std::vector<ModelRow> BuildModelRows(const std::vector<EndpointStore::Model>& models,
                                     const std::vector<std::string>& serverIds,
                                     const std::map<std::string, std::string>& catalogNames,
                                     const std::map<std::string, int>& serverLimits,
                                     const std::string& filter);
// The row to highlight first: the first ticked row the server lists (any ticked row when
// nothing was listed), else the first ticked row; -1 without one.
int FirstCheckedRowIndex(const std::vector<ModelRow>& rows, const std::vector<std::string>& serverIds);

bool IsInPicker(const std::vector<EndpointStore::Model>& models, const std::string& id);
bool IsServerModel(const std::vector<std::string>& serverIds, const std::string& id);

// "3 models in your picker  ·  2 of this server's 5  ·  1 not on this server  (4 shown)".
std::string PickerSummaryText(const std::vector<EndpointStore::Model>& picker,
                              const std::vector<std::string>& serverIds, bool searching, size_t shown);
std::string PickerHintText(size_t pickerCount);

// With "No key (local server)": a server context of at least 4096 tokens becomes the limit
// (at most 2097152) of every model of that id without one. Limits the user set stay.
void ApplyServerContextLimit(std::vector<EndpointStore::Model>& models, const std::string& id,
                             const std::map<std::string, int>& serverLimits, bool noKey);
// Ticks or unticks a model. A ticked one takes the catalogue's name unless the user named it,
// and the server's context size.
void SetModelInPickerList(std::vector<EndpointStore::Model>& models, const std::string& id, bool checked,
                          const std::map<std::string, std::string>& catalogNames,
                          const std::map<std::string, int>& serverLimits, bool noKey);

// The SELECTED MODEL pane for the highlighted row.
struct ModelOptionsView {
    std::string heading = "SELECTED MODEL";
    std::string displayName;
    std::string contextText;
    bool fieldsEnabled = false; // display name and context limit editable
    bool agentTools = true;
    bool agentToolsEnabled = false;
    bool generateImages = false;
    bool generateImagesEnabled = false;
    std::string hint;
    std::string note;
};
struct ModelOptionsInputs {
    std::string id; // the highlighted row's model; empty without one
    bool hasRow = false;
    bool ticked = false;
    int preset = 2;
    bool noKey = false;
    std::string address;  // trimmed
    std::string chatPath; // trimmed
};
ModelOptionsView DescribeModelOptions(const std::vector<EndpointStore::Model>& models,
                                      const std::map<std::string, int>& serverLimits,
                                      const ModelOptionsInputs& in);

// What the options pane says about the highlighted model. contextEdited: the context field
// was typed in since it was filled; only then is it read back, because the text of a stored
// limit need not parse back to the same number (200000 shows as "200K", read as 204800).
struct ModelOptionEdit {
    std::string displayName; // trimmed
    std::string contextText; // trimmed
    bool contextEdited = false;
    bool agentTools = true;
    bool generateImages = false;
};
// Applies the edit to every model of that id; false when the context text cannot be read
// (the models then keep their limit).
bool ApplyModelOptionEdit(std::vector<EndpointStore::Model>& models, const std::string& id,
                          const ModelOptionEdit& edit);
