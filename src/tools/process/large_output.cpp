#include "tools/process/large_output.h"

#include "app/app_folders.h"
#include "app/text_utils.h"
#include "platform/fs.h"
#include "tools/files/lane_folder.h"
#include "tools/process/workspace_paths.h"

#include <cerrno>

namespace {

const size_t kStemMax = 48;
const int kMaxNames = 1000;
const char kCapNote[] = "\n[Coralwing output capture cap reached; additional output was discarded.]\n";

} // namespace

size_t CountTextLines(const std::string& text) {
    if (text.empty())
        return 0;
    size_t count = 0;
    for (char c : text)
        if (c == '\n')
            ++count;
    return text.back() == '\n' ? count : count + 1;
}

std::vector<std::string> SplitTextLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        const bool last = end == std::string::npos;
        if (last)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = last ? text.size() : end + 1;
    }
    return lines;
}

bool IsLargeOutput(const std::string& text) {
    return text.size() > kLargeOutputBytes || CountTextLines(text) > kLargeOutputLines;
}

std::string MakeOutputFileStem(const std::string& text, const std::string& fallback) {
    std::string stem;
    for (char ch : text) {
        if (stem.size() >= kStemMax)
            break;
        const unsigned char c = static_cast<unsigned char>(ch);
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
            stem += ch;
        } else if (c >= 'A' && c <= 'Z') {
            stem += static_cast<char>(c - 'A' + 'a');
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '/' ||
                   c == ':' || c == '\\' || c == '|') {
            if (!stem.empty() && stem.back() != '_')
                stem += '_';
        }
    }
    while (!stem.empty() && (stem.back() == '_' || stem.back() == '.'))
        stem.pop_back();
    return stem.empty() ? fallback : stem;
}

std::string UniqueOutputFileName(const std::string& base, const std::string& extension, int n) {
    const std::string stem = MakeOutputFileStem(base, "tool_output");
    return n == 1 ? stem + extension : stem + "_" + std::to_string(n) + extension;
}

std::string MakeUniqueOutputPath(const std::string& folder, const std::string& base,
                                 const std::string& extension, std::string& fileNameOut) {
    for (int n = 1; n <= kMaxNames; ++n) {
        const std::string name = UniqueOutputFileName(base, extension, n);
        const std::string path = JoinPath(folder, name);
        if (!cw_platform::PathExists(path)) {
            fileNameOut = name;
            return path;
        }
    }
    fileNameOut.clear();
    return {};
}

std::string WriteUniqueOutputFile(const std::string& folder, const std::string& base,
                                  const std::string& extension, const std::string& bytes,
                                  std::string& fileNameOut) {
    fileNameOut.clear();
    // Beside the chat's workspace, where the model can plant links: the folder is held as a
    // descriptor reached without following one (a linked folder is refused), and each name is
    // taken only while it is free.
    int error = 0;
    const HeldDescriptor held(OpenLaneFolder(folder, error));
    for (int n = 1; held.fd >= 0 && n <= kMaxNames; ++n) {
        const std::string name = UniqueOutputFileName(base, extension, n);
        if (WriteFileInFolder(held.fd, name, bytes, false, error)) {
            fileNameOut = name;
            return JoinPath(folder, name);
        }
        if (error != EEXIST)
            return {};
    }
    return {};
}

std::string BuildLargeOutputPreview(const std::string& text, const std::string& savedPath, bool capped) {
    const std::vector<std::string> lines = SplitTextLines(text);
    const size_t count = lines.size();
    std::string out = "Large output saved to " + savedPath + ".\nShowing preview";
    if (count > 0)
        out += " of " + std::to_string(count) + " captured line" + (count == 1 ? "" : "s");
    out += ".";
    if (capped)
        out += " Output hit the capture cap; the saved file contains the captured portion.";
    out += "\n\n";
    if (count > 110) {
        for (size_t i = 0; i < 80; ++i)
            out += lines[i] + "\n";
        out += "\n[... " + std::to_string(count - 110) + " lines omitted; open " + savedPath +
               " for full captured output ...]\n\n";
        for (size_t i = count - 30; i < count; ++i)
            out += lines[i] + "\n";
    } else {
        for (const std::string& line : lines)
            out += line + "\n";
    }
    return out;
}

void CaptureLargeStreamOutput(std::vector<PresentedFile>& artifacts, std::string& text,
                              const std::string& workingDir, const std::string& stem,
                              const std::string& streamName, bool capped) {
    if (!IsLargeOutput(text))
        return;
    const std::string folder = SharedSubfolder(workingDir, "ToolOutputs");
    if (folder.empty())
        return;
    std::string content = text;
    if (capped) {
        if (!content.empty() && content.back() != '\n')
            content += "\n";
        content += kCapNote;
    }
    std::string fileName;
    const std::string path =
        WriteUniqueOutputFile(folder, stem + "_" + streamName, ".txt", content, fileName);
    if (path.empty())
        return;
    PresentedFile card;
    card.name = fileName;
    card.language = "text";
    card.path = path;
    uint64_t size = 0;
    card.sizeBytes = cw_platform::FileSize(path, size) ? size : 0;
    card.lineCount = static_cast<int32_t>(CountTextLines(content));
    artifacts.push_back(std::move(card));
    text = BuildLargeOutputPreview(text, path, capped);
}
