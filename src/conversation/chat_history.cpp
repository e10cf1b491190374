/*
 * Holds one chat as a list of JSON messages and edits it mostly at its end. A streamed reply
 * enters m_streamBuffer through AppendAssistantDelta and moves to the message's content in
 * batches, so until FlushAssistantDelta runs the whole text is the content plus the buffer. The
 * assistant message must be added before its first piece and stay last while bytes are pending,
 * because a flush writes to the last message only. Edits of that message go through
 * OwnedLastMessage, which copies it when someone else holds it too; MarkDirty then raises the
 * dirty flag, the revision and the generation.
 */
#include "conversation/chat_history.h"

#include "app/json_helpers.h"
#include "app/text_utils.h"
#include "conversation/conversation_ids.h"

#include <Poco/JSON/Parser.h>

#include <atomic>

namespace {

// Pending reply bytes move into the message once this many wait; a single piece of this size skips
// an empty buffer.
constexpr size_t kStreamCopyBytes = 4096;

// Null stands for bad JSON, another top-level type and an empty array alike, so the setters that
// use it leave the message untouched in all three cases.
Poco::JSON::Array::Ptr ParseNonEmptyArray(const std::string& text) {
    try {
        Poco::JSON::Parser parser;
        Poco::Dynamic::Var value = parser.parse(text);
        if (value.type() != typeid(Poco::JSON::Array::Ptr)) return nullptr;
        Poco::JSON::Array::Ptr array = value.extract<Poco::JSON::Array::Ptr>();
        if (array.isNull() || array->size() == 0) return nullptr;
        return array;
    } catch (...) {
        return nullptr;
    }
}

// The message's content string, to append to in place: a reply streams in many pieces, and
// copying the whole text into the message per piece would cost the square of its length.
std::string& ContentString(Poco::JSON::Object& message) {
    // The members are walked because get() returns a copy, while the caller needs a reference into
    // the message itself. That reference holds only until the content member is set again or the
    // message goes away.
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it->first != "content") continue;
        if (it->second.type() == typeid(std::string))
            return const_cast<std::string&>(it->second.extract<std::string>());
        // Content that is not a string, null included, is given up here and replaced by an empty
        // string below.
        break;
    }
    message.set("content", std::string());
    // The second call finds the string just set, so this goes one level deep.
    return ContentString(message);
}

// Only the one message is copied, never the chat; a streaming reply keeps its reserved room.
ChatMessage CopyMessage(const Poco::JSON::Object& message) {
    // Members other than a string content are copied as Vars, so an array such as tool_calls stays
    // shared between the copy and its source. A setter must therefore put in a whole new array and
    // never change the stored one.
    ChatMessage copy = new Poco::JSON::Object();
    const std::string* text = nullptr;
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it->first == "content" && it->second.type() == typeid(std::string)) {
            text = &it->second.extract<std::string>();
            continue;
        }
        copy->set(it->first, it->second);
    }
    if (text) {
        std::string& content = ContentString(*copy);
        // A plain string copy need not keep spare capacity, and the next pieces of the reply would
        // then force a reallocation. With 10 KB of text in a 64 KB string, the copy gets 64 KB as
        // well.
        content.reserve(text->capacity());
        content.append(*text);
    }
    return copy;
}

} // namespace

ChatMessage MakeChatMessage(const std::string& role, const std::string& content, const std::string& model) {
    ChatMessage message = new Poco::JSON::Object();
    message->set("role", role);
    message->set("content", content);
    if (!model.empty()) message->set("model", model);
    return message;
}

Poco::JSON::Array::Ptr BuildImageEntries(const ImageList& images) {
    Poco::JSON::Array::Ptr entries = new Poco::JSON::Array();
    for (const auto& [path, mime] : images) {
        // An image without a path is dropped, so the result can be empty even when images is not;
        // callers check its size before storing it.
        if (path.empty()) continue;
        Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
        entry->set("path", path);
        entry->set("mime_type", mime.empty() ? std::string("image/png") : mime);
        entries->add(entry);
    }
    return entries;
}

std::string MessageModel(const ChatMessage& message) { return cw_json::MemberText(message, "model"); }

std::string MessageTarget(const ChatMessage& message) { return cw_json::MemberText(message, "target"); }

// The names are written into stored messages, and "image" is also the word by which the attachment
// block reader skips an entry, so a changed name would no longer match chats already saved.
std::string AttachmentKindName(int32_t kind) {
    switch (kind) {
    case kAttachmentImage: return "image";
    case kAttachmentPdf: return "pdf_file";
    case kAttachmentSpreadsheet: return "spreadsheet_file";
    case kAttachmentZip: return "zip_file";
    default: return "text_file";
    }
}

uint64_t NewContentGeneration() {
    static std::atomic<uint64_t> next{1};
    // Only uniqueness counts, not the order against other memory, so relaxed is enough. Counting
    // starts at 1, which leaves 0 as a value that is not handed out.
    return next.fetch_add(1, std::memory_order_relaxed);
}

ChatHistory::ChatHistory() = default;
ChatHistory::~ChatHistory() = default;

void ChatHistory::Clear() {
    m_messages.clear();
    m_streamBuffer.clear();
    m_unflushedBytes = 0;
    m_filePath.clear();
    m_title.clear();
    m_createdAt.clear();
    m_updatedAt.clear();
    m_toolCwd.clear();
    m_toolCwdUnchecked = false;
    m_toolCwdChosen = false;
    m_toolTimeoutMs = 0;
    m_think = kThinkUnset;
    m_reasoningDialect = kReasoningOpenRouter;
    m_responsesMode = false;
    m_projectId.clear();
    m_projectName.clear();
    m_projectRoot.clear();
    m_pinned = false;
    m_archived = false;
    m_modelSelection.clear();
    m_trustAllTools = false;
    m_grantedFolders.clear();
    m_argsElidedKept = 0;
    m_resultsElidedKept = 0;
    // The revision starts over and can repeat a number seen before the clear; the generation takes
    // a new number from the process-wide counter, so it still tells the emptied chat from the old
    // one.
    m_revision = 0;
    m_generation = NewContentGeneration();
    m_dirty = false;
    m_contentTouched = false;
}

// m_contentTouched is only ever raised here: a later change of settings with contentChanged false
// does not take back an earlier change of content.
void ChatHistory::MarkDirty(bool contentChanged) {
    m_dirty = true;
    if (contentChanged) m_contentTouched = true;
    ++m_revision;
    m_generation = NewContentGeneration();
}

void ChatHistory::SetProject(const std::string& id, const std::string& name, const std::string& root) {
    // Setting the same project again must not make the chat dirty or move its revision.
    if (id == m_projectId && name == m_projectName && root == m_projectRoot)
        return;
    m_projectId = id;
    m_projectName = name;
    m_projectRoot = root;
    MarkDirty(false);
}

void ChatHistory::ClearProject() {
    if (!IsProjectAttached() && m_projectName.empty())
        return;
    m_projectId.clear();
    m_projectName.clear();
    m_projectRoot.clear();
    MarkDirty(false);
}

// The returned pointer is one more reference to the message. Holding it across a call of
// OwnedLastMessage would push the count above 1 and force a copy, so the editing methods let it go
// first.
ChatMessage ChatHistory::LastMessage() const {
    if (m_messages.empty()) return nullptr;
    return m_messages.back();
}

// Needs a non-empty list whose last entry is not null; callers check that, mostly through
// LastIsAssistant. The reference must be fetched anew for each edit, since a later call may put a
// copy in the message's place.
Poco::JSON::Object& ChatHistory::OwnedLastMessage() {
    // Held elsewhere too (a save being written, a request being built on another thread):
    // they keep the message as it was, and this one changes a copy.
    ChatMessage& last = m_messages.back();
    if (last.referenceCount() > 1) last = CopyMessage(*last);
    return *last;
}

bool ChatHistory::LastIsAssistant() const {
    ChatMessage last = LastMessage();
    return cw_json::MemberIs(last, "role", "assistant");
}

void ChatHistory::AddUserMessage(const std::string& content, const std::string& target,
                                 const std::vector<AttachmentInfo>& attachments) {
    ChatMessage message = MakeChatMessage("user", content, std::string());
    if (!target.empty()) message->set("target", target);
    if (!attachments.empty()) {
        Poco::JSON::Array::Ptr entries = new Poco::JSON::Array();
        for (const AttachmentInfo& info : attachments) {
            Poco::JSON::Object::Ptr entry = new Poco::JSON::Object();
            entry->set("kind", AttachmentKindName(info.kind));
            entry->set("filename", info.filename);
            entry->set("mime_type", info.mime_type);
            entry->set("byte_size", static_cast<Poco::Int64>(info.byte_size));
            // A missing storage_path member means that no copy of the file is stored.
            if (!info.storage_path.empty()) entry->set("storage_path", info.storage_path);
            entries->add(entry);
        }
        message->set("attachments", entries);
    }
    m_messages.push_back(message);
    MarkDirty(true);
}

void ChatHistory::AddAssistantMessage(const std::string& content, const std::string& model) {
    m_messages.push_back(MakeChatMessage("assistant", content, model));
    MarkDirty(true);
}

// The result is stored under the role "user", so LastMessageHasRole("user") is true for it as
// well; what marks it as a tool's answer is tool_call_id, when one was given.
void ChatHistory::AddToolResult(const std::string& toolCallId, const std::string& text, const ImageList& images) {
    ChatMessage message = MakeChatMessage("user", SanitizeUtf8(text), std::string());
    if (!toolCallId.empty()) message->set("tool_call_id", toolCallId);
    Poco::JSON::Array::Ptr entries = BuildImageEntries(images);
    if (entries->size() > 0) message->set("tool_images", entries);
    m_messages.push_back(message);
    MarkDirty(true);
}

void ChatHistory::AppendToolImages(const ImageList& images) {
    if (images.empty() || m_messages.empty()) return;
    Poco::JSON::Array::Ptr entries = BuildImageEntries(images);
    if (entries->size() == 0) return;
    if (LastMessage().isNull()) return;
    // Replaces any tool_images the message already has; the new entries are not joined to the old
    // ones.
    OwnedLastMessage().set("tool_images", entries);
    MarkDirty(true);
}

void ChatHistory::SetLastAssistantToolCalls(const std::string& toolCallsJson) {
    if (toolCallsJson.empty() || !LastIsAssistant()) return;
    // Parsed before OwnedLastMessage is called, so text that is no usable array costs no copy of
    // the message and does not mark the chat dirty.
    Poco::JSON::Array::Ptr calls = ParseNonEmptyArray(toolCallsJson);
    if (calls.isNull()) return;
    OwnedLastMessage().set("tool_calls", calls);
    MarkDirty(true);
}

void ChatHistory::SetLastAssistantResponsesOutput(const std::string& outputJson) {
    if (outputJson.empty() || !LastIsAssistant()) return;
    Poco::JSON::Array::Ptr items = ParseNonEmptyArray(outputJson);
    if (items.isNull()) return;
    OwnedLastMessage().set("cw_responses_output", items);
    MarkDirty(true);
}

void ChatHistory::SetLastAssistantImages(const std::vector<std::string>& paths) {
    if (paths.empty() || !LastIsAssistant()) return;
    Poco::JSON::Array::Ptr images = new Poco::JSON::Array();
    for (const std::string& path : paths) {
        if (!path.empty()) images->add(path);
    }
    // With nothing but empty paths, the images set earlier stay as they are.
    if (images->size() == 0) return;
    OwnedLastMessage().set("images", images);
    MarkDirty(true);
}

// Gathers small pieces in the buffer and appends them to the content in batches of at least
// kStreamCopyBytes. Forty pieces of 100 bytes make 4000 and wait; the next one brings 4100 and
// triggers the flush. A piece that comes when the last message is not the assistant's is dropped.
void ChatHistory::AppendAssistantDelta(const std::string& delta) {
    if (delta.empty() || !LastIsAssistant()) return;
    // The shortcut needs an empty buffer: with older bytes still waiting, this piece would land in
    // the content ahead of them.
    if (m_streamBuffer.empty() && delta.size() >= kStreamCopyBytes) {
        ContentString(OwnedLastMessage()).append(delta); // due at once: no stop in the buffer
        MarkDirty(true);
        return;
    }
    m_streamBuffer += delta;
    m_unflushedBytes += delta.size();
    // Marked even while the bytes are only buffered, because LastAssistantText and
    // EstimatePromptBytes already count them.
    MarkDirty(true);
    if (m_unflushedBytes >= kStreamCopyBytes) FlushAssistantDelta();
}

void ChatHistory::TakeAssistantDelta(std::string&& delta) {
    if (delta.empty() || !LastIsAssistant()) return;
    // Waiting bytes are older than delta and have to reach the content first.
    FlushAssistantDelta();
    std::string& content = ContentString(OwnedLastMessage());
    // Picks the cheaper way to join the two. With 1000 bytes of content and a delta of 5000 in a
    // capacity of 8192, the 3192 free bytes take the content in front and the strings trade
    // places. If the content is the longer one, or the room is short, delta is appended instead.
    if (delta.size() > content.size() && delta.capacity() - delta.size() >= content.size()) {
        delta.insert(0, content); // in the room the larger one has: nothing is allocated
        content.swap(delta);
    } else {
        content.append(delta);
    }
    // Frees the storage too, which clear() need not do; after the swap above it is the old
    // content's storage.
    std::string().swap(delta);
    MarkDirty(true);
}

// The pointer leads into the stored message and stays good only until that message is edited,
// replaced or removed. Bytes still in the stream buffer are not in the string, so a caller that
// needs the whole text flushes first.
const std::string* ChatHistory::LastAssistantContent() const {
    const ChatMessage last = LastMessage();
    if (!cw_json::MemberIs(last, "role", "assistant")) return nullptr;
    for (auto it = last->begin(); it != last->end(); ++it)
        if (it->first == "content")
            return it->second.type() == typeid(std::string) ? &it->second.extract<std::string>() : nullptr;
    return nullptr;
}

void ChatHistory::ReserveAssistantContent(size_t more) {
    if (!LastIsAssistant()) return;
    std::string& content = ContentString(OwnedLastMessage());
    // Buffered bytes are counted because the next flush puts them into the same string: 3000
    // stored, 1000 waiting and more = 6000 ask for 10000. Nothing is marked dirty, as the text
    // itself does not change.
    const size_t wanted = content.size() + m_streamBuffer.size() + more;
    if (content.capacity() < wanted) content.reserve(wanted);
}

void ChatHistory::FlushAssistantDelta() {
    if (m_unflushedBytes == 0) return;
    // If the last message is no longer the assistant's, the waiting bytes are thrown away.
    if (LastIsAssistant()) ContentString(OwnedLastMessage()).append(m_streamBuffer);
    // A slow window hands over large batches; the buffer keeps no batch's room.
    if (m_streamBuffer.capacity() > 2 * kStreamCopyBytes) std::string().swap(m_streamBuffer);
    else m_streamBuffer.clear();
    m_unflushedBytes = 0;
}

void ChatHistory::SetLastAssistantContent(const std::string& text) { StoreFinalContent(text, nullptr); }

void ChatHistory::SetLastAssistantContent(std::string&& text) { StoreFinalContent(text, &text); }

// Serves both overloads: takeOver is null for a text to copy, else it points to the same string as
// text, which is why text is not read again after the move. For a streamed "Hel" with "lo" in the
// buffer and the final text "Hello", 3 + 2 equals 5 and both parts match, so only "lo" is
// appended.
void ChatHistory::StoreFinalContent(const std::string& text, std::string* takeOver) {
    if (LastIsAssistant()) {
        std::string& content = ContentString(OwnedLastMessage());
        // A text to take over replaces the streamed one, whatever it holds: no copy, and no
        // growth of the streamed text for its last bytes while both are held. Otherwise the
        // final text is most often the reply as it streamed: then nothing is copied.
        if (takeOver) content = std::move(*takeOver);
        else if (content.size() + m_streamBuffer.size() == text.size() &&
                 text.compare(0, content.size(), content) == 0 &&
                 text.compare(content.size(), std::string::npos, m_streamBuffer) == 0)
            content.append(m_streamBuffer);
        else content = text;
        MarkDirty(true);
    }
    // Done for any last message: the final text already includes the streamed bytes, and a later
    // flush would add them a second time.
    m_streamBuffer.clear();
    m_unflushedBytes = 0;
    if (takeOver) std::string().swap(*takeOver);
}

void ChatHistory::DropTrailingAssistantMessage() {
    if (LastIsAssistant()) {
        m_messages.pop_back();
        MarkDirty(true);
    }
    // Without this, the dropped reply's waiting bytes would be flushed into the next assistant
    // message.
    m_streamBuffer.clear();
    m_unflushedBytes = 0;
}

bool ChatHistory::IsTrailingAssistantEmpty() const {
    if (!LastIsAssistant()) return false;
    ChatMessage last = LastMessage();
    // Waiting bytes count as text, so a reply whose first pieces are still in the buffer is not
    // empty; neither is one that only calls tools.
    return !last->has("tool_calls") && m_streamBuffer.empty() && cw_json::MemberText(last, "content").empty();
}

bool ChatHistory::LastMessageHasRole(const std::string& role) const {
    ChatMessage last = LastMessage();
    return !last.isNull() && cw_json::MemberText(last, "role") == role;
}

std::string ChatHistory::LastAssistantText() const {
    // Searches from the end past user messages and tool results; i-- > 0 tests before it
    // decrements, so the unsigned index ends cleanly at 0 and an empty list is never entered.
    for (size_t i = m_messages.size(); i-- > 0;) {
        const ChatMessage& message = m_messages[i];
        if (message.isNull() || cw_json::MemberText(message, "role") != "assistant") continue;
        // The buffer belongs to the last message of the list only; an earlier reply is complete
        // without it.
        if (i + 1 == m_messages.size() && !m_streamBuffer.empty())
            return cw_json::MemberText(message, "content") + m_streamBuffer;
        return cw_json::MemberText(message, "content");
    }
    return std::string();
}

// Counts bytes, not tokens, and adds flat amounts for what surrounds the text: 40 per message and
// 64 per tool call. A message with 100 bytes of content and one call with a 9-byte name and 20
// bytes of arguments gives 100 + 64 + 29 + 40 = 233.
uint64_t ChatHistory::EstimatePromptBytes() const {
    uint64_t total = 0;
    for (const ChatMessage& message : m_messages) {
        if (message.isNull()) continue;
        try {
            // Walk the members: get() would copy every content string.
            for (auto it = message->begin(); it != message->end(); ++it) {
                if (it->first != "content") continue;
                const Poco::Dynamic::Var& content = it->second;
                if (content.type() == typeid(std::string)) {
                    total += content.extract<std::string>().size();
                } else if (!content.isEmpty()) {
                    total += content.toString().size();
                }
                break;
            }
        } catch (...) {
        }
        if (message->has("tool_calls")) {
            uint64_t sum = 0;
            try {
                Poco::JSON::Array::Ptr calls = message->getArray("tool_calls");
                if (!calls.isNull()) {
                    for (size_t i = 0; i < calls->size(); ++i) {
                        sum += 64;
                        Poco::JSON::Object::Ptr call = calls->getObject(static_cast<unsigned>(i));
                        if (call.isNull()) continue;
                        Poco::JSON::Object::Ptr function = call->getObject("function");
                        if (function.isNull()) continue;
                        Poco::Dynamic::Var name = function->get("name");
                        if (name.isString()) sum += name.extract<std::string>().size();
                        Poco::Dynamic::Var args = function->get("arguments");
                        if (args.isString()) sum += args.extract<std::string>().size();
                    }
                }
            } catch (...) {
                // A partial sum is dropped, so calls that cannot be read count as the flat 200
                // below, as does an empty list.
                sum = 0;
            }
            total += sum == 0 ? 200 : sum;
        }
        total += 40;
    }
    // Streamed bytes not yet in a message are part of the prompt size too.
    return total + m_streamBuffer.size();
}

bool ChatHistory::IsToolTrustedForChat(const std::string& toolName) const {
    // Every install shows its own card.
    if (toolName == "python_install_package") return false;
    return m_trustAllTools;
}

bool ChatHistory::GrantFolderAccess(const std::string& folder) {
    if (folder.empty()) return false;
    // Folders are compared by key but stored as given: a second spelling with the same key adds no
    // entry and still returns true. False means that the folder or its key is empty.
    const std::string key = PathCompareKey(folder);
    if (key.empty()) return false;
    for (const std::string& granted : m_grantedFolders) {
        if (PathCompareKey(granted) == key) return true;
    }
    m_grantedFolders.push_back(folder);
    return true;
}
