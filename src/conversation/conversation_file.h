// The conversation file (version 9) and the title sidecar beside the working folder.
// A snapshot is built on the GUI thread and may be written on any thread.
#pragma once

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>

#include <cstdint>
#include <string>
#include <vector>

struct SnapshotMessage {
    std::string role;
    std::string content;
    std::string model;
    std::string target;
    std::string toolCallId;
    // Compact JSON text of the message's arrays; empty when the message has none.
    std::string attachments;
    std::string toolCalls;
    std::string images;
    std::string toolImages;
    std::string responsesOutput;
    // When set, the content and the arrays are read from this message as it is written
    // (the fields above for them stay empty): a long chat is not copied to be saved. The
    // history copies a message before changing it while anyone else holds it.
    Poco::JSON::Object::Ptr shared;
};

// Everything one save writes, owned or shared unchangeable, so a background thread can write
// it while the history changes.
struct ConversationSnapshot {
    std::string path;
    std::string title;
    std::string createdAt;
    std::string updatedAt;
    std::string toolCwd;
    int32_t toolTimeoutMs = 0;
    int32_t think = 0;
    std::string projectId;
    std::string projectName;
    std::string projectRoot;
    bool pinned = false;
    bool archived = false;
    std::string modelSelection;
    std::vector<std::string> models;
    std::vector<SnapshotMessage> messages;
    std::string titleFilePath; // empty: no sidecar
    uint64_t revision = 0;
    uint64_t generation = 0; // the history's content generation at snapshot time
};

// Writes the file through a temporary file and a replace, then the sidecar (best effort).
// durable: flushed, replaced, then the folder synced. A folder sync that fails after the
// replace still counts as written (the file is in place); warning, when given, says why.
// A failed write leaves its errno value in *error (EIO when the system gave none). Any thread.
bool WriteConversationFile(const ConversationSnapshot& snapshot, bool durable, std::string* warning = nullptr,
                           int* error = nullptr);
// Flushes a conversation file already in place to disk (a background save left it in the
// page cache); false with the errno value when it cannot be opened or synced.
bool SyncConversationFile(const std::string& path, int& error);
// Why a conversation write failed, in words for the window ("the disk is full").
std::string ConversationSaveFailureReason(int error);
// Tests: every conversation write fails with this errno value until it is set back to 0;
// with a folder, only the writes of files below it.
void SetConversationWriteFailureForTesting(int error, const std::string& underFolder = std::string());
// The conversation file's text for a snapshot (pretty-printed, indent 2).
std::string RenderConversationFile(const ConversationSnapshot& snapshot);
// The sidecar's bytes: title, empty line, "Created: ...", "Updated: ...", each ending CR LF.
std::string RenderTitleSidecar(const ConversationSnapshot& snapshot);
// Compact JSON text; empty for null.
std::string JsonArrayToText(const Poco::JSON::Array::Ptr& array);
// Null for an empty text; throws when the text does not parse or is not an array.
Poco::JSON::Array::Ptr ParseJsonArrayText(const std::string& text);
