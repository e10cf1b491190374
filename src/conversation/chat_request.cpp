/*
 * Turns a conversation into the JSON body of one streaming chat request and records what that body
 * was made of. A build flattens the messages into records, renders them once, lets the context
 * budget and the tool-call repair edit the records, and renders again only if an edit happened.
 * Both renderings share one routine, which picks the keys for reasoning, caching and sampling from
 * the model name and the conversation's settings. For a build on another thread, the memos and
 * buffers are moved into a copy, and handed back with the results.
 */
#include "conversation/chat_request.h"

#include "app/json_helpers.h"
#include "app/stable_hash.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/context_budget.h"
#include "conversation/conversation_ids.h"
#include "conversation/request_messages.h"
#include "transport/transport_text.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/JSON/Parser.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <utility>

namespace {

// Returns null for empty text, malformed JSON and JSON that is not an array; the body then has no
// tools key. An empty array is not null, so it is sent as it stands.
Poco::JSON::Array::Ptr ParseToolsList(const std::string& toolsJson) {
    if (toolsJson.empty()) return nullptr;
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var value = parser.parse(toolsJson);
        if (value.type() == typeid(Poco::JSON::Array::Ptr)) return value.extract<Poco::JSON::Array::Ptr>();
    } catch (...) {
    }
    return nullptr;
}

// Writes the reasoning key of think level `think` in the endpoint's dialect.
void ApplyReasoning(Poco::JSON::Object& body, const std::string& model, int32_t think, int32_t dialect) {
    // The level indexes the kEffort tables directly, so this range check guards the array access
    // as well as leaving the key out. The tables' order must follow the numeric values of the
    // kThink constants.
    if (think < kThinkOn || think > kThinkHigh) return;
    int32_t form = dialect;
    // A .gguf model takes the template form whatever dialect the conversation is set to.
    if (IsGgufModel(model)) form = kReasoningTemplate;
    if (form == kReasoningTemplate) {
        Poco::JSON::Object::Ptr kwargs = new Poco::JSON::Object();
        kwargs->set("enable_thinking", think != kThinkOff);
        body.set("chat_template_kwargs", kwargs);
    } else if (form == kReasoningOpenAi) {
        // This dialect takes a single effort word, so plain "on" becomes "medium" and "off"
        // becomes "none".
        static const char* const kEffort[] = {"", "medium", "none", "low", "medium", "high"};
        body.set("reasoning_effort", AdjustReasoningEffortForModel(model, kEffort[think]));
    } else {
        Poco::JSON::Object::Ptr reasoning = new Poco::JSON::Object();
        if (think == kThinkOn || think == kThinkOff) {
            reasoning->set("enabled", think == kThinkOn);
        } else {
            // On and off were handled by the branch above, so the leading empty entries only keep
            // the indexes aligned.
            static const char* const kEffort[] = {"", "", "", "low", "medium", "high"};
            reasoning->set("effort", std::string(kEffort[think]));
        }
        body.set("reasoning", reasoning);
    }
}

// Adds up the JSON length of the items of type "reasoning"; other items and entries that are not
// objects count as nothing.
uint64_t ReasoningReplayBytes(const Poco::JSON::Array::Ptr& items) {
    if (items.isNull()) return 0;
    uint64_t total = 0;
    for (size_t i = 0; i < items->size(); ++i) {
        Poco::JSON::Object::Ptr item = items->getObject(static_cast<unsigned>(i));
        if (!item.isNull() && cw_json::MemberIs(item, "type", "reasoning")) total += JsonTextLength(item);
    }
    return total;
}

} // namespace

// Goes by the file ending in any letter case, so "model.GGUF" counts. The answer decides the
// reasoning form, rules out the prompt cache and turns on the sampling defaults.
bool IsGgufModel(const std::string& model) { return EndsWithAsciiNoCase(model, ".gguf"); }

// One leading '~' is ignored and case does not matter: "~Anthropic/x" becomes "Anthropic/x", 11
// characters, and matches.
bool UsesAnthropicPromptCache(const std::string& model, bool responsesMode, int32_t dialect) {
    if (responsesMode || dialect != kReasoningOpenRouter || IsGgufModel(model)) return false;
    std::string id = model;
    if (!id.empty() && id[0] == '~') id.erase(0, 1);
    // "anthropic/" alone has 10 characters, so at least one character of a model name must follow
    // the slash.
    if (id.size() < 11) return false;
    return StartsWithAsciiNoCase(id, "anthropic/");
}

Poco::JSON::Object::Ptr MakeEphemeralCacheControl() {
    Poco::JSON::Object::Ptr cache = new Poco::JSON::Object();
    cache->set("type", "ephemeral");
    cache->set("ttl", "1h");
    return cache;
}

// Other models get none of these keys, which leaves sampling to the server. Agent turns use the
// lower temperature, 0.4 instead of 0.6.
void ApplyLocalSamplingDefaults(Poco::JSON::Object& body, const std::string& model, bool agentMode) {
    if (!IsGgufModel(model)) return;
    body.set("temperature", agentMode ? 0.4 : 0.6);
    body.set("top_p", 0.95);
    body.set("top_k", 40);
    body.set("min_p", 0.05);
}

// The id is a hash of m_createdAt, so it stays the same from request to request as long as that
// text does. An empty creation time is filled in first, or the id would have nothing of its own to
// rest on.
std::string ChatHistory::ConversationCacheId() {
    if (m_createdAt.empty()) {
        m_createdAt = Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::ISO8601_FORMAT);
    }
    char id[32];
    std::snprintf(id, sizeof id, "cw-%016" PRIx64, StableHash64(m_createdAt));
    return id;
}

// Leaves the records alone, so it can run again after they were edited. Each run overwrites
// m_lastRequestHadImages, so the flag describes the latest rendering.
void ChatHistory::BuildRequestObject(std::string& text, const std::vector<RequestMessage>& records,
                                     const std::string& model, const Poco::JSON::Array::Ptr& tools, bool nativeTools,
                                     bool agentMode, bool imageOutput, bool anthropicCache,
                                     const std::string& conversationFolder) {
    RequestImageAccess access;
    access.conversationFolder = conversationFolder;
    // With no conversation folder, only the granted folders become roots; an empty path is never
    // added as one.
    if (!conversationFolder.empty()) access.toolImageRoots.push_back(conversationFolder);
    access.toolImageRoots.insert(access.toolImageRoots.end(), m_grantedFolders.begin(), m_grantedFolders.end());

    Poco::JSON::Object::Ptr body = new Poco::JSON::Object();
    bool hadImages = false;
    body->set("messages", ConvertRequestMessages(records, nativeTools, anthropicCache, access, hadImages));
    m_lastRequestHadImages = hadImages;
    body->set("model", model);
    body->set("stream", true);
    Poco::JSON::Object::Ptr streamOptions = new Poco::JSON::Object();
    // Asks the server to report token usage in the stream, which a streaming reply otherwise
    // leaves out.
    streamOptions->set("include_usage", true);
    body->set("stream_options", streamOptions);
    if (!tools.isNull()) {
        body->set("tools", tools);
        body->set("parallel_tool_calls", true);
    }
    if (anthropicCache) {
        body->set("cache_control", MakeEphemeralCacheControl());
        body->set("session_id", ConversationCacheId());
    }
    // The Anthropic cache is ruled out in responses mode, so a body carries session_id or
    // prompt_cache_key, never both.
    if (m_responsesMode) body->set("prompt_cache_key", ConversationCacheId());
    // An image request leaves out the reasoning key even when a think level is set.
    if (imageOutput) {
        Poco::JSON::Array::Ptr modalities = new Poco::JSON::Array();
        modalities->add(std::string("image"));
        modalities->add(std::string("text"));
        body->set("modalities", modalities);
    } else if (m_think != kThinkUnset) {
        ApplyReasoning(*body, model, m_think, m_reasoningDialect);
    }
    ApplyLocalSamplingDefaults(*body, model, agentMode);
    text.clear();
    // Leaves an eighth plus 4 KiB of headroom over the largest body so far: after 800,000 bytes it
    // reserves 904,096, so a conversation that grows a little each turn still renders without
    // reallocating.
    text.reserve(m_largestRenderBytes + m_largestRenderBytes / 8 + 4096);
    cw_json::AppendCompactJson(text, body);
    // Every text of the body (the system prompt with its project, Skill and notes blocks,
    // file names, tool results, messages) may hold bytes from files on disk; a server answers
    // a body that is not UTF-8 with an error on every turn. Bytes outside strings are ASCII,
    // so the replacement never touches the JSON around them.
    if (!IsWellFormedUtf8(text)) text = SanitizeUtf8(text);
    m_largestRenderBytes = std::max(m_largestRenderBytes, text.size());
}

// The copy starts from defaults, so a field the builder begins to read must be added here too.
// Until AdoptRequestBuild runs, this object's memos are empty; a build here in the meantime would
// work but compute them afresh.
std::unique_ptr<ChatHistory> ChatHistory::CopyForRequestBuild(const std::string& model) {
    FlushAssistantDelta();
    // Called for its side effect: it fills an empty m_createdAt before the copy takes it.
    // Otherwise the copy would pick a time of its own, and the id could differ from the
    // conversation's later ones.
    if (m_responsesMode || UsesAnthropicPromptCache(model, m_responsesMode, m_reasoningDialect))
        ConversationCacheId();
    auto copy = std::make_unique<ChatHistory>();
    copy->m_messages = m_messages;
    copy->m_argsElidedKept = m_argsElidedKept;
    copy->m_resultsElidedKept = m_resultsElidedKept;
    copy->m_elisionFolder = m_elisionFolder;
    copy->m_elidedTextPaths = std::move(m_elidedTextPaths);
    copy->m_calibration = m_calibration;
    copy->m_filePath = m_filePath;
    copy->m_createdAt = m_createdAt;
    copy->m_think = m_think;
    copy->m_reasoningDialect = m_reasoningDialect;
    copy->m_responsesMode = m_responsesMode;
    copy->m_requestNote = m_requestNote;
    copy->m_grantedFolders = m_grantedFolders;
    copy->m_contentHashMemo = std::move(m_contentHashMemo);
    // The byte count must travel with its map; moving the map alone would leave a stale total
    // behind.
    copy->m_contentHashMemoBytes = std::exchange(m_contentHashMemoBytes, 0);
    copy->m_elidedCallsMemo = std::move(m_elidedCallsMemo);
    copy->m_largestRenderBytes = m_largestRenderBytes;
    copy->m_firstRender = std::move(m_firstRender);
    // A moved-from container is valid but its contents are unspecified, so clearing makes these
    // definitely empty.
    m_elidedTextPaths.clear();
    m_contentHashMemo.clear();
    m_elidedCallsMemo.clear();
    m_firstRender.clear();
    return copy;
}

// Moves the memos out of built, so adopt a build once. m_calibration is not taken back, so a
// change made to it here during the build stands.
void ChatHistory::AdoptRequestBuild(ChatHistory& built) {
    m_resultsElidedThisBuild = built.m_resultsElidedThisBuild;
    m_argsElidedThisBuild = built.m_argsElidedThisBuild;
    m_argsElidedKept = built.m_argsElidedKept;
    m_resultsElidedKept = built.m_resultsElidedKept;
    // A folder set while the build ran wins; its spooled texts are another folder's.
    if (built.m_elisionFolder == m_elisionFolder) {
        m_elidedTextPaths = std::move(built.m_elidedTextPaths);
        m_elidedCallsMemo = std::move(built.m_elidedCallsMemo);
    }
    m_lastRequestBytes = built.m_lastRequestBytes;
    m_lastRequestModel = built.m_lastRequestModel;
    m_lastRequestStats = built.m_lastRequestStats;
    m_lastRequestHadImages = built.m_lastRequestHadImages;
    // A creation time set here while the build ran is kept; the build's value only fills a gap.
    if (m_createdAt.empty()) m_createdAt = built.m_createdAt;
    m_contentHashMemo = std::move(built.m_contentHashMemo);
    m_contentHashMemoBytes = built.m_contentHashMemoBytes;
    // The larger value wins, so adopting a small build never lowers the reserve for the next
    // rendering.
    m_largestRenderBytes = std::max(m_largestRenderBytes, built.m_largestRenderBytes);
    m_firstRender = std::move(built.m_firstRender);
}

std::string ChatHistory::BuildChatRequestJson(const std::string& model, const std::string& systemPrompt,
                                              int contextTokens, const std::string& toolsJson,
                                              ChatRequestKind kind) {
    const bool nativeTools = kind.nativeTools;
    const bool agentMode = kind.agentMode;
    const bool imageOutput = kind.imageOutput;
    // Streamed text still in m_streamBuffer is not part of m_messages yet and would be missing
    // from the request.
    FlushAssistantDelta();
    // Reset here because the budget step is skipped when contextTokens is below 1, and the stats
    // would then repeat the previous build's count.
    m_resultsElidedThisBuild = 0;
    m_argsElidedThisBuild = 0;
    m_lastRequestHadImages = false;

    const Poco::JSON::Array::Ptr tools = ParseToolsList(toolsJson);
    std::vector<RequestMessage> records =
        BuildRequestMessageList(m_messages, systemPrompt, nativeTools, m_responsesMode, m_requestNote);
    const std::string folder = m_filePath.empty() ? std::string() : ResolveConversationFolder(m_filePath);
    const bool anthropicCache = UsesAnthropicPromptCache(model, m_responsesMode, m_reasoningDialect);

    // The budget step needs a real body to measure, so the first rendering is made before anything
    // is shortened.
    BuildRequestObject(m_firstRender, records, model, tools, nativeTools, agentMode, imageOutput, anthropicCache,
                       folder);
    bool changed = false;
    if (contextTokens >= 1) changed = ApplyContextBudget(records, m_firstRender, model, contextTokens, nativeTools);
    // Runs after the budget step so that it sees the records as they will be sent. It can only set
    // changed, never clear it, so an earlier shortening still causes the second rendering.
    if (nativeTools && RepairToolCallPairing(records)) changed = true;
    std::string body;
    if (changed) {
        BuildRequestObject(body, records, model, tools, nativeTools, agentMode, imageOutput, anthropicCache, folder);
    } else {
        // Copied rather than moved, so m_firstRender keeps its buffer for the next build.
        body = m_firstRender;
    }

    // Sizes are taken from the final records, after shortening and repair. Text is counted before
    // JSON escaping and without keys, so the parts need not add up to requestBytes.
    RequestStats stats;
    stats.requestBytes = body.size();
    stats.toolsBytes = tools.isNull() ? 0 : toolsJson.size();
    for (const RequestMessage& r : records) {
        if (r.role == "system") {
            stats.systemBytes += r.content.size();
        } else if (r.role == "assistant") {
            stats.assistantBytes += r.content.size();
            // Without native tools the calls travel as message text, so they are added separately
            // only in native mode.
            if (nativeTools && !r.toolCalls.isNull()) stats.assistantBytes += JsonTextLength(r.toolCalls);
            stats.reasoningReplayBytes += ReasoningReplayBytes(r.responsesOutput);
        } else if (r.isToolText || !r.toolCallId.empty()) {
            stats.toolResultBytes += r.content.size();
        } else {
            stats.userBytes += r.content.size();
        }
    }
    const auto [imageBytes, imageCount] = FindDataImageQuotes(body);
    stats.imageBytes = imageBytes;
    stats.imageCount = static_cast<int32_t>(imageCount);
    stats.messageCount = static_cast<int32_t>(records.size());
    stats.resultsElided = m_resultsElidedThisBuild;
    // The separator keeps the two parts apart: system text "ab" with tools "c" hashes differently
    // from "a" with "bc". The hash changes when the system text or tool list does, not when later
    // messages are added.
    std::string prefix = (!records.empty() && records[0].role == "system") ? records[0].content : std::string();
    prefix += '\x1F';
    if (!tools.isNull()) prefix += toolsJson;
    stats.prefixHash = static_cast<uint32_t>(StableHash64(prefix) & 0xFFFFFFFFu);
    stats.cacheControl = anthropicCache;

    m_lastRequestBytes = body.size();
    m_lastRequestModel = model;
    m_lastRequestStats = stats;
    return body;
}
