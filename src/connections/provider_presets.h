// The small texts and records the connection dialogs share: provider presets, the chat path
// rule, context-limit texts, display names made from model ids, the model-list text a user
// edits, and how keys are masked and taken out of error texts. Pure; any thread.
#pragma once

#include "connections/endpoint_store.h"

#include <Poco/JSON/Object.h>

#include <wx/string.h>

#include <cstdint>
#include <string>
#include <vector>

// Put before success and failure lines ("✓ " and "✗ " in UTF-8).
inline constexpr const char* kCheckPrefix = "\xE2\x9C\x93 ";
inline constexpr const char* kCrossPrefix = "\xE2\x9C\x97 ";

// A success or failure line: the prefix and the text.
std::string WithCheck(const std::string& text);
std::string WithCross(const std::string& text);

// The preset index shared by the endpoint editor's provider bar and the set-up flow.
enum ProviderPreset {
    kPresetOpenAi = 0,
    kPresetOpenRouter = 1,
    kPresetCustom = 2,
    kPresetChatGpt = 3,
    kPresetLocal = 4
};

// "https://" + the OpenAI API host, no path, no trailing slash.
std::string OpenAiApiBaseUrl();
// The OpenRouter API base URL ("https://" + host + "/api"), no trailing slash.
std::string OpenRouterApiBaseUrl();

// Whitespace trimmed at both ends, as UTF-8.
std::string ToTrimmedUtf8(wxString text);
// "" -> "/v1/chat/completions"; a path without a leading "/" gets one.
std::string NormalizeChatPath(std::string path);
// The seed of a new connection for a preset; any unknown index is the custom preset, whose
// id, name and key set the callers fill in.
EndpointStore::Endpoint MakeProviderPreset(int preset);

// "128K", "1M", "32K", "4097"; empty for 0 or less.
std::string FormatContextLimit(int tokens);
// Spaces, commas and underscores are ignored; an optional k/K (x1024) or m/M (x1048576);
// accepted from 4096 to 2097152. Empty text is true with 0 (no limit). False leaves 0.
bool ParseContextLimit(const std::string& text, int& tokens);

// The last path part of the id has a piece "image" between "-", ".", ":" and "_".
bool LooksLikeImageModel(const std::string& id);
// "anthropic/claude-sonnet-4.6" -> "Claude Sonnet 4.6", "openai/gpt-4o-mini" -> "GPT 4o Mini".
std::string DisplayNameFromModelId(const std::string& id);

// One model per line: id [= "name"] [image|text] [no-tools]. Lines that name no model are
// skipped; a repeated id keeps its first position and its last values.
std::vector<EndpointStore::Model> ParseModelListText(const wxString& text);
// The picker models in the line form ParseModelListText reads.
wxString FormatModelListText(const std::vector<EndpointStore::Model>& models);
std::vector<EndpointStore::Model> PickerModels(const std::vector<EndpointStore::Model>& models);
// Every model leaves the picker, then each incoming one updates its namesake or is appended;
// a 0 context limit keeps the one there.
void MergeModelList(std::vector<EndpointStore::Model>& current,
                    const std::vector<EndpointStore::Model>& incoming);
// Ticks or unticks a model; ticking an unknown id appends it with a guessed name.
void SetModelChecked(std::vector<EndpointStore::Model>& models, const std::string& id, bool checked);

// The context size of a catalogue entry or a server's settings object; 0 when unknown.
int ContextLimitFromJson(const Poco::JSON::Object::Ptr& object);
// The member as a 64-bit number (numbers and numeric strings); 0 when absent or unreadable.
int64_t ContextLimitForKey(const Poco::JSON::Object::Ptr& object, const std::string& key);

// First 6 bytes, eight bullets, last 4 bytes for a key over 19 bytes; the bullets alone otherwise.
std::string MaskKeyForDisplay(const std::string& key);
// Every occurrence of secret becomes "[redacted]"; then the text is cut to 900 bytes.
void RedactSecret(std::string& text, const std::string& secret);
