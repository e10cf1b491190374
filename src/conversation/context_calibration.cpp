/*
 * Learns how many request bytes one prompt token stands for, so that the context budget can be
 * worked out in bytes. ContextCalibration::Update takes one observation and decides whether the
 * stored ratio moves. ParseCalibrationTsv replays logged rows through Update in file order, and
 * LoadContextCalibration feeds it the header and the last part of the conversation's log. Order
 * matters in a replay, since the effect of each row depends on the ratio left by the rows before
 * it.
 */
#include "conversation/context_calibration.h"

#include "app/text_utils.h"
#include "conversation/conversation_ids.h"
#include "platform/fs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace {

constexpr uint64_t kMinCalibrationBytes = 32768;
constexpr uint64_t kCalibrationTailBytes = 65536;

} // namespace

bool ContextCalibration::Update(const std::string& requestModel, uint64_t requestBytes, int64_t promptTokens,
                                bool elided) {
    // Refused observations leave everything as it was, lastObservedRatio included. Past these
    // checks that field is set even when the result is false.
    if (requestModel.empty() || promptTokens <= 0 || requestBytes < kMinCalibrationBytes) return false;
    const double ratio = static_cast<double>(requestBytes) / static_cast<double>(promptTokens);
    if (ratio < 0.5 || ratio > 8.0) return false;
    lastObservedRatio = ratio;
    // A lower ratio makes a smaller byte budget, so a tenth is taken off as margin. For example
    // 120000 bytes over 30000 tokens give 4.0 and a candidate of 3.6.
    double candidate = ratio * 0.9;
    if (candidate < 1.0) candidate = 1.0;
    if (candidate > 6.0) candidate = 6.0;
    // With 3.6 stored, a candidate below 3.42 replaces it and one above 3.96 raises it. Anything
    // between is treated as noise. Another model skips this and takes its first candidate as it
    // is.
    if (requestModel == model && bytesPerToken > 0.0) {
        // Fall fast, rise slowly, and never rise on a request whose tool traffic was shortened.
        if (candidate < bytesPerToken * 0.95) {
            bytesPerToken = candidate;
            return true;
        }
        if (elided) return false;
        if (candidate > bytesPerToken * 1.1) {
            bytesPerToken = candidate;
            return true;
        }
        return false;
    }
    model = requestModel;
    bytesPerToken = candidate;
    return true;
}

std::vector<std::string> SplitTsvLine(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        while (!field.empty() && (field.back() == '\r' || field.back() == ' ')) field.pop_back();
        // Empty fields are kept so that column positions hold: three tabs give four fields, and an
        // empty line gives one empty field.
        fields.push_back(std::move(field));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

namespace {

// Accepts a field only if all of it is a decimal number in range, and writes only the output that
// isSigned selects. Empty text, a leading space, "12x" and overflow fail.
bool ParseWhole(const std::string& field, bool isSigned, int64_t& signedOut, uint64_t& unsignedOut) {
    if (field.empty()) return false;
    errno = 0;
    char* end = nullptr;
    if (isSigned) {
        signedOut = std::strtoll(field.c_str(), &end, 10);
    } else {
        // strtoull would accept a minus sign and wrap the value to a huge one.
        if (field[0] == '-') return false;
        unsignedOut = std::strtoull(field.c_str(), &end, 10);
    }
    return errno == 0 && end == field.c_str() + field.size() && !std::isspace(static_cast<unsigned char>(field[0]));
}

struct CalibrationRow {
    std::string model;
    uint64_t bytes = 0;
    int64_t tokens = 0;
    bool elided = false;
};

} // namespace

int ParseCalibrationTsv(ContextCalibration& calibration, const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t lf = text.find('\n', start);
        lines.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
        if (lf == std::string::npos) break;
        start = lf + 1;
    }
    // The loop above adds a line before it can stop, so lines[0] exists even for empty text.
    const std::vector<std::string> header = SplitTsvLine(lines[0]);
    long modelCol = -1, bytesCol = -1, tokensCol = -1, elidedCol = -1;
    for (size_t i = 0; i < header.size(); ++i) {
        if (header[i] == "model") modelCol = static_cast<long>(i);
        if (header[i] == "req_bytes") bytesCol = static_cast<long>(i);
        if (header[i] == "prompt_tokens") tokensCol = static_cast<long>(i);
        if (header[i] == "elided") elidedCol = static_cast<long>(i);
    }
    if (modelCol < 0 || bytesCol < 0 || tokensCol < 0) return 0;
    const size_t needed = static_cast<size_t>(std::max({modelCol, bytesCol, tokensCol, elidedCol}));
    std::vector<CalibrationRow> rows;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::vector<std::string> fields = SplitTsvLine(lines[i]);
        // Skips rows without all the known columns, such as a last line cut short.
        if (fields.size() <= needed) continue;
        CalibrationRow row;
        int64_t unusedSigned = 0;
        uint64_t unusedUnsigned = 0;
        if (!ParseWhole(fields[bytesCol], false, unusedSigned, row.bytes)) continue;
        if (!ParseWhole(fields[tokensCol], true, row.tokens, unusedUnsigned)) continue;
        row.elided = elidedCol >= 0 && !fields[elidedCol].empty() && fields[elidedCol] != "0";
        row.model = fields[modelCol];
        if (row.model.empty() || row.tokens < 1) continue;
        rows.push_back(std::move(row));
    }
    if (rows.empty()) return 0;
    const std::string model = rows.back().model;
    std::vector<const CalibrationRow*> same;
    for (const CalibrationRow& row : rows) {
        if (row.model == model) same.push_back(&row);
    }
    // With 100 rows of the model the first 36 are passed over. The count returned is of rows
    // handed to Update, whether or not they moved the ratio.
    const size_t first = same.size() > 64 ? same.size() - 64 : 0;
    int fed = 0;
    for (size_t i = first; i < same.size(); ++i, ++fed) {
        calibration.Update(model, same[i]->bytes, same[i]->tokens, same[i]->elided);
    }
    return fed;
}

void ChatHistory::LoadContextCalibration() {
    try {
        if (m_filePath.empty()) return;
        const std::string folder = ResolveConversationFolder(m_filePath);
        if (folder.empty()) return;
        // The folder is the model's workspace too: only a regular file is read, never waited on.
        uint64_t size = 0, device = 0, inode = 0;
        int error = 0;
        const int fd = cw_platform::OpenRegularFileForReading(JoinPath(folder, "ctx_calibration.tsv"), size,
                                                              device, inode, error);
        if (fd < 0) return;
        const auto read = [fd](uint64_t offset, uint64_t length) {
            std::string bytes(static_cast<size_t>(length), '\0');
            int readError = 0;
            const long long got = cw_platform::ReadAt(fd, bytes.data(), bytes.size(), offset, readError);
            bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
            return bytes;
        };
        std::string header = read(0, std::min<uint64_t>(size, kCalibrationTailBytes));
        const size_t headerEnd = header.find('\n');
        const uint64_t afterHeader = headerEnd == std::string::npos ? header.size() : headerEnd + 1;
        if (headerEnd != std::string::npos) header.resize(headerEnd);
        const uint64_t tailStart = size > kCalibrationTailBytes ? size - kCalibrationTailBytes : 0;
        // For a file of 200000 bytes with a short header, reading starts at 134464 and takes the
        // last 65536 bytes. In a small file it starts right after the header, so no row is read
        // twice.
        const uint64_t startAt = std::max<uint64_t>(afterHeader, tailStart);
        std::string rest = startAt < size ? read(startAt, size - startAt) : std::string();
        cw_platform::CloseDescriptor(fd);
        if (startAt > afterHeader) {
            // The tail begins in the middle of a row.
            const size_t lf = rest.find('\n');
            rest = lf == std::string::npos ? std::string() : rest.substr(lf + 1);
        }
        // Replayed into a fresh object, so a log without usable rows leaves the current
        // calibration alone.
        ContextCalibration replayed;
        if (ParseCalibrationTsv(replayed, header + "\n" + rest) > 0) m_calibration = replayed;
    } catch (...) {
    }
}
