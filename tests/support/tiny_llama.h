// A tiny llama-architecture GGUF model that a real llama-server loads and runs: byte-level
// tokens (with byte-pair merges learnt from a corpus, when one is given), a ChatML chat template that offers tools in <tool_call> tags, and weights made so
// that, whatever it is asked, the model answers kTinyLlamaReply and stops (sampled or
// greedy), and under a tool-call grammar closes every object as early as it may. The layers
// are random but small, so the reply is fixed while prefill costs what a model of the shape
// costs (the benchmark uses a larger shape).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace cw_test {

struct TinyLlamaShape {
    int embedding = 64; // at least 32; a multiple of 32 per head
    int layers = 2;
    int heads = 2;
    int feedForward = 128;
    int contextLength = 8192;
    int nextnLayers = 0;      // the last layers announced as such, without tensors
    std::string chatTemplate; // empty: TinyLlamaChatTemplate()
    std::vector<std::pair<std::string, uint32_t>> extraMetadata;
    // Byte-pair merges are learnt from this text (every pair seen at least twice, up to
    // maxMerges), so that text costs about a quarter of its bytes in tokens, as with a real
    // tokenizer; empty: one token per byte.
    std::string mergeCorpus;
    int maxMerges = 4000;
    uint32_t seed = 7;
};

extern const char* const kTinyLlamaReply;

// Writes the model; false with the reason when the file cannot be written.
bool WriteTinyLlama(const std::string& path, const TinyLlamaShape& shape, std::string& error);

// The chat template stored in the model.
const std::string& TinyLlamaChatTemplate();

} // namespace cw_test
