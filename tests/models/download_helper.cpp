// Runs one model download in a process of its own, so a test can kill it mid-way:
//   cw_model_download_helper <url> <destination> <progress file>
// Every progress report appends the received byte count to the progress file.
#include "models/model_download.h"

#include "platform/process.h"

#include <cstdio>
#include <fstream>
#include <iostream>

int main(int argc, char** argv) {
    if (argc != 4)
        return 2;
    cw_platform::IgnoreBrokenPipeSignal();
    ModelDownloadJob job;
    job.url = argv[1];
    job.destinationPath = argv[2];
    const std::string progressFile = argv[3];
    const ModelDownloadResult result = RunModelDownload(job, [&](int64_t received, int64_t, int) {
        std::ofstream(progressFile, std::ios::app) << received << "\n";
        return true;
    });
    if (result.end != ModelDownloadResult::End::Saved)
        std::cerr << result.message << "\n";
    return result.end == ModelDownloadResult::End::Saved ? 0 : 1;
}
