/*
 * Turns launch options and a model path into an argument vector, and finds the program that vector
 * starts with. BuildLlamaServerCommand works in order: the general flags first, then projector,
 * draft model and multi-token prediction, where each choice narrows the next, and last the flags
 * that follow from them. The program search walks from a start folder towards the root, and
 * LocateLlamaServerFrom repeats it for the other backend before it turns to PATH. No state is kept
 * between calls: results depend on the arguments and on what is found on disk.
 */
#include "runtime/server_command_line.h"

#include "app/text_utils.h"
#include "platform/process.h"
#include "runtime/gguf_probe.h"
#include "app/local_models.h"

#include <Poco/Logger.h>

#include <filesystem>

namespace {

// Largest context at which the projector stays on the GPU beside multi-token prediction. The limit
// itself is included: 262144 keeps it there, 262145 adds --no-mmproj-offload.
constexpr int kMtpVisionContextLimit = 262144;

} // namespace

LlamaServerCommand BuildLlamaServerCommand(const std::string& exe, const std::string& modelPath,
                                           const LocalServerOptions& options, bool withoutJinja, bool withoutMtp,
                                           const std::string& kvSlotsFolder, const std::string& modelsFolder,
                                           Poco::Logger* logger) {
    LlamaServerCommand cmd;
    auto& a = cmd.argv;
    // --host explicitly: a user's LLAMA_ARG_HOST must not put the server on the network.
    a = {exe,  "-m", modelPath, "--port", std::to_string(options.port), "--host", "127.0.0.1",
         "-c", std::to_string(options.context_size)};
    cmd.jinja = !withoutJinja;
    // llama-server uses Jinja unless told otherwise: the retry without it must say so.
    a.push_back(cmd.jinja ? "--jinja" : "--no-jinja");
    if (options.gpu_layers != 0) {
        a.push_back("-ngl");
        a.push_back(std::to_string(options.gpu_layers));
    }
    if (options.flash_attn) {
        a.insert(a.end(), {"--flash-attn", "on"});
        // Quantised cache types are requested only together with flash attention: with flash_attn
        // off, kv_cache_q8 has no effect.
        if (options.kv_cache_q8) a.insert(a.end(), {"-ctk", "q8_0", "-ctv", "q8_0"});
    }
    if (options.threads > 0) {
        a.push_back("-t");
        a.push_back(std::to_string(options.threads));
    }

    const std::string folder = ParentDirectory(modelPath);
    const bool bundle = IsBundleFolderOf(folder, modelsFolder);
    cmd.projectorPath = bundle ? FindBundleProjector(folder, logger) : MatchProjectorInFolder(modelPath, modelsFolder, logger);
    // A draft model is looked for only in a bundle folder without a projector, so projectorPath
    // and draftPath are never both set.
    if (!cmd.projectorPath.empty() || !bundle) {
        // no draft pairing
    } else {
        cmd.draftPath = FindBundleDraft(folder, logger);
    }

    // withoutMtp holds back draft-mtp only: a draft model paired above keeps its -md.
    if (options.mtp_enabled && withoutMtp) {
        if (logger) logger->information("mtp: disabled for this retry attempt after startup failure");
    } else if (options.mtp_enabled && cmd.draftPath.empty()) {
        // Reached only without a paired draft, so one command never carries both -md and
        // draft-mtp.
        const int n = ReadGgufNextnLayers(modelPath);
        if (n > 0) {
            cmd.mtp = true;
            if (logger) {
                const std::string ctx = std::to_string(options.context_size);
                if (!cmd.projectorPath.empty() && options.context_size <= kMtpVisionContextLimit) {
                    logger->information("mtp: MTP + vision at ctx " + ctx + "; mmproj on GPU");
                } else if (!cmd.projectorPath.empty()) {
                    logger->warning("mtp: MTP + vision at ctx " + ctx + " > " + std::to_string(kMtpVisionContextLimit) +
                                    "; mmproj on CPU (image encoding will be slow)");
                }
                logger->information("mtp: " + std::to_string(n) + " nextn layer(s) detected, enabling draft-mtp");
            }
        }
    }

    if (!cmd.projectorPath.empty()) {
        a.push_back("--mmproj");
        a.push_back(cmd.projectorPath);
    } else {
        a.insert(a.end(), {"--cache-reuse", "256"});
    }
    if (!cmd.draftPath.empty()) a.insert(a.end(), {"-md", cmd.draftPath, "-ngld", "99"});
    if (cmd.mtp && !cmd.projectorPath.empty() && options.context_size > kMtpVisionContextLimit) {
        a.push_back("--no-mmproj-offload");
    }
    if (cmd.mtp) a.insert(a.end(), {"--spec-type", "draft-mtp", "--spec-draft-n-max", "2"});
    a.insert(a.end(), {"--parallel", "1", "--slots", "--slot-save-path", kvSlotsFolder});
    return cmd;
}

std::string JoinCommandForLog(const std::vector<std::string>& argv) {
    // The program and every path between double quotes, as they are, so a reader sees each
    // path whole; the process itself is started from the argument vector, never from this.
    static const char* const kPathFlags[] = {"-m", "--mmproj", "-md", "--slot-save-path"};
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        bool path = i == 0;
        // At i == 0 path is already true, and the short circuit keeps argv[i - 1] from being read
        // before the start of the vector.
        for (const char* flag : kPathFlags) path = path || argv[i - 1] == flag;
        if (i > 0) out += ' ';
        out += path ? '"' + argv[i] + '"' : argv[i];
    }
    return out;
}

std::string FindLlamaServerInFolder(const std::string& folder, const std::string& backend) {
    const std::string bin = JoinPath(folder, "bin");
    // Order decides: the backend's own folder wins over a plain bin/llama-server, which is
    // accepted for either backend.
    const std::string candidates[] = {JoinPath(JoinPath(bin, backend), "llama-server"), JoinPath(bin, "llama-server")};
    for (const auto& c : candidates) {
        std::error_code ec;
        // With the error_code overload, a missing or unreadable path counts as not found instead
        // of throwing.
        if (std::filesystem::is_regular_file(c, ec)) return c;
    }
    return {};
}

std::string FindLlamaServerExeFrom(const std::string& startFolder, bool useCuda) {
    const std::string backend = useCuda ? "cuda12" : "cpu";
    std::string folder = startFolder;
    // The nearest folder wins. From /opt/app/x/y/z the search tries z, y, x and /opt/app, then
    // gives up; it ends sooner when a folder has no different parent.
    for (int level = 0; level < 4 && !folder.empty(); ++level) {
        const std::string found = FindLlamaServerInFolder(folder, backend);
        if (!found.empty()) return found;
        const std::string parent = ParentDirectory(folder);
        if (parent == folder) break;
        folder = parent;
    }
    return {};
}

std::string FindLlamaServerExe(bool useCuda) { return FindLlamaServerExeFrom(cw_platform::ExecutableFolder(), useCuda); }

LlamaServerProgram LocateLlamaServerFrom(const std::string& startFolder, bool preferCuda) {
    LlamaServerProgram program;
    program.exe = FindLlamaServerExeFrom(startFolder, preferCuda);
    program.backend = preferCuda ? "CUDA12" : "CPU";
    if (program.exe.empty()) {
        // A plain bin/llama-server would already have satisfied the first search under the
        // preferred backend's name, so this one succeeds through the other backend's own
        // subfolder. A program from PATH leaves fellBack false.
        program.exe = FindLlamaServerExeFrom(startFolder, !preferCuda);
        if (!program.exe.empty()) {
            program.backend = preferCuda ? "CPU" : "CUDA12";
            program.fellBack = true;
        }
    }
    if (program.exe.empty()) {
        program.exe = cw_platform::FindProgramOnPath("llama-server");
        if (!program.exe.empty()) program.backend = "PATH";
    }
    return program;
}

LlamaServerProgram LocateLlamaServer(bool preferCuda) {
    return LocateLlamaServerFrom(cw_platform::ExecutableFolder(), preferCuda);
}
