// The in-memory conversation of one window: messages, saved metadata, session state and
// the request builder's bookkeeping. GUI thread only; no locks. Other threads work on a
// ConversationSnapshot, never on a ChatHistory.
#pragma once

#include "conversation/attachment_info.h"
#include "conversation/reasoning_types.h"

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/SharedPtr.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// One message: a JSON object without insertion order (keys come out sorted).
using ChatMessage = Poco::SharedPtr<Poco::JSON::Object>;
// (path, MIME type) of an image a tool produced.
using ImageList = std::vector<std::pair<std::string, std::string>>;

// Learned bytes of request body per prompt token of one conversation.
struct ContextCalibration {
    std::string model;
    double bytesPerToken = 0.0;
    double lastObservedRatio = 0.0;

    // Feeds one observation; true when model or bytesPerToken changed.
    bool Update(const std::string& model, uint64_t requestBytes, int64_t promptTokens, bool elided);
};

// Makeup of the last request body.
struct RequestStats {
    uint64_t requestBytes = 0;
    uint64_t systemBytes = 0;
    uint64_t toolsBytes = 0;
    uint64_t userBytes = 0;
    uint64_t assistantBytes = 0;
    uint64_t toolResultBytes = 0;
    uint64_t imageBytes = 0;
    uint64_t reasoningReplayBytes = 0;
    int32_t imageCount = 0;
    int32_t messageCount = 0;
    int32_t resultsElided = 0;
    uint32_t prefixHash = 0;
    bool cacheControl = false;
};

struct RequestMessage;
struct ConversationSnapshot;

// What one chat request is for: tool calls in the native fields (else as text in the
// messages), an agent turn, an image-making model.
struct ChatRequestKind {
    bool nativeTools = false;
    bool agentMode = false;
    bool imageOutput = false;
};

// A value no earlier call in this process returned. Any thread.
uint64_t NewContentGeneration();

class ChatHistory {
public:
    ChatHistory();
    ~ChatHistory();
    ChatHistory(const ChatHistory&) = delete;
    ChatHistory& operator=(const ChatHistory&) = delete;

    // Empties the conversation for reuse; keeps the request builder's bookkeeping and the
    // request note. Afterwards clean with revision 0.
    void Clear();
    void MarkDirty(bool contentChanged);
    // The attached project: attached exactly when id and root are both set. Changing it marks
    // the conversation dirty without touching its updated_at; the same values change nothing.
    bool IsProjectAttached() const { return !m_projectId.empty() && !m_projectRoot.empty(); }
    void SetProject(const std::string& id, const std::string& name, const std::string& root);
    void ClearProject();

    void AddUserMessage(const std::string& content, const std::string& target,
                        const std::vector<AttachmentInfo>& attachments);
    void AddAssistantMessage(const std::string& content, const std::string& model);
    void AddToolResult(const std::string& toolCallId, const std::string& text, const ImageList& images);
    void AppendToolImages(const ImageList& images);

    // Complete the trailing assistant message; no effect on another role.
    void SetLastAssistantToolCalls(const std::string& toolCallsJson);
    void SetLastAssistantResponsesOutput(const std::string& outputJson);
    void SetLastAssistantImages(const std::vector<std::string>& paths);

    // Streaming: deltas gather in m_streamBuffer and move into the message's content once
    // per 4 KiB and at flushes, so the reply is held once and each byte is copied once.
    void AppendAssistantDelta(const std::string& delta);
    // Streaming, for a reply the conversation keeps as it is taken (nobody else holds a
    // copy): the text is moved in, the first piece as it is, a later one joined to the larger
    // of the two buffers, so no piece is held twice.
    void TakeAssistantDelta(std::string&& delta);
    // The trailing assistant message's content as it stands (without m_streamBuffer), null
    // for another role; valid until the conversation changes.
    const std::string* LastAssistantContent() const;
    // Room for this many more bytes of the streaming reply, known to be on their way: grown
    // as they come, its last growth would hold the reply twice at the end of a long one.
    void ReserveAssistantContent(size_t more);
    void FlushAssistantDelta();
    // The final text of the trailing assistant message; the moving form takes the text over
    // (it is left empty).
    void SetLastAssistantContent(const std::string& text);
    void SetLastAssistantContent(std::string&& text);
    void DropTrailingAssistantMessage();
    bool IsTrailingAssistantEmpty() const;

    bool LastMessageHasRole(const std::string& role) const;
    std::string LastAssistantText() const;
    std::string GetConversationKey() const { return m_filePath; }
    uint64_t EstimatePromptBytes() const;

    bool GrantFolderAccess(const std::string& folder);
    // Whether the user trusted this conversation's tools (never python_install_package).
    bool IsToolTrustedForChat(const std::string& toolName) const;

    // The body of one streaming chat request (compact JSON), fitted into contextTokens
    // (below 1: no budget). Records what the request is made of in the m_lastRequest* fields.
    std::string BuildChatRequestJson(const std::string& model, const std::string& systemPrompt,
                                     int contextTokens, const std::string& toolsJson, ChatRequestKind kind);
    // One request built on another thread. The copy holds what the builder reads, the
    // messages themselves shared rather than copied, and takes the builder's memos along; the
    // conversation takes back what the build recorded with AdoptRequestBuild. A message the
    // copy shares is copied before the conversation changes it. The cache id the request may
    // name is fixed here, as a build here would have fixed it.
    std::unique_ptr<ChatHistory> CopyForRequestBuild(const std::string& model);
    void AdoptRequestBuild(ChatHistory& built);
    // Folder whose Vars subfolder receives the full texts of shortened tool traffic.
    void SetElisionFolder(const std::string& folder);
    // Shortens old tool traffic in records until the body fits; true when a record changed.
    bool ApplyContextBudget(std::vector<RequestMessage>& records, const std::string& body, const std::string& model,
                            int contextTokens, bool nativeTools);
    // Rebuilds m_calibration from the conversation's ctx_calibration.tsv.
    void LoadContextCalibration();

    // Conversation file (conversation_file.cpp). The snapshot shares the messages (see
    // SnapshotMessage::shared): its cost does not grow with the length of their texts.
    bool BuildSaveSnapshot(const std::string& path, const std::vector<std::string>& models,
                           ConversationSnapshot& out, bool refreshUpdatedAt);
    // warning: set when the file was written but its folder could not be synced; error: the
    // errno value of a failed write.
    bool SaveToFile(const std::string& path, const std::vector<std::string>& models, bool refreshUpdatedAt,
                    std::string* warning = nullptr, int* error = nullptr);
    bool SaveToPath(const std::string& path, const std::string& model);
    bool LoadFromFile(const std::string& path, std::vector<std::string>& models);

    // Titles (conversation_title.cpp).
    std::string GetTitle() const;
    std::string DeriveTitle() const;
    bool IsDefaultTitle(const std::string& title) const;
    std::string FirstUserAttachmentTitle() const;

    std::vector<ChatMessage> m_messages;
    int32_t m_resultsElidedThisBuild = 0;
    int32_t m_argsElidedThisBuild = 0;
    int32_t m_argsElidedKept = 0;
    int32_t m_resultsElidedKept = 0;
    std::string m_elisionFolder;
    std::unordered_map<uint64_t, std::string> m_elidedTextPaths;
    uint64_t m_lastRequestBytes = 0;
    std::string m_lastRequestModel;
    ContextCalibration m_calibration;
    RequestStats m_lastRequestStats;
    bool m_lastRequestHadImages = false;
    std::string m_filePath;
    std::string m_title;
    std::string m_createdAt;
    std::string m_updatedAt;
    bool m_dirty = false;
    bool m_contentTouched = false;
    uint64_t m_revision = 0;
    // Names the content as it stands: a new value, never used before in this process, at
    // every change, load and Clear (the revision starts again at 0 after those).
    uint64_t m_generation = NewContentGeneration();
    std::string m_toolCwd;
    // In memory only. A tool_cwd read from a file is not trusted until ToolCwd has checked it
    // against the conversation's own work folders; one the user chose with /cd while the
    // program runs counts as granted.
    bool m_toolCwdUnchecked = false;
    bool m_toolCwdChosen = false;
    int32_t m_toolTimeoutMs = 0;
    int32_t m_think = kThinkUnset;
    int32_t m_reasoningDialect = kReasoningOpenRouter;
    bool m_responsesMode = false;
    std::string m_requestNote;
    std::string m_projectId;
    std::string m_projectName;
    std::string m_projectRoot;
    bool m_pinned = false;
    bool m_archived = false;
    std::string m_modelSelection;
    bool m_trustAllTools = false;
    std::vector<std::string> m_grantedFolders;
    std::string m_streamBuffer; // streamed text not yet in the message's content
    size_t m_unflushedBytes = 0;

private:
    void StoreFinalContent(const std::string& text, std::string* takeOver);

    // Texts are long and every build over budget looks at all old tool traffic again: the
    // content hash of a text and the shortened form of a call list are remembered (keys
    // are the full texts, so a hit is always exact).
    struct SampledTextHash {
        size_t operator()(const std::string& text) const;
    };
    uint64_t ContentHash(const std::string& text);
    std::unordered_map<std::string, uint64_t, SampledTextHash> m_contentHashMemo;
    size_t m_contentHashMemoBytes = 0;
    std::unordered_map<std::string, Poco::JSON::Array::Ptr> m_elidedCallsMemo;
    size_t m_largestRenderBytes = 0; // reserved up front so a multi-megabyte body never regrows
    std::string m_firstRender;       // kept: over budget the first rendering is only measured

    // Renders the body of records into text (replacing its contents, keeping its buffer).
    void BuildRequestObject(std::string& text, const std::vector<RequestMessage>& records, const std::string& model,
                            const Poco::JSON::Array::Ptr& tools, bool nativeTools, bool agentMode, bool imageOutput,
                            bool anthropicCache, const std::string& conversationFolder);
    std::string ConversationCacheId();
    std::string SpoolCached(const std::string& text, size_t minimumBytes);
    ChatMessage LastMessage() const;
    // The trailing message, to change in place (there must be one).
    Poco::JSON::Object& OwnedLastMessage();
    bool LastIsAssistant() const;
};

ChatMessage MakeChatMessage(const std::string& role, const std::string& content, const std::string& model);
// One {"path", "mime_type"} object per pair with a non-empty path; "image/png" for an empty type.
Poco::JSON::Array::Ptr BuildImageEntries(const ImageList& images);
std::string MessageModel(const ChatMessage& message);
std::string MessageTarget(const ChatMessage& message);
// The "kind" text stored for an attachment kind.
std::string AttachmentKindName(int32_t kind);
