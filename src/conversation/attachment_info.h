// One attachment of a user turn, as stored with the user message.
#pragma once

#include <cstdint>
#include <string>

enum AttachmentKind : int32_t {
    kAttachmentImage = 0,
    kAttachmentTextFile = 1,
    kAttachmentPdf = 2,
    kAttachmentSpreadsheet = 3,
    kAttachmentWordDocument = 4,
    kAttachmentCsv = 5,
    kAttachmentZip = 6,
};

struct AttachmentInfo {
    int32_t kind = kAttachmentTextFile;
    std::string filename;
    std::string mime_type;
    int64_t byte_size = 0;
    std::string storage_path; // relative to the conversation folder; empty when no copy is stored
};
