/*
 * Turns a chat history into its JSON file and back. Saving has two steps: BuildSaveSnapshot
 * collects the state into a ConversationSnapshot that shares the message objects, then
 * WriteConversationFile streams it through FileWriterBuf into a temporary file that replaces the
 * target. Loading parses the file into local values first and moves them into the history only
 * when all of it was accepted. Both ways take care not to copy long message texts. The revision
 * and generation stored in a snapshot tie it to the state of the history it was taken from.
 */
#include "conversation/conversation_file.h"

#include "app/atomic_file.h"
#include "platform/fs.h"
#include "app/text_utils.h"
#include "conversation/chat_history.h"
#include "conversation/context_calibration.h"
#include "conversation/conversation_ids.h"
#include "app/json_fast_parse.h"
#include "app/json_helpers.h"

#include <Poco/DateTimeFormat.h>
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/JSON/Parser.h>
#include <Poco/JSON/Stringifier.h>
#include <Poco/JSONString.h>
#include <Poco/Timestamp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <cerrno>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <stdexcept>

namespace {

constexpr int kFileVersion = 9;
std::atomic<int> g_injectedWriteError{0};

std::mutex& InjectedFailureMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& InjectedFailureFolder() {
    static std::string folder;
    return folder;
}

// A nonempty folder matches only paths below it: "/a/b" matches "/a/b/c.json" but not
// "/a/bc/d.json". An empty folder matches every path. The atomic is read first, so with no error
// set a save does not take the lock.
int InjectedWriteError(const std::string& path) {
    const int error = g_injectedWriteError.load();
    if (!error)
        return 0;
    std::lock_guard<std::mutex> lock(InjectedFailureMutex());
    const std::string& folder = InjectedFailureFolder();
    return folder.empty() || path.compare(0, folder.size() + 1, folder + "/") == 0 ? error : 0;
}
// The index is the think level. Level 0 has no word and is not written, and the loader searches
// the same table, so the order must agree with the constants from kThinkOn to kThinkHigh.
const char* const kThinkNames[] = {"", "on", "off", "low", "medium", "high"};

std::string NowIso8601() {
    return Poco::DateTimeFormatter::format(Poco::Timestamp(), Poco::DateTimeFormat::ISO8601_FORMAT);
}

// Value as text; throws for JSON null and values that cannot be converted.
std::string AsText(const Poco::Dynamic::Var& value) {
    if (value.isString()) return value.extract<std::string>();
    return value.convert<std::string>();
}

// A value of another type gives null rather than an exception, and callers decide what that means:
// a null "models" or "messages" list fails a load, for instance.
Poco::JSON::Array::Ptr ArrayOrNull(const Poco::Dynamic::Var& value) {
    if (value.type() == typeid(Poco::JSON::Array::Ptr)) return value.extract<Poco::JSON::Array::Ptr>();
    return nullptr;
}

// An array that cannot be rendered gives "", which SetParsedArray then leaves out, so one bad
// member does not stop the save.
std::string ArrayMemberText(const ChatMessage& message, const std::string& key) {
    try {
        return JsonArrayToText(ArrayOrNull(message->get(key)));
    } catch (...) {
        return std::string();
    }
}

void SetParsedArray(Poco::JSON::Object& object, const std::string& key, const std::string& text) {
    if (text.empty()) return;
    try {
        Poco::JSON::Array::Ptr array = ParseJsonArrayText(text);
        if (!array.isNull()) object.set(key, array);
    } catch (...) {
    }
}

// The message's content as the file holds it; its own string where it is one, not a copy.
const std::string& ContentText(const Poco::JSON::Object& message, std::string& converted) {
    converted.clear();
    try {
        // Walks the members instead of calling get(), which returns a copy: a reference into that
        // copy would dangle. The result refers either to the message or to converted, so both must
        // outlive its use.
        for (auto it = message.begin(); it != message.end(); ++it) {
            if (it->first != "content") continue;
            const Poco::Dynamic::Var& value = it->second;
            if (value.type() == typeid(std::string)) return value.extract<std::string>();
            if (!value.isEmpty()) converted = value.toString();
            break;
        }
    } catch (...) {
        converted.clear();
    }
    return converted;
}

} // namespace

std::string JsonArrayToText(const Poco::JSON::Array::Ptr& array) {
    if (array.isNull()) return std::string();
    return cw_json::CompactJson(array);
}

// Empty text gives null. Malformed text or a value that is not an array throws, so callers need a
// handler.
Poco::JSON::Array::Ptr ParseJsonArrayText(const std::string& text) {
    if (text.empty()) return nullptr;
    Poco::JSON::Parser parser;
    Poco::Dynamic::Var value = parser.parse(text);
    if (value.type() != typeid(Poco::JSON::Array::Ptr)) throw std::runtime_error("not a JSON array");
    return value.extract<Poco::JSON::Array::Ptr>();
}

namespace {

// Hands what is written to the temporary file in pieces: a conversation with a long reply
// is not rendered whole in memory first (its text, then a copy of that text). The buffer
// lies on the saving thread's stack, which keeps every page it ever touched: a few writes
// more for a long reply cost less than holding a larger one for the window's life.
class FileWriterBuf : public std::streambuf {
public:
    explicit FileWriterBuf(AtomicFileWriter& writer) : m_writer(writer) {
        setp(m_buffer, m_buffer + sizeof m_buffer);
    }
    bool Failed() const { return m_failed; }

protected:
    // Called when the buffer is full. The pending bytes are handed on first, which makes room for
    // c; an end-of-file value asks only for the draining.
    int overflow(int c) override {
        if (!Drain()) return traits_type::eof();
        if (c != traits_type::eof()) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }
    // Passes the bytes to the writer only. Getting them to the disk is a separate step in
    // WriteConversationFile.
    int sync() override { return Drain() ? 0 : -1; }

private:
    bool Drain() {
        const size_t n = static_cast<size_t>(pptr() - pbase());
        // A failure is permanent: later pieces are dropped without another write, since a file
        // with a gap must not take the target's place.
        if (n > 0 && !m_failed && !m_writer.Write(pbase(), n)) m_failed = true;
        setp(m_buffer, m_buffer + sizeof m_buffer);
        return !m_failed;
    }

    AtomicFileWriter& m_writer;
    char m_buffer[16384];
    bool m_failed = false;
};

// A string's JSON form, written in pieces: a long reply is not copied whole on its way out,
// and the copy of a piece is small enough to leave no room behind in the saving thread's heap.
// The escapes are those of a string stringified whole (they are per character, and a piece
// never ends inside one).
void WriteJsonString(const std::string& value, std::ostream& out) {
    constexpr size_t kPiece = 16384;
    out << '"';
    for (size_t at = 0; at < value.size();) {
        // Back to the start of a character: at most three bytes, so that a long run of stray
        // continuation bytes (text that is not UTF-8) still moves on a whole piece at a time.
        const size_t cut = std::min(value.size(), at + kPiece);
        size_t end = cut;
        // If a four-byte character starts at 16382 and the cut is at 16384, end steps back to
        // 16383 and then to 16382, and the whole character goes into the next piece. At the end of
        // the text there is nothing to step over.
        while (end < value.size() && end + 3 > cut && (static_cast<unsigned char>(value[end]) & 0xC0) == 0x80)
            --end;
        // Option 0 writes the escapes without quotes, which is why the quotes stand outside the
        // loop.
        Poco::toJSON(value.substr(at, end - at), out, 0);
        at = end;
    }
    out << '"';
}

// One message as the document's stringifier lays it out, members in key order, at the depth
// of the messages array. Its content is written from the snapshot rather than set in the
// object: set, it would be copied into the object and copied again on its way out.
void WriteMessageWith(const SnapshotMessage& m, const std::string& contentText, std::ostream& text) {
    // Without the option to preserve insertion order the object sorts its members by key, which
    // the merge below relies on.
    Poco::JSON::Object out;
    SetParsedArray(out, "attachments", m.attachments);
    SetParsedArray(out, "cw_responses_output", m.responsesOutput);
    SetParsedArray(out, "images", m.images);
    if (!m.model.empty()) out.set("model", m.model);
    out.set("role", m.role);
    if (!m.target.empty()) out.set("target", m.target);
    if (!m.toolCallId.empty()) out.set("tool_call_id", m.toolCallId);
    SetParsedArray(out, "tool_calls", m.toolCalls);
    SetParsedArray(out, "tool_images", m.toolImages);
    constexpr unsigned kIndent = 6, kStep = 2;
    const std::string indent(kIndent, ' ');
    bool first = true;
    auto key = [&](const std::string& name) {
        text << (first ? "" : ",\n") << indent;
        first = false;
        // Each call also ends the previous member: the comma goes before a key, not after a value,
        // so no trailing comma can appear.
        Poco::toJSON(name, text, Poco::JSON_WRAP_STRINGS);
        text << ": ";
    };
    const std::string content = "content";
    bool contentWritten = false;
    text << "    {\n";
    for (auto it = out.begin(); it != out.end(); ++it) {
        // Puts the content where its key sorts: after "attachments" and before
        // "cw_responses_output", or before "role" when neither of those is present.
        if (!contentWritten && content < it->first) {
            key(content);
            WriteJsonString(contentText, text);
            contentWritten = true;
        }
        key(it->first);
        Poco::JSON::Stringifier::stringify(it->second, text, kIndent + kStep, kStep);
    }
    if (!contentWritten) {
        key(content);
        WriteJsonString(contentText, text);
    }
    text << "\n    }";
}

// A snapshot message carries its text either in its own fields or in a shared message object. For
// a shared one the arrays are rendered to text here and parsed again by WriteMessageWith, while
// the content is passed by reference and not copied.
void WriteMessage(const SnapshotMessage& m, std::ostream& text) {
    if (m.shared.isNull()) {
        WriteMessageWith(m, m.content, text);
        return;
    }
    SnapshotMessage arrays;
    arrays.role = m.role;
    arrays.model = m.model;
    arrays.target = m.target;
    arrays.toolCallId = m.toolCallId;
    arrays.attachments = ArrayMemberText(m.shared, "attachments");
    arrays.toolCalls = ArrayMemberText(m.shared, "tool_calls");
    arrays.responsesOutput = ArrayMemberText(m.shared, "cw_responses_output");
    arrays.images = ArrayMemberText(m.shared, "images");
    arrays.toolImages = ArrayMemberText(m.shared, "tool_images");
    // Has to live until WriteMessageWith returns, because the content reference may point to it.
    std::string converted;
    WriteMessageWith(arrays, ContentText(*m.shared, converted), text);
}

void RenderConversationFileTo(const ConversationSnapshot& s, std::ostream& text) {
    Poco::JSON::Object::Ptr doc = new Poco::JSON::Object(Poco::JSON_PRESERVE_KEY_ORDER);
    doc->set("version", kFileVersion);
    doc->set("title", s.title);
    doc->set("created_at", s.createdAt);
    doc->set("updated_at", s.updatedAt);
    if (!s.toolCwd.empty()) doc->set("tool_cwd", s.toolCwd);
    // Default values are left out here and below; the loader starts from the same defaults, so an
    // absent member reads back as 0 or false.
    if (s.toolTimeoutMs != 0) doc->set("tool_timeout_ms", static_cast<Poco::UInt32>(s.toolTimeoutMs));
    if (s.think >= 1 && s.think <= 5) doc->set("think", std::string(kThinkNames[s.think]));
    // The three project members are written together or not at all, and only with both an id and a
    // root. The name alone may be empty.
    if (!s.projectId.empty() && !s.projectRoot.empty()) {
        doc->set("project_id", s.projectId);
        doc->set("project_name", s.projectName);
        doc->set("project_root", s.projectRoot);
    }
    if (s.pinned) doc->set("pinned", true);
    if (s.archived) doc->set("archived", true);
    Poco::JSON::Array::Ptr models = new Poco::JSON::Array();
    for (const std::string& model : s.models) models->add(model);
    doc->set("models", models);
    // Repeats the first entry of the list. The loader looks at it only when "models" is absent.
    if (!s.models.empty()) doc->set("model", s.models.front());
    if (!s.modelSelection.empty()) doc->set("model_selection", s.modelSelection);
    if (s.messages.empty()) {
        doc->set("messages", Poco::JSON::Array::Ptr(new Poco::JSON::Array()));
        Poco::JSON::Stringifier::stringify(doc, text, 2);
        return;
    }
    // The document's head as the stringifier writes it, then its last member, the messages,
    // the same way: "\n}" closes the head.
    std::ostringstream headText;
    Poco::JSON::Stringifier::stringify(doc, headText, 2);
    const std::string head = std::move(headText).str();
    // The messages are added by cutting these two bytes and going on with a comma. Should the
    // library lay the end out differently, the save fails here instead of producing broken JSON.
    // The head always has members, so the comma is valid.
    if (head.size() < 2 || head.compare(head.size() - 2, 2, "\n}") != 0)
        throw std::runtime_error("unexpected document layout");
    text.write(head.data(), std::streamsize(head.size() - 2));
    text << ",\n  \"messages\": [\n";
    for (size_t i = 0; i < s.messages.size(); ++i) {
        if (i > 0) text << ",\n";
        WriteMessage(s.messages[i], text);
    }
    text << "\n  ]\n}";
}

} // namespace

std::string RenderConversationFile(const ConversationSnapshot& s) {
    std::ostringstream text;
    RenderConversationFileTo(s, text);
    return std::move(text).str();
}

std::string RenderTitleSidecar(const ConversationSnapshot& s) {
    // Text-mode file: every line break, a title's own included, is CR LF.
    const std::string lines = s.title + "\n\nCreated: " + s.createdAt + "\nUpdated: " + s.updatedAt + "\n";
    std::string out;
    // The fixed lines hold four line breaks, so eight spare bytes also cover four breaks in the
    // title itself.
    out.reserve(lines.size() + 8);
    for (char c : lines) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

void SetConversationWriteFailureForTesting(int error, const std::string& underFolder) {
    std::lock_guard<std::mutex> lock(InjectedFailureMutex());
    // The folder is set before the error code: a writer that sees the new code then waits for the
    // lock and finds the folder that belongs to it. An error of 0 turns the failure off.
    InjectedFailureFolder() = underFolder;
    g_injectedWriteError = error;
}

std::string ConversationSaveFailureReason(int error) {
    switch (error) {
    case ENOSPC:
    case EDQUOT:
        return "the disk is full";
    case EACCES:
    case EPERM:
    case EROFS:
        return "the folder is not writable";
    case ENOENT:
    case ENOTDIR:
        return "the folder is missing";
    default:
        // An unlisted error uses the system's text; 0 means that no error number is known.
        return error ? cw_platform::ErrorText(error) : std::string("the write failed");
    }
}

bool SyncConversationFile(const std::string& path, int& error) {
    error = 0;
    const int fd = cw_platform::OpenFileForReading(path, error);
    if (fd < 0)
        return false;
    const bool synced = cw_platform::SyncFile(fd, error);
    int closeError = 0;
    // A close error is kept apart, so error still tells how the sync went.
    cw_platform::CloseFile(fd, closeError);
    return synced;
}

// Replaces the file at snapshot.path with the rendered snapshot. The result is false as long as
// the new file is not in place; after that, trouble with the folder sync only fills warning, and
// only for a durable save.
bool WriteConversationFile(const ConversationSnapshot& snapshot, bool durable, std::string* warning,
                           int* error) {
    if (warning) warning->clear();
    if (error)
        *error = 0;
    const auto fail = [error](int code) {
        // A failure is never reported with the number 0: an unknown cause becomes EIO, so a caller
        // can tell it from success.
        if (error)
            *error = code ? code : EIO;
        return false;
    };
    if (snapshot.path.empty())
        return fail(EINVAL);
    if (const int injected = InjectedWriteError(snapshot.path))
        return fail(injected);
    try {
        AtomicFileWriter w = AtomicFileWriter::Open(snapshot.path);
        bool written = false;
        if (w.IsOpen()) {
            try {
                FileWriterBuf buffer(w);
                std::ostream out(&buffer);
                RenderConversationFileTo(snapshot, out);
                out.flush();
                // The stream state catches errors during formatting and the flag catches failed
                // writes. The flush before it is needed, since the last piece is still in the
                // buffer until then.
                written = out.good() && !buffer.Failed();
            } catch (...) {
                written = false;
            }
        }
        // The order matters: content is flushed to disk when durable, then the file is closed, and
        // only then does it take the target's name. The first step that fails stops the rest and
        // leaves the old file in place. A writer that never opened ends here too, through written.
        if (!(written && (!durable || w.Flush()) && w.Close() && w.ReplaceTarget(snapshot.path, false))) {
            // Read before Discard, so that the cleanup cannot change the reported cause.
            const int code = w.error;
            w.Discard();
            return fail(code);
        }
        // The new file is in place once the rename succeeded; a folder that cannot be synced
        // only leaves the rename less durable, and the save must not be reported as failed.
        int error = 0;
        if (durable && !cw_platform::SyncFolder(ParentDirectory(snapshot.path), error) && warning)
            *warning = cw_platform::ErrorText(error);
        // The sidecar only repeats the title for people browsing the folders: a failure to
        // write it does not fail the save of the conversation itself.
        if (!snapshot.titleFilePath.empty()) {
            CommitFileAtomically(snapshot.titleFilePath, RenderTitleSidecar(snapshot), durable);
        }
        return true;
    } catch (...) {
        return fail(EIO);
    }
}

// Fills out with what a save needs, and leaves it untouched when the result is false. It also
// updates the history itself: missing times, the update time and a default title are settled here,
// so the file and the history agree.
bool ChatHistory::BuildSaveSnapshot(const std::string& path, const std::vector<std::string>& models,
                                    ConversationSnapshot& out, bool refreshUpdatedAt) {
    const std::string target = path.empty() ? m_filePath : path;
    if (target.empty()) return false;
    const bool attached = !m_projectId.empty() && !m_projectRoot.empty();
    // A chat with no messages, settings or project is not worth a first file. Once it has a file
    // path it is saved even when empty, so that cleared state reaches the disk.
    if (m_messages.empty() && !attached && !m_pinned && !m_archived && m_toolCwd.empty() && m_toolTimeoutMs == 0 &&
        m_filePath.empty()) {
        return false;
    }
    try {
        FlushAssistantDelta();
        if (m_createdAt.empty()) m_createdAt = NowIso8601();
        // The update time moves only when the content was touched since it was last set. Saving
        // twice in a row, or saving a mere settings change, keeps the earlier time.
        if (refreshUpdatedAt && m_contentTouched) {
            m_updatedAt = NowIso8601();
            m_contentTouched = false;
        } else if (m_updatedAt.empty()) {
            m_updatedAt = m_createdAt;
        }
        const std::string derived = DeriveTitle();
        if (IsDefaultTitle(m_title) && derived != "Untitled conversation") m_title = derived;

        ConversationSnapshot s;
        s.path = target;
        s.title = m_title;
        s.createdAt = m_createdAt;
        s.updatedAt = m_updatedAt;
        s.toolCwd = m_toolCwd;
        s.toolTimeoutMs = m_toolTimeoutMs;
        s.think = m_think;
        s.projectId = m_projectId;
        s.projectName = m_projectName;
        s.projectRoot = m_projectRoot;
        s.pinned = m_pinned;
        s.archived = m_archived;
        s.modelSelection = m_modelSelection;
        s.models = models;
        // Lets SaveToFile tell later whether the history changed after this point.
        s.revision = m_revision;
        s.generation = m_generation;
        s.messages.reserve(m_messages.size());
        for (const ChatMessage& message : m_messages) {
            if (message.isNull()) continue;
            std::string converted;
            // Drops messages that hold nothing, such as a reply that never got any text. One with
            // empty content stays if it has calls, a call id, images or attachments.
            if (ContentText(*message, converted).empty() && !message->has("tool_calls") &&
                !message->has("tool_call_id") && !message->has("images") && !message->has("attachments")) {
                continue;
            }
            // LoadFromFile rejects a file in which a message has no role, so the save is refused
            // rather than writing a file that could not be opened again.
            if (!message->has("role")) return false;
            SnapshotMessage m;
            m.role = AsText(message->get("role"));
            m.model = MessageModel(message);
            m.target = MessageTarget(message);
            if (message->has("tool_call_id")) m.toolCallId = cw_json::MemberText(message, "tool_call_id");
            // Shares the message object instead of copying it. It must not be changed in place
            // until the snapshot has been written.
            m.shared = message;
            s.messages.push_back(std::move(m));
        }
        try {
            const std::string folder = ResolveConversationFolder(target);
            std::error_code ec;
            // The title file is written only into a folder that already exists. A failed lookup
            // leaves its path empty, which skips the title file and does not affect the save.
            if (!folder.empty() && std::filesystem::is_directory(folder, ec)) {
                s.titleFilePath = JoinPath(folder, "_title.txt");
            }
        } catch (...) {
            s.titleFilePath.clear();
        }
        out = std::move(s);
        return true;
    } catch (...) {
        return false;
    }
}

bool ChatHistory::SaveToFile(const std::string& path, const std::vector<std::string>& models,
                             bool refreshUpdatedAt, std::string* warning, int* error) {
    ConversationSnapshot snapshot;
    if (error)
        *error = 0;
    // A false result with *error still 0 means that no write was tried: there was nothing to save
    // or the snapshot could not be built.
    if (!BuildSaveSnapshot(path, models, snapshot, refreshUpdatedAt)) return false;
    if (!WriteConversationFile(snapshot, true, warning, error))
        return false;
    // The path is taken over only after the write, so a failed save under a new name leaves the
    // chat tied to its old file.
    m_filePath = snapshot.path;
    // If the revision moved on, the file is already behind the history, and the chat stays marked
    // as unsaved.
    if (m_revision == snapshot.revision) m_dirty = false;
    return true;
}

bool ChatHistory::SaveToPath(const std::string& path, const std::string& model) {
    return SaveToFile(path, std::vector<std::string>{model}, true);
}

namespace {

// The member's text taken out of a tree this load owns: a long reply is moved, not copied.
// A value that is no string gives its text form (and a null throws), as AsText does.
std::string TakeText(Poco::JSON::Object& stored, const std::string& key) {
    // Swapping leaves an empty string in the tree, so a key can be taken only once. A missing key
    // gives "".
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        if (it->first != key) continue;
        std::string text;
        if (it->second.type() == typeid(std::string))
            const_cast<std::string&>(it->second.extract<std::string>()).swap(text);
        else
            text = it->second.convert<std::string>();
        return text;
    }
    return std::string();
}

// Sets key to text without copying it.
void SetMoved(Poco::JSON::Object& message, const std::string& key, std::string& text) {
    // The member is created with an empty string and then swapped with text, which is left empty
    // for the caller.
    message.set(key, std::string());
    for (auto it = message.begin(); it != message.end(); ++it) {
        if (it->first == key) {
            const_cast<std::string&>(it->second.extract<std::string>()).swap(text);
            return;
        }
    }
}

// A message of the file as the history keeps it: the known members only, arrays shared.
ChatMessage MessageFromFile(Poco::JSON::Object& stored) {
    const std::string role = AsText(stored.get("role"));
    std::string content = TakeText(stored, "content");
    const std::string model = stored.has("model") ? AsText(stored.get("model")) : std::string();
    // Made with empty content, which is moved in on the next line; passing the text here could
    // copy a long reply.
    ChatMessage message = MakeChatMessage(role, std::string(), model);
    SetMoved(*message, "content", content);
    if (stored.has("target")) message->set("target", AsText(stored.get("target")));
    if (stored.has("tool_call_id")) message->set("tool_call_id", AsText(stored.get("tool_call_id")));
    for (const char* key : {"attachments", "tool_calls"}) {
        if (stored.has(key)) message->set(key, ArrayOrNull(stored.get(key)));
    }
    // These items belong to the tool calls, so without calls they are left behind.
    if (stored.has("tool_calls") && stored.has("cw_responses_output")) {
        Poco::JSON::Array::Ptr items = ArrayOrNull(stored.get("cw_responses_output"));
        if (!items.isNull()) message->set("cw_responses_output", items);
    }
    for (const char* key : {"images", "tool_images"}) {
        if (!stored.has(key)) continue;
        Poco::JSON::Array::Ptr items = ArrayOrNull(stored.get(key));
        if (!items.isNull()) message->set(key, items);
    }
    return message;
}

} // namespace

// Replaces the history with the file's contents. Everything is read into locals, and the fields
// change only after the last check, so a false result leaves the history as it was. The models
// list is cleared in any case.
bool ChatHistory::LoadFromFile(const std::string& path, std::vector<std::string>& models) {
    models.clear();
    cw_platform::FileBytes text;
    if (!cw_platform::ReadRegularFileBytes(path, kMaxWholeFileBytes, text) || text.size == 0) return false;

    // The title and creation time start from the current values, so a file without them keeps
    // those. The rest start empty or at their defaults and do not carry over from the chat loaded
    // before.
    std::string title = m_title, createdAt = m_createdAt, updatedAt, toolCwd, projectId, projectName, projectRoot;
    std::string modelSelection;
    uint32_t toolTimeoutMs = 0;
    int32_t think = kThinkUnset;
    bool pinned = false, archived = false;
    std::vector<std::string> modelList;
    std::vector<ChatMessage> messages;
    try {
        // A long chat's file runs to hundreds of megabytes: read at copy speed, same tree.
        Poco::Dynamic::Var parsed = cw_json::ParseFast(text.data.get(), text.size);
        if (parsed.type() != typeid(Poco::JSON::Object::Ptr)) return false;
        Poco::JSON::Object::Ptr doc = parsed.extract<Poco::JSON::Object::Ptr>();
        if (doc.isNull()) return false;

        if (doc->has("title")) title = AsText(doc->get("title"));
        if (doc->has("created_at")) createdAt = AsText(doc->get("created_at"));
        if (doc->has("updated_at")) updatedAt = AsText(doc->get("updated_at"));
        // Without a stored time the file's modification time stands in, and the creation time if
        // that cannot be read.
        if (updatedAt.empty()) {
            try {
                updatedAt = Poco::DateTimeFormatter::format(Poco::File(path).getLastModified(),
                                                            Poco::DateTimeFormat::ISO8601_FORMAT);
            } catch (...) {
                updatedAt = createdAt;
            }
        }
        if (doc->has("tool_cwd")) toolCwd = RemapLegacyToolCwd(AsText(doc->get("tool_cwd")));
        if (doc->has("tool_timeout_ms")) {
            // Keeps the low 32 bits of a larger number, so 4294967297 becomes 1. A negative value
            // or text that is no number throws and fails the load.
            toolTimeoutMs = static_cast<uint32_t>(doc->get("tool_timeout_ms").convert<Poco::UInt64>() & 0xFFFFFFFFu);
        }
        if (doc->has("think")) {
            const std::string word = AsText(doc->get("think"));
            // An unknown word matches no level and leaves the setting unset rather than failing
            // the load.
            for (int32_t level = kThinkOn; level <= kThinkHigh; ++level) {
                if (word == kThinkNames[level]) think = level;
            }
        }
        if (doc->has("project_id")) projectId = AsText(doc->get("project_id"));
        if (doc->has("project_name")) projectName = AsText(doc->get("project_name"));
        if (doc->has("project_root")) projectRoot = AsText(doc->get("project_root"));
        if (doc->has("pinned")) pinned = doc->get("pinned").convert<bool>();
        if (doc->has("archived")) archived = doc->get("archived").convert<bool>();
        if (doc->has("model_selection")) modelSelection = cw_json::MemberText(doc, "model_selection");
        if (doc->has("models")) {
            Poco::JSON::Array::Ptr list = ArrayOrNull(doc->get("models"));
            if (list.isNull()) return false;
            for (size_t i = 0; i < list->size(); ++i) modelList.push_back(AsText(list->get(static_cast<unsigned>(i))));
        } else if (doc->has("model")) {
            modelList.push_back(AsText(doc->get("model")));
        }
        if (doc->has("messages")) {
            Poco::JSON::Array::Ptr list = ArrayOrNull(doc->get("messages"));
            if (list.isNull()) return false;
            // The file's text is not needed past here; the tree's strings move into the messages.
            text = cw_platform::FileBytes();
            messages.reserve(list->size());
            for (auto it = list->begin(); it != list->end(); ++it) {
                const Poco::Dynamic::Var& element = *it;
                // One element that is not an object, or has no role, fails the whole load: a chat
                // is not opened with messages missing.
                if (element.type() != typeid(Poco::JSON::Object::Ptr)) return false;
                Poco::JSON::Object::Ptr stored = element.extract<Poco::JSON::Object::Ptr>();
                if (stored.isNull() || !stored->has("role")) return false;
                messages.push_back(MessageFromFile(*stored));
            }
        }
    } catch (...) {
        return false;
    }

    m_title = title;
    m_createdAt = createdAt;
    m_updatedAt = updatedAt;
    m_toolCwd = toolCwd;
    m_toolCwdUnchecked = !toolCwd.empty();
    m_toolCwdChosen = false;
    m_toolTimeoutMs = static_cast<int32_t>(toolTimeoutMs);
    m_think = think;
    m_projectId = projectId;
    m_projectName = projectName;
    m_projectRoot = projectRoot;
    m_pinned = pinned;
    m_archived = archived;
    m_modelSelection = modelSelection;
    m_messages = std::move(messages);
    // The counts refer to positions in the previous chat's requests and would shorten the wrong
    // messages here.
    m_argsElidedKept = 0;
    m_resultsElidedKept = 0;
    // Has to come after the new messages are in place, so that the title is derived from this
    // chat.
    if (IsDefaultTitle(m_title)) {
        const std::string derived = DeriveTitle();
        if (derived != "Untitled conversation") m_title = derived;
    }
    // Trust and folder grants are not read from the file, so a loaded chat starts without those
    // given in the one before.
    m_trustAllTools = false;
    m_grantedFolders.clear();
    m_streamBuffer.clear();
    m_unflushedBytes = 0;
    models = std::move(modelList);
    m_filePath = path;
    m_dirty = false;
    m_contentTouched = false;
    m_revision = 0;
    // The revision starts again at 0, so it alone could match a snapshot taken before the load.
    // The new generation tells the two apart.
    m_generation = NewContentGeneration();
    // Finds its log through m_filePath, which must already be the new path. A missing or unusable
    // log does not fail the load.
    LoadContextCalibration();
    return true;
}
