#include "support/tiny_llama.h"

#include "support/gguf_writer.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>
#include <vector>

namespace cw_test {

const char* const kTinyLlamaReply = "Coral wing.";

namespace {

// Token ids: 0-255 the bytes, then the special tokens.
constexpr int kEndOfText = 256;
constexpr int kImEnd = 258; // after <|im_start|>
constexpr int kToolCall = 259;
constexpr int kToolCallEnd = 260;
constexpr int kTools = 261;
constexpr int kVocab = 262;

// GGUF value and tensor types.
constexpr uint32_t kTypeI32 = 5;
constexpr uint32_t kTypeBool = 7;
constexpr uint32_t kTypeString = 8;
constexpr uint32_t kTypeArray = 9;
constexpr uint32_t kTensorF32 = 0;
constexpr size_t kAlignment = 32;

// Byte-level BPE spells every byte as one printable code point: printable Latin-1 bytes
// stand for themselves, the others take code points from 256 on, in byte order.
std::string ByteToken(int byte) {
    const bool self =
        (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174 && byte <= 255);
    uint32_t cp = uint32_t(byte);
    if (!self) {
        int n = 0;
        for (int b = 0; b < byte; ++b) {
            if (!((b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255)))
                ++n;
        }
        cp = 256 + uint32_t(n);
    }
    std::string out;
    if (cp < 0x80) {
        out += char(cp);
    } else {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    }
    return out;
}

std::string StringArray(const std::vector<std::string>& items) {
    std::string v = GgufWriter::Bytes(kTypeString) + GgufWriter::Bytes(uint64_t(items.size()));
    for (const auto& s : items)
        v += GgufWriter::String(s);
    return v;
}

std::string I32Array(const std::vector<int32_t>& items) {
    std::string v = GgufWriter::Bytes(kTypeI32) + GgufWriter::Bytes(uint64_t(items.size()));
    for (int32_t i : items)
        v += GgufWriter::Bytes(uint32_t(i));
    return v;
}

// Pieces as the server's "default" pre-tokenizer cuts them, near enough for learning merges:
// runs of punctuation, an optional space and a run of letters, up to three digits, blanks
// (a blank run leaves its last space to a word that follows). Merges never cross a piece.
std::vector<std::string> PreTokens(const std::string& text) {
    const auto letter = [](unsigned char c) { return std::isalpha(c) || c >= 0x80; };
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    const auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::vector<std::string> out;
    size_t i = 0;
    const size_t n = text.size();
    const auto at = [&](size_t k) { return (unsigned char)text[k]; };
    while (i < n) {
        size_t j = i;
        if (at(i) == ' ' && i + 1 < n && letter(at(i + 1))) {
            j = i + 1;
            while (j < n && letter(at(j))) ++j;
        } else if (letter(at(i))) {
            while (j < n && letter(at(j))) ++j;
        } else if (digit(at(i))) {
            while (j < n && j < i + 3 && digit(at(j))) ++j;
        } else if (blank(at(i))) {
            while (j < n && blank(at(j))) ++j;
            if (j < n && j - i > 1 && at(j - 1) == ' ' && letter(at(j))) --j;
        } else {
            while (j < n && !letter(at(j)) && !digit(at(j)) && !blank(at(j))) ++j;
        }
        out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Byte-pair merges learnt from the corpus, in rank order: each is the pair of byte strings
// whose concatenation becomes a token.
std::vector<std::pair<std::string, std::string>> LearnMerges(const std::string& corpus, int maxMerges) {
    std::map<std::string, int> counts;
    for (const std::string& piece : PreTokens(corpus))
        ++counts[piece];
    std::vector<std::string> symbols;
    for (int b = 0; b < 256; ++b)
        symbols.push_back(std::string(1, char(b)));
    struct Word {
        std::vector<uint32_t> symbols;
        int count;
    };
    std::vector<Word> words;
    for (const auto& [piece, count] : counts) {
        Word w{{}, count};
        for (unsigned char c : piece)
            w.symbols.push_back(c);
        words.push_back(std::move(w));
    }
    std::vector<std::pair<std::string, std::string>> merges;
    while (int(merges.size()) < maxMerges) {
        std::unordered_map<uint64_t, long> pairs;
        for (const Word& w : words) {
            for (size_t k = 0; k + 1 < w.symbols.size(); ++k)
                pairs[(uint64_t(w.symbols[k]) << 32) | w.symbols[k + 1]] += w.count;
        }
        uint64_t best = 0;
        long bestCount = 0;
        for (const auto& [pair, count] : pairs) {
            if (count > bestCount || (count == bestCount && pair < best)) {
                best = pair;
                bestCount = count;
            }
        }
        if (bestCount < 2)
            break;
        const uint32_t a = uint32_t(best >> 32), b = uint32_t(best & 0xffffffffu);
        const uint32_t merged = uint32_t(symbols.size());
        symbols.push_back(symbols[a] + symbols[b]);
        merges.push_back({symbols[a], symbols[b]});
        for (Word& w : words) {
            std::vector<uint32_t> next;
            next.reserve(w.symbols.size());
            for (size_t k = 0; k < w.symbols.size(); ++k) {
                if (k + 1 < w.symbols.size() && w.symbols[k] == a && w.symbols[k + 1] == b) {
                    next.push_back(merged);
                    ++k;
                } else {
                    next.push_back(w.symbols[k]);
                }
            }
            w.symbols = std::move(next);
        }
    }
    return merges;
}

std::string ByteTokens(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes)
        out += ByteToken(c);
    return out;
}

class Noise {
public:
    explicit Noise(uint32_t seed) : m_state(seed * 2654435761u + 1) {}
    // Uniform in [-scale, scale].
    float Next(float scale) {
        m_state ^= m_state << 13;
        m_state ^= m_state >> 17;
        m_state ^= m_state << 5;
        return scale * (float(m_state) / 2147483648.0f - 1.0f);
    }

private:
    uint32_t m_state;
};

struct Tensor {
    std::string name;
    std::vector<uint64_t> dims; // ne0 first
    std::vector<float> data;
};

Tensor Filled(const std::string& name, std::vector<uint64_t> dims, float value) {
    uint64_t n = 1;
    for (uint64_t d : dims)
        n *= d;
    return {name, std::move(dims), std::vector<float>(size_t(n), value)};
}

Tensor Random(const std::string& name, std::vector<uint64_t> dims, Noise& noise, float scale) {
    Tensor t = Filled(name, std::move(dims), 0.0f);
    for (float& f : t.data)
        f = noise.Next(scale);
    return t;
}

} // namespace

const std::string& TinyLlamaChatTemplate() {
    // ChatML; tools are announced in a system turn and called in <tool_call> tags.
    static const std::string text =
        "{%- if tools -%}\n"
        "{{- '<|im_start|>system\\n' -}}\n"
        "{%- if messages[0].role == 'system' -%}{{- messages[0].content + '\\n\\n' -}}{%- endif -%}\n"
        "{{- '# Tools\\n\\nYou may call functions. Their signatures are inside <tools></tools>:\\n<tools>' "
        "-}}\n"
        "{%- for tool in tools -%}{{- '\\n' + (tool | tojson) -}}{%- endfor -%}\n"
        "{{- '\\n</tools>\\n\\nTo call one, answer with a JSON object of its name and arguments inside "
        "<tool_call></tool_call> tags:\\n<tool_call>\\n{\"name\": <function-name>, \"arguments\": "
        "<args-json-object>}\\n</tool_call><|im_end|>\\n' -}}\n"
        "{%- elif messages[0].role == 'system' -%}\n"
        "{{- '<|im_start|>system\\n' + messages[0].content + '<|im_end|>\\n' -}}\n"
        "{%- endif -%}\n"
        "{%- for message in messages -%}\n"
        "{%- if message.role == 'system' and loop.first -%}\n"
        "{%- elif message.role == 'assistant' and message.tool_calls -%}\n"
        "{{- '<|im_start|>assistant' -}}\n"
        "{%- if message.content -%}{{- '\\n' + message.content -}}{%- endif -%}\n"
        "{%- for call in message.tool_calls -%}\n"
        "{%- set fn = call.function if call.function is defined else call -%}\n"
        "{{- '\\n<tool_call>\\n{\"name\": \"' + fn.name + '\", \"arguments\": ' -}}\n"
        "{%- if fn.arguments is string -%}{{- fn.arguments -}}{%- else -%}{{- fn.arguments | tojson -}}{%- "
        "endif -%}\n"
        "{{- '}\\n</tool_call>' -}}\n"
        "{%- endfor -%}\n"
        "{{- '<|im_end|>\\n' -}}\n"
        "{%- elif message.role == 'tool' -%}\n"
        "{{- '<|im_start|>user\\n<tool_response>\\n' + message.content + '\\n</tool_response><|im_end|>\\n' "
        "-}}\n"
        "{%- else -%}\n"
        "{{- '<|im_start|>' + message.role + '\\n' + message.content + '<|im_end|>\\n' -}}\n"
        "{%- endif -%}\n"
        "{%- endfor -%}\n"
        "{%- if add_generation_prompt -%}{{- '<|im_start|>assistant\\n' -}}{%- endif -%}\n";
    return text;
}

bool WriteTinyLlama(const std::string& path, const TinyLlamaShape& shape, std::string& error) {
    const uint64_t embd = uint64_t(shape.embedding);
    const uint64_t headDim = embd / uint64_t(shape.heads);
    const uint64_t ff = uint64_t(shape.feedForward);
    const std::vector<std::pair<std::string, std::string>> merges =
        shape.mergeCorpus.empty() ? std::vector<std::pair<std::string, std::string>>()
                                  : LearnMerges(shape.mergeCorpus, shape.maxMerges);
    // The merged tokens come after the special ones, in rank order.
    const uint64_t vocab = kVocab + merges.size();

    // The reply is a chain of states: the last token of the prompt ("\n" after the
    // assistant header) leads to the first letter, each letter to the next, the full stop to
    // the end of the turn. Every state has a dimension of its own in the embeddings; the
    // output rows read those dimensions, so each state's successor wins by a wide margin.
    struct Edge {
        int from, to;
        float weight;
    };
    std::vector<Edge> chain;
    const std::string reply = std::string("\n") + kTinyLlamaReply;
    for (size_t i = 0; i + 1 < reply.size(); ++i)
        chain.push_back({(unsigned char)reply[i], (unsigned char)reply[i + 1], 4.0f});
    chain.push_back({(unsigned char)reply.back(), kImEnd, 4.0f});
    // When the prompt offers tools (the <tools> token appears), one attention head carries
    // that into a flag dimension, and the flag makes the reply open with <tool_call>; the
    // server's tool-call grammar writes the call, and its end tag ends the turn. These two
    // edges outweigh the flag.
    chain.push_back({kToolCall, '\n', 12.0f});
    chain.push_back({kToolCallEnd, kImEnd, 12.0f});
    const uint64_t flagDim = chain.size() + 1;
    const uint64_t kNewlineDim = 1; // the dimension of the chain's first state, the line feed
    const uint64_t toolsDim = flagDim + 1;
    if (shape.heads < 2 || headDim * uint64_t(shape.heads) != embd || headDim % 32 != 0 ||
        embd < toolsDim + 8) {
        error = "unsupported model shape";
        return false;
    }

    Noise noise(shape.seed);
    std::vector<Tensor> tensors;
    // Dimension 0 is a constant that carries a small preference per token (what a grammar
    // picks when the chain's choice is not allowed): close strings, then objects, then the
    // call; blanks last.
    Tensor embed = Random("token_embd.weight", {embd, vocab}, noise, 0.02f);
    Tensor out = Random("output.weight", {embd, vocab}, noise, 0.01f);
    for (uint64_t t = 0; t < vocab; ++t) {
        float* e = &embed.data[t * embd];
        float* o = &out.data[t * embd];
        for (uint64_t d = 0; d <= toolsDim; ++d)
            e[d] = o[d] = 0.0f;
        e[0] = 1.0f;
        float base = noise.Next(0.05f);
        if (t == '"')
            base = 0.6f;
        if (t == '}')
            base = 0.5f;
        if (t == ']')
            base = 0.4f;
        if (t == kToolCallEnd)
            base = 0.3f;
        if (t == ' ' || t == '\n' || t == '\t' || t == '\r')
            base = -0.4f;
        o[0] = base;
    }
    for (size_t k = 0; k < chain.size(); ++k) {
        embed.data[uint64_t(chain[k].from) * embd + 1 + k] = 1.0f;
        out.data[uint64_t(chain[k].to) * embd + 1 + k] = chain[k].weight;
    }
    embed.data[uint64_t(kTools) * embd + toolsDim] = 1.0f;
    out.data[uint64_t(kToolCall) * embd + flagDim] = 8.0f;
    tensors.push_back(std::move(embed));
    tensors.push_back(Filled("output_norm.weight", {embd}, 1.0f));
    tensors.push_back(std::move(out));
    // Announced next-token-prediction blocks count among the layers but carry no tensors:
    // this architecture's loader expects none for them.
    for (int l = 0; l < shape.layers - shape.nextnLayers; ++l) {
        const std::string b = "blk." + std::to_string(l) + ".";
        Tensor q = Random(b + "attn_q.weight", {embd, embd}, noise, 0.02f);
        Tensor k = Random(b + "attn_k.weight", {embd, embd}, noise, 0.02f);
        Tensor v = Random(b + "attn_v.weight", {embd, embd}, noise, 0.02f);
        Tensor o = Random(b + "attn_output.weight", {embd, embd}, noise, 0.02f);
        if (l == 0) {
            // Head 1 of the first layer: the query of a line feed (the last token of the
            // prompt) looks for the <tools> token (its key sits in the head's last, least
            // rotated dimension, so position hardly matters) and copies its mark into the
            // flag dimension. Other tokens do not ask, so inside a call's JSON strings the
            // flag is gone and the grammar's strings close at once.
            for (uint64_t row = headDim; row < 2 * headDim; ++row) {
                for (uint64_t in = 0; in < embd; ++in)
                    q.data[row * embd + in] = k.data[row * embd + in] = v.data[row * embd + in] = 0.0f;
            }
            for (uint64_t row = 0; row < embd; ++row) {
                for (uint64_t in = headDim; in < 2 * headDim; ++in)
                    o.data[row * embd + in] = 0.0f;
            }
            q.data[(2 * headDim - 1) * embd + kNewlineDim] = 4.0f;
            k.data[(2 * headDim - 1) * embd + toolsDim] = 4.0f;
            v.data[headDim * embd + toolsDim] = 1.0f;
            o.data[flagDim * embd + headDim] = 0.18f;
        }
        tensors.push_back(Filled(b + "attn_norm.weight", {embd}, 1.0f));
        tensors.push_back(std::move(q));
        tensors.push_back(std::move(k));
        tensors.push_back(std::move(v));
        tensors.push_back(std::move(o));
        tensors.push_back(Filled(b + "ffn_norm.weight", {embd}, 1.0f));
        tensors.push_back(Random(b + "ffn_gate.weight", {embd, ff}, noise, 0.02f));
        tensors.push_back(Random(b + "ffn_up.weight", {embd, ff}, noise, 0.02f));
        tensors.push_back(Random(b + "ffn_down.weight", {ff, embd}, noise, 0.02f));
    }

    std::vector<std::string> tokens;
    std::vector<int32_t> types;
    for (int b = 0; b < 256; ++b) {
        tokens.push_back(ByteToken(b));
        types.push_back(1); // normal
    }
    for (const char* special : {"<|endoftext|>", "<|im_start|>", "<|im_end|>"}) {
        tokens.push_back(special);
        types.push_back(3); // control
    }
    for (const char* special : {"<tool_call>", "</tool_call>", "<tools>"}) {
        tokens.push_back(special);
        types.push_back(4); // user-defined: matched whole, shown as text
    }
    std::vector<std::string> mergeTexts;
    for (const auto& [a, b] : merges) {
        tokens.push_back(ByteTokens(a + b));
        types.push_back(1);
        mergeTexts.push_back(ByteTokens(a) + " " + ByteTokens(b));
    }

    GgufWriter w;
    w.Str("general.architecture", "llama")
        .Str("general.name", "tiny")
        .U32("general.file_type", 0)
        .U32("llama.context_length", uint32_t(shape.contextLength))
        .U32("llama.embedding_length", uint32_t(embd))
        .U32("llama.block_count", uint32_t(shape.layers))
        .U32("llama.feed_forward_length", uint32_t(ff))
        .U32("llama.attention.head_count", uint32_t(shape.heads))
        .U32("llama.attention.head_count_kv", uint32_t(shape.heads))
        .U32("llama.rope.dimension_count", uint32_t(headDim))
        .F32("llama.rope.freq_base", 1e12f) // slow rotation: the <tools> lookup ignores distance
        .F32("llama.attention.layer_norm_rms_epsilon", 1e-5f)
        .U32("llama.vocab_size", uint32_t(vocab))
        .Str("tokenizer.ggml.model", "gpt2")
        .Str("tokenizer.ggml.pre", "default")
        .Entry("tokenizer.ggml.tokens", kTypeArray, StringArray(tokens))
        .Entry("tokenizer.ggml.token_type", kTypeArray, I32Array(types))
        .Entry("tokenizer.ggml.merges", kTypeArray, StringArray(mergeTexts))
        .U32("tokenizer.ggml.bos_token_id", kEndOfText)
        .U32("tokenizer.ggml.eos_token_id", kImEnd)
        .U32("tokenizer.ggml.padding_token_id", kEndOfText)
        .Entry("tokenizer.ggml.add_bos_token", kTypeBool, std::string(1, '\0'))
        .Str("tokenizer.chat_template",
             shape.chatTemplate.empty() ? TinyLlamaChatTemplate() : shape.chatTemplate);
    if (shape.nextnLayers > 0)
        w.U32("llama.nextn_predict_layers", uint32_t(shape.nextnLayers));
    for (const auto& [key, value] : shape.extraMetadata)
        w.U32(key, value);

    // Tensor infos, then the data, each tensor at an aligned offset.
    std::string infos;
    uint64_t offset = 0;
    std::vector<uint64_t> offsets;
    for (const auto& t : tensors) {
        offsets.push_back(offset);
        infos += GgufWriter::String(t.name) + GgufWriter::Bytes(uint32_t(t.dims.size()));
        for (uint64_t d : t.dims)
            infos += GgufWriter::Bytes(d);
        infos += GgufWriter::Bytes(kTensorF32) + GgufWriter::Bytes(offset);
        offset += (t.data.size() * sizeof(float) + kAlignment - 1) / kAlignment * kAlignment;
    }
    w.TensorCount(tensors.size());
    std::string head = w.Trailer(infos).Build();
    head.resize((head.size() + kAlignment - 1) / kAlignment * kAlignment, '\0');

    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(head.data(), std::streamsize(head.size()));
    for (size_t i = 0; i < tensors.size(); ++i) {
        const auto& data = tensors[i].data;
        f.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size() * sizeof(float)));
        const uint64_t end = i + 1 < tensors.size() ? offsets[i + 1] : offset;
        const uint64_t written = offsets[i] + data.size() * sizeof(float);
        f.write(std::string(size_t(end - written), '\0').data(), std::streamsize(end - written));
    }
    f.close();
    if (!f) {
        error = "could not write " + path;
        return false;
    }
    return true;
}

} // namespace cw_test
