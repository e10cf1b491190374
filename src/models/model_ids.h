// Model ids: the name of a chat model wherever one is chosen, stored or compared. A local
// model is the full path of its ".gguf" file; a remote model is "remote:" + endpoint id +
// "/" + model id. The remote form is stored in conversation files ("model_selection") and
// in the LastSelection setting, so it must not change. Pure functions; any thread.
#pragma once

#include <string>

// True when id begins with "remote:" (case-sensitive).
bool IsRemoteModelId(const std::string& id);
// Remote ids compare byte for byte; two paths compare by their path keys. Empty never matches.
bool SameModelId(const std::string& a, const std::string& b);
// "remote:" + endpointId + "/" + model, unchecked.
std::string MakeRemoteModelId(const std::string& endpointId, const std::string& model);
// Splits at the first "/" after the prefix; false (both outputs empty) unless the endpoint
// part and the model part are both non-empty.
bool ParseRemoteModelId(const std::string& id, std::string& endpointId, std::string& model);

// A weight-format word of a model name: f16, fp16, bf16, f32, fp32, q<digit>..., iq<digit>...
// (any letter case), 1 to 16 bytes.
bool IsQuantTag(const std::string& token);
// The pill text of a display name: words joined with "-", a trailing quantisation tag set
// off with " · ".
std::string ShortModelLabel(const std::string& name);
// The display name of an id that is a path or a ".gguf" file name; anything else unchanged.
std::string ModelDisplayNameFromPath(const std::string& id);
// path is non-empty and names an existing file (not a folder).
bool LocalModelFileExists(const std::string& path);
// The host part of url is this machine: localhost, ::1 or a dotted 127.x address.
bool IsLocalHostUrl(const std::string& url);

// The full path of the model file a stored local model id names, or "" when it does not
// name a ".gguf" file inside modelsFolder. Ids read from files are outside input: a ".."
// component, or a path leading out of the folder, is refused; a relative id is taken
// inside the folder.
std::string ResolveStoredLocalModel(const std::string& id, const std::string& modelsFolder);
