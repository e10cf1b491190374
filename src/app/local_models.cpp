/*
 * Finds .gguf models on disk, names them for display and pairs them with projector or draft files.
 * A model is either a loose file in the models folder or the single main file of a direct
 * subfolder, called a bundle. Scanning builds entries for both kinds, and the display name follows
 * the same split. Bundles are paired by what lies beside the model, loose files by comparing the
 * words in file names. Folders are listed anew on each call, and nothing found is cached here.
 */
#include "app/local_models.h"

#include "app/app_folders.h"
#include "app/text_utils.h"

#include <Poco/Logger.h>

#include <algorithm>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

bool EndsWithGguf(const std::string& name) {
    return EndsWithAsciiNoCase(name, ".gguf");
}

// The search is case-sensitive, so callers pass a lowered name and a lower-case word.
bool Contains(const std::string& lowerName, const char* word) {
    return lowerName.find(word) != std::string::npos;
}

// Names of the visible regular files (wantFolders false) or folders of a folder, in listing
// order; empty when it cannot be read.
std::vector<std::string> ListNames(const std::string& folder, bool wantFolders) {
    std::vector<std::string> names;
    std::error_code ec;
    // With an error code the iterator does not throw: a folder that cannot be opened gives the end
    // iterator at once. The listing order is unspecified, so callers sort where order matters.
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // A separate code from ec, so an entry whose type cannot be read is skipped without ending
        // the listing.
        std::error_code typeError;
        const bool match = wantFolders ? it->is_directory(typeError) : it->is_regular_file(typeError);
        if (match && !typeError) names.push_back(name);
    }
    return names;
}

bool FolderReadable(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) return false;
    // Existing is not enough: opening the folder shows whether it can be listed, for instance when
    // permission is missing.
    fs::directory_iterator it(folder, ec);
    return !ec;
}

std::string StemOf(const std::string& name) {
    // Only the last extension goes: "foo.q4.gguf" becomes "foo.q4". A name whose only dot comes
    // first is kept whole, so the result is not empty for a file called ".gguf".
    const size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string LeafOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Info(Poco::Logger* logger, const std::string& line) {
    // A null logger makes the search silent, which the folder scan relies on.
    if (logger) logger->information(line);
}

void Warn(Poco::Logger* logger, const std::string& line) {
    if (logger) logger->warning(line);
}

bool CaseInsensitiveLess(const std::string& a, const std::string& b) {
    const std::string la = ToLowerAscii(a), lb = ToLowerAscii(b);
    // Names that differ only in case fall back to byte order, so "A.gguf" comes before "a.gguf"
    // and the result does not depend on listing order.
    return la != lb ? la < lb : a < b;
}

} // namespace

std::string EffectiveModelsFolder() {
    const std::string custom = ReadModelsFolderOverride();
    return custom.empty() ? GetDefaultModelsFolder() : custom;
}

// Words that say nothing about which model a file belongs to. They are matched against lowered
// pieces cut at '-', '.' and '_', so entries must be lower case and free of those characters;
// "Q4_K_M" is covered by "q4", "k" and "m".
const std::set<std::string>& ModelNameNoiseTokens() {
    static const std::set<std::string> tokens = {
        "gguf", "mmproj", "q2",  "q3",  "q4",   "q5",   "q6",   "q8",       "k",    "m",    "s",
        "l",    "i1",     "iq1", "iq2", "iq3",  "iq4",  "xxs",  "xs",       "nl",   "ud",   "xl",
        "f16",  "f32",    "bf16", "fp16", "fp32", "it", "instruct", "chat", "base"};
    return tokens;
}

// Reduces a file name to the words that identify its model: "Foo-7B-Instruct-Q4_K_M.gguf" gives
// "foo" and "7b". Being a set, it counts a repeated word once.
std::set<std::string> ModelNameTokens(const std::string& fileName) {
    // The folder part goes first, since a dot in a folder name could otherwise be taken for the
    // extension.
    const std::string stem = ToLowerAscii(StemOf(LeafOf(fileName)));
    std::set<std::string> tokens;
    std::string piece;
    auto flush = [&] {
        if (!piece.empty() && !ModelNameNoiseTokens().count(piece)) tokens.insert(piece);
        piece.clear();
    };
    for (char c : stem) {
        if (c == '-' || c == '.' || c == '_') {
            flush();
        } else {
            piece += c;
        }
    }
    // The last piece has no separator after it, so it is flushed here.
    flush();
    return tokens;
}

std::string FindBundleProjector(const std::string& folder, Poco::Logger* logger) {
    std::vector<std::string> found;
    for (const auto& name : ListNames(folder, false)) {
        if (EndsWithGguf(name) && Contains(ToLowerAscii(name), "mmproj")) found.push_back(name);
    }
    // Sorting only steadies the order of the logged candidates; the choice depends on the count
    // alone.
    std::sort(found.begin(), found.end(), CaseInsensitiveLess);
    if (found.empty()) {
        Info(logger, "mmproj: no projector in bundle \"" + folder + "\" \xE2\x80\x94 launching text-only");
        return {};
    }
    // Only a single projector is paired. With two or more, an empty path is returned instead of a
    // guess.
    if (found.size() == 1) {
        const std::string path = JoinPath(folder, found[0]);
        Info(logger, "mmproj: bundled pair \"" + path + "\"");
        return path;
    }
    Warn(logger, "mmproj: multiple projector files found in bundle \"" + folder +
                     "\"; skipping projector pairing until only one remains");
    for (const auto& name : found) Warn(logger, "mmproj:   candidate \"" + JoinPath(folder, name) + "\"");
    return {};
}

std::string FindBundleDraft(const std::string& folder, Poco::Logger* logger) {
    std::vector<std::string> found;
    for (const auto& name : ListNames(folder, false)) {
        const std::string lower = ToLowerAscii(name);
        // A name holding both words counts as a projector, not a draft.
        if (EndsWithGguf(name) && Contains(lower, "draft") && !Contains(lower, "mmproj")) found.push_back(name);
    }
    std::sort(found.begin(), found.end());
    // Unlike a missing projector, a missing draft is not logged.
    if (found.empty()) return {};
    if (found.size() == 1) {
        const std::string path = JoinPath(folder, found[0]);
        Info(logger, "draft: bundled pair \"" + path + "\"");
        return path;
    }
    Warn(logger, "draft: multiple draft files found in bundle \"" + folder +
                     "\"; skipping speculative pairing until only one remains");
    for (const auto& name : found) Warn(logger, "draft:   candidate \"" + JoinPath(folder, name) + "\"");
    return {};
}

std::vector<LocalModelEntry> ScanLocalModelsIn(const std::string& folder, bool isOverride) {
    std::vector<LocalModelEntry> entries;
    if (!FolderReadable(folder)) return entries;
    // An override folder is read flat: its subfolders are not taken as bundles.
    if (!isOverride) {
        for (const auto& sub : ListNames(folder, true)) {
            const std::string bundlePath = JoinPath(folder, sub);
            std::vector<std::string> mains;
            for (const auto& name : ListNames(bundlePath, false)) {
                const std::string lower = ToLowerAscii(name);
                if (EndsWithGguf(name) && !Contains(lower, "mmproj") && !Contains(lower, "draft")) {
                    mains.push_back(name);
                }
            }
            // A subfolder with no main model, or with several, is left out, since the folder's
            // name has to stand for one file.
            if (mains.size() != 1) continue;
            LocalModelEntry e;
            e.path = JoinPath(bundlePath, mains[0]);
            e.display_name = sub;
            e.bundle_folder = bundlePath;
            e.is_bundle = true;
            // No logger here, so listing models does not write a pairing line for each bundle. The
            // path stays empty unless exactly one projector is present.
            e.projector_path = FindBundleProjector(bundlePath, nullptr);
            entries.push_back(std::move(e));
        }
    }
    for (const auto& name : ListNames(folder, false)) {
        if (!EndsWithGguf(name) || Contains(ToLowerAscii(name), "mmproj")) continue;
        LocalModelEntry e;
        e.path = JoinPath(folder, name);
        e.display_name = StemOf(name);
        entries.push_back(std::move(e));
    }
    // The order is by bytes, so upper case sorts before lower case. Stability keeps bundles, added
    // first, ahead of loose files of the same name: folder "foo" comes before "foo.gguf".
    std::stable_sort(entries.begin(), entries.end(),
                     [](const LocalModelEntry& a, const LocalModelEntry& b) { return a.display_name < b.display_name; });
    return entries;
}

std::vector<LocalModelEntry> ScanLocalModels() {
    // A non-empty override also switches bundle scanning off.
    return ScanLocalModelsIn(EffectiveModelsFolder(), !ReadModelsFolderOverride().empty());
}

std::vector<std::string> ListLocalModelPaths() {
    std::vector<std::string> paths;
    // The vector belongs to this loop alone, so its paths can be moved out.
    for (auto& e : ScanLocalModels()) paths.push_back(std::move(e.path));
    return paths;
}

// True only for a direct child of the models folder. For "/models/foo/" the trailing slash is
// dropped, the last slash is at index 7, and the parent "/models" is compared with modelsFolder.
bool IsBundleFolderOf(const std::string& folder, const std::string& modelsFolder) {
    if (folder.empty() || modelsFolder.empty()) return false;
    // Without this, "/" would count as its own bundle, because its parent is worked out as "/"
    // below.
    if (NormalizePathKey(folder) == NormalizePathKey(modelsFolder)) return false;
    std::string trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
    const size_t slash = trimmed.find_last_of("/\\");
    if (slash == std::string::npos) return false;
    // A slash at index 0 would give an empty parent, so the root is spelled out.
    const std::string parent = slash == 0 ? std::string("/") : trimmed.substr(0, slash);
    return PathsEqual(parent, modelsFolder);
}

bool IsBundleFolder(const std::string& folder) { return IsBundleFolderOf(folder, EffectiveModelsFolder()); }

// Works from the path text and does not scan the folder. With models in "/models",
// "/models/foo/foo-q4.gguf" shows as "foo", while the loose "/models/foo-q4.gguf" shows as
// "foo-q4".
std::string ModelDisplayNameIn(const std::string& modelPath, const std::string& modelsFolder) {
    if (modelPath.empty()) return {};
    const std::string lower = ToLowerAscii(modelPath);
    // The length test keeps size() - 5 from wrapping below zero on short paths.
    if (lower.size() > 4 && lower.compare(lower.size() - 5, 5, ".gguf") == 0) {
        const size_t slash = modelPath.find_last_of("/\\");
        const std::string name = slash == std::string::npos ? modelPath : modelPath.substr(slash + 1);
        if (slash != std::string::npos) {
            const std::string folder = slash == 0 ? std::string("/") : modelPath.substr(0, slash);
            if (IsBundleFolderOf(folder, modelsFolder)) return LeafOf(folder);
        }
        return StemOf(name);
    }
    const size_t slash = modelPath.find_last_of("/\\");
    // A path ending in a separator has no last part to show, so it is returned unchanged.
    if (slash == std::string::npos || slash + 1 == modelPath.size()) return modelPath;
    return modelPath.substr(slash + 1);
}

std::string ModelDisplayName(const std::string& modelPath) {
    return ModelDisplayNameIn(modelPath, EffectiveModelsFolder());
}

// Picks the projector whose name shares the most identifying words with the model's. For model
// "foo-7b-q4.gguf", "mmproj-foo-7b.gguf" scores 2 and "mmproj-foo-13b.gguf" scores 1, so the first
// wins. An empty result means no pairing.
std::string MatchProjectorInFolder(const std::string& modelPath, const std::string& folder, Poco::Logger* logger) {
    if (!FolderReadable(folder)) return {};
    struct Candidate {
        std::string path;
        size_t tokens = 0;
        int score = 0;
    };
    const std::set<std::string> modelTokens = ModelNameTokens(LeafOf(modelPath));
    std::vector<Candidate> candidates;
    for (const auto& name : ListNames(folder, false)) {
        if (!EndsWithGguf(name) || !Contains(ToLowerAscii(name), "mmproj")) continue;
        Candidate c;
        c.path = JoinPath(folder, name);
        const std::set<std::string> own = ModelNameTokens(name);
        c.tokens = own.size();
        // Only shared words count; extra words in the projector's name do not lower its score.
        for (const auto& t : own) c.score += modelTokens.count(t) ? 1 : 0;
        candidates.push_back(std::move(c));
    }
    if (candidates.empty()) return {};

    // The best score starts at 0 and must be exceeded, so a projector sharing no word is never
    // chosen and the index stays -1.
    int bestIndex = -1;
    int bestScore = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        if (c.score > bestScore) {
            bestIndex = int(i);
            // Equal scores go to the lower path without regard to case, so the winner does not
            // hang on listing order.
            bestScore = c.score;
        } else if (bestIndex >= 0 && c.score == bestScore && bestScore >= 1 &&
                   ToLowerAscii(c.path) < ToLowerAscii(candidates[size_t(bestIndex)].path)) {
            bestIndex = int(i);
        }
    }
    const std::string scoreText = " (score " + std::to_string(bestScore) + "/" + std::to_string(modelTokens.size()) + ")";

    if (candidates.size() == 1) {
        const Candidate& only = candidates[0];
        if (bestIndex < 0) {
            // A lone projector without a match is refused when its name points to some other
            // model, as "mmproj-bar.gguf" does. "mmproj-f16.gguf" has only noise words, names no
            // model and is accepted below.
            if (only.tokens > 0) {
                Info(logger, "mmproj: sole projector \"" + only.path +
                                 "\" has model-identity tokens but zero overlap with the selected model "
                                 "\xE2\x80\x94 skipping projector pairing");
                return {};
            }
            Info(logger, "mmproj: using generic sole projector \"" + only.path +
                             "\" (no model-identity tokens after noise stripping)");
            return only.path;
        }
        Info(logger, "mmproj: matched \"" + only.path + "\"" + scoreText);
        return only.path;
    }
    // The generic fallback applies to a lone file only; among several, one without identifying
    // words scores 0 and cannot win.
    if (bestIndex < 0) {
        Info(logger, "mmproj: " + std::to_string(candidates.size()) +
                         " projector file(s) found but none matched model tokens \xE2\x80\x94 skipping");
        return {};
    }
    int ties = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        // Counts the others at the winning score, hence the + 1 in the message to include the
        // winner.
        if (int(i) != bestIndex && candidates[i].score == bestScore) ++ties;
    }
    std::string line = "mmproj: matched \"" + candidates[size_t(bestIndex)].path + "\"" + scoreText;
    if (ties >= 1) {
        line += " [AMBIGUOUS: " + std::to_string(ties + 1) + " files tied at score " + std::to_string(bestScore) +
                ", picked alphabetically \xE2\x80\x94 consider renaming for clarity]";
    }
    Info(logger, line);
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (int(i) == bestIndex) continue;
        Info(logger, "mmproj:   skipped \"" + candidates[i].path + "\" (score " + std::to_string(candidates[i].score) + ")");
    }
    return candidates[size_t(bestIndex)].path;
}

std::string MatchProjectorForModel(const std::string& modelPath, Poco::Logger* logger) {
    // The listing is not recursive, so projectors inside bundle folders are not considered.
    return MatchProjectorInFolder(modelPath, EffectiveModelsFolder(), logger);
}
