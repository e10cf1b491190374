// The llama-server command line of one launch: which program runs (the backend's build next
// to the executable, the other backend's, or one on PATH) and the argument vector built from
// the launch options and the model's folder (projector, draft or multi-token prediction).
// Any thread; nothing here starts a process.
#pragma once

#include <string>
#include <vector>

namespace Poco {
class Logger;
}

struct LocalServerOptions {
    int port = 8384;
    int gpu_layers = -1;
    int context_size = 8192;
    int threads = 0;
    bool flash_attn = true;
    bool kv_cache_q8 = true;
    bool mtp_enabled = true;

    bool operator==(const LocalServerOptions&) const = default;
};

// The command line of one launch, and what it decided.
struct LlamaServerCommand {
    std::vector<std::string> argv; // argv[0] is the program
    std::string projectorPath;
    std::string draftPath;
    bool mtp = false;
    bool jinja = false;
};

// Builds the launch command for a model: projector or draft pairing, draft-mtp when the
// model has nextn layers (unless withoutMtp), --jinja, or --no-jinja with withoutJinja. Logs its
// decisions ("mtp: ", "mmproj: ", "draft: ") to logger when given. modelsFolder is the
// effective models folder (bundle detection).
LlamaServerCommand BuildLlamaServerCommand(const std::string& exe, const std::string& modelPath,
                                           const LocalServerOptions& options, bool withoutJinja,
                                           bool withoutMtp, const std::string& kvSlotsFolder,
                                           const std::string& modelsFolder, Poco::Logger* logger);
// The command line joined for the log: the program and the values of -m, --mmproj, -md and
// --slot-save-path between double quotes, unchanged; everything else as it is.
std::string JoinCommandForLog(const std::vector<std::string>& argv);

// llama-server for one backend ("cuda12" or "cpu"), looked up under bin/ of the executable's
// folder and of up to three of its parents; empty when none.
std::string FindLlamaServerExe(bool useCuda);
std::string FindLlamaServerExeFrom(const std::string& startFolder, bool useCuda);
std::string FindLlamaServerInFolder(const std::string& folder, const std::string& backend);

// The program a launch runs and the backend it was found for ("CUDA12", "CPU" or "PATH").
struct LlamaServerProgram {
    std::string exe; // empty when none was found
    std::string backend;
    bool fellBack = false; // the preferred backend's build was missing, the other one's is used
};
// The preferred backend's build from startFolder upwards, else the other backend's, else a
// llama-server on PATH.
LlamaServerProgram LocateLlamaServerFrom(const std::string& startFolder, bool preferCuda);
// The same from the executable's folder.
LlamaServerProgram LocateLlamaServer(bool preferCuda);
