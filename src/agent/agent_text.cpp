#include "agent/agent_text.h"

std::string FirstLineClipped(const std::string& text, size_t maxBytes) {
    std::string line = text.substr(0, text.find('\n'));
    if (line.size() <= maxBytes)
        return line;
    size_t cut = maxBytes;
    // A byte cut inside a multi-byte character would leave invalid UTF-8 in the transcript.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return line.substr(0, cut) + "...";
}
