#include "conversation/chat_history.h"

namespace {

constexpr uint64_t kMinCalibrationBytes = 32768;

} // namespace

bool ContextCalibration::Update(const std::string& requestModel, uint64_t requestBytes, int64_t promptTokens,
                                bool elided) {
    if (requestModel.empty() || promptTokens <= 0 || requestBytes < kMinCalibrationBytes) return false;
    const double ratio = static_cast<double>(requestBytes) / static_cast<double>(promptTokens);
    if (ratio < 0.5 || ratio > 8.0) return false;
    lastObservedRatio = ratio;
    double candidate = ratio * 0.9;
    if (candidate < 1.0) candidate = 1.0;
    if (candidate > 6.0) candidate = 6.0;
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
