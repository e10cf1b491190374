// Local GGUF models: the models folder listing (single files and bundle folders holding a
// main model with an optional projector and draft model), display names, and pairing a
// model with its projector or draft model at launch. File names match "*.gguf" in any
// letter case. Reads folders only; any thread. A null logger writes no line.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}

struct LocalModelEntry {
    std::string path;           // full path of the model file
    std::string projector_path; // a bundle's one projector; empty otherwise
    std::string display_name;   // bundle folder name, or the file name without extension
    std::string bundle_folder;  // empty for a single file
    bool is_bundle = false;
};

// The ModelsFolderOverride setting when set, else the default models folder.
std::string EffectiveModelsFolder();

// The usable models of the effective models folder, sorted by display name (bytes).
std::vector<LocalModelEntry> ScanLocalModels();
// The same for a given folder; with isOverride only files directly inside are listed.
std::vector<LocalModelEntry> ScanLocalModelsIn(const std::string& folder, bool isOverride);
std::vector<std::string> ListLocalModelPaths();

// True when folder lies directly inside the models folder (and is not that folder).
bool IsBundleFolder(const std::string& folder);
bool IsBundleFolderOf(const std::string& folder, const std::string& modelsFolder);

// The name shown for a model path or a model id ("remote:endpoint/model" shows the model).
std::string ModelDisplayName(const std::string& modelPath);
std::string ModelDisplayNameIn(const std::string& modelPath, const std::string& modelsFolder);

std::string FindBundleProjector(const std::string& folder, Poco::Logger* logger);
std::string FindBundleDraft(const std::string& folder, Poco::Logger* logger);
// The projector for a single-file model, chosen by shared identity words of the names.
std::string MatchProjectorForModel(const std::string& modelPath, Poco::Logger* logger);
std::string MatchProjectorInFolder(const std::string& modelPath, const std::string& folder,
                                   Poco::Logger* logger);

// The identity words of a file name (quantisation and format words removed).
std::set<std::string> ModelNameTokens(const std::string& fileName);
const std::set<std::string>& ModelNameNoiseTokens();
