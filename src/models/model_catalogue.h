// The built-in catalogue: the nine local models a user can download with one click, each a
// GGUF file in a public repository of the model hub, with the vision projector of the
// vision-capable ones. Compiled in; never changed at run time. Read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DownloadableModel {
    std::string displayName;
    std::string tagline;
    std::string description;
    std::string uploader; // owner account of the repository on the model hub
    std::string repo;
    std::string fileName; // in the repository's main branch
    std::string sizeText;
    uint64_t sizeBytes = 0;    // approximate (CatalogueSizeTolerance): the progress total and, when a server
                               // gives no length, the check that the whole file came
    std::string projectorFile; // empty when the model has no vision projector
    std::string projectorSizeText;
    uint64_t projectorSizeBytes = 0;
    bool startHere = false; // the entry recommended to a first-time user
};

// The catalogue's sizes are within this share of the real files. A download whose server
// gives no length counts as whole only within it: a cut-off lands far outside.
constexpr int kCatalogueSizeTolerancePercent = 5;
inline int64_t CatalogueSizeTolerance(uint64_t sizeBytes) {
    return int64_t(sizeBytes / 100 * kCatalogueSizeTolerancePercent);
}

// Entries are referred to by their index, so the order is part of the interface.
extern const std::vector<DownloadableModel> kDownloadableModels;
