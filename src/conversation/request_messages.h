// Stored messages turned into the "messages" of a chat request: reasoning removed, the
// images that travel with the request chosen and inlined, tool results in the protocol's
// form, native tool calls paired with their results. GUI thread (the request build).
#pragma once

#include "conversation/chat_history.h"

#include <Poco/JSON/Array.h>

#include <cstddef>
#include <string>
#include <vector>

// The real path of folder/relative when relative is relative and the file (symbolic links
// followed) lies inside folder; empty otherwise.
std::string ResolveInsideFolder(const std::string& folder, const std::string& relative);

struct RequestMessage {
    std::string role;
    std::string content;
    bool isToolText = false;
    std::string toolCallId;
    Poco::JSON::Array::Ptr toolCalls;
    Poco::JSON::Array::Ptr responsesOutput;
    Poco::JSON::Array::Ptr attachments;
    bool attachImages = false;
    Poco::JSON::Array::Ptr toolImages;
    bool attachToolImages = false;
};

// Where request images may be read from. A conversation file is outside input: an
// attachment's storage path must be relative and stay inside the conversation folder, and
// a tool image must lie inside one of the tool image roots (the conversation folder and
// the folders granted in this session) or be one a view_image call of this run attached;
// anything else is treated as a missing file.
struct RequestImageAccess {
    std::string conversationFolder;
    std::vector<std::string> toolImageRoots;
};

constexpr size_t kMaxRequestImages = 8;

// The records of a request (system prompt first, the one-request note last), with agent
// step trailers stripped from older tool results and the images to send marked.
std::vector<RequestMessage> BuildRequestMessageList(const std::vector<ChatMessage>& messages,
                                                    const std::string& systemPrompt, bool nativeTools,
                                                    bool responsesMode, const std::string& requestNote);
void StripAgentStepTrailers(std::vector<RequestMessage>& records);
void DecideRequestImages(std::vector<RequestMessage>& records);
// The "messages" array; hadImages tells whether the latest user message went with image parts.
Poco::JSON::Array::Ptr ConvertRequestMessages(const std::vector<RequestMessage>& records, bool nativeTools,
                                              bool anthropicCache, const RequestImageAccess& access,
                                              bool& hadImages);
// Drops tool calls that are not all answered right after their message, and results that
// answer no kept call. True when a record changed or was removed.
bool RepairToolCallPairing(std::vector<RequestMessage>& records);
std::vector<std::string> CollectToolCallIds(const Poco::JSON::Array::Ptr& toolCalls);

std::string StripThinkBlocks(const std::string& text);
bool HasImageAttachment(const ChatMessage& message);
// Text labels and image parts of a record's tool images; returns the number of images.
size_t AppendToolImageParts(const RequestMessage& record, Poco::JSON::Array::Ptr parts,
                            const RequestImageAccess& access);
