// Model servers that end a download in the ways a real one can: whole, cut off with nothing
// to show it (no length, a chunked reply without its last chunk, an unknown range total),
// more bytes than announced, a web page. Both download roads (the catalogue and a pasted
// link) meet the same table.
#pragma once

#include "support/gguf_writer.h"
#include "support/stub_http_server.h"

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace cw_test {

// A whole GGUF model: one F32 tensor of dataBytes (varied bytes), so that its header and
// tensor table account for every byte of the file.
inline std::string WholeGgufModel(size_t dataBytes) {
    const uint64_t elements = dataBytes / 4;
    std::string table = GgufWriter::String("weights") + GgufWriter::Bytes(uint32_t(1)) +
                        GgufWriter::Bytes(elements) + GgufWriter::Bytes(uint32_t(0)) +
                        GgufWriter::Bytes(uint64_t(0));
    GgufWriter writer;
    writer.Str("general.architecture", "llama").Str("general.name", "stand-in").TensorCount(1);
    const size_t head = writer.Build().size() + table.size();
    table.append((32 - head % 32) % 32, '\0');
    std::string data(size_t(elements * 4), '\0');
    uint32_t x = 2463534242u;
    for (char& c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = char(x);
    }
    return writer.Trailer(table + data).Build();
}

inline std::string RawHead(const std::string& headers) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n" + headers +
           "Connection: close\r\n\r\n";
}

inline void WriteChunks(std::ostream& out, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += 65536) {
        const std::string piece = bytes.substr(at, 65536);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out << size << piece << "\r\n";
        out.flush();
    }
}

struct DownloadStandIn {
    std::string name;
    // Answers a request for body (the probe's, with its Range header, too).
    std::function<StubResponse(const StubRequest&, const std::string& body)> serve;
    bool whole = false;  // kept as the model
    std::string failure; // otherwise the start of the failure text
};

inline StubResponse RawReply(std::function<void(std::ostream&)> raw) {
    StubResponse answer;
    answer.raw = std::move(raw);
    return answer;
}

inline std::vector<DownloadStandIn> DownloadStandIns() {
    auto half = [](const std::string& body) { return body.substr(0, body.size() / 2); };
    return {
        {"whole, no length",
         [](const StubRequest&, const std::string& body) {
             return RawReply([body](std::ostream& out) { out << RawHead("") << body; });
         },
         true, ""},
        {"whole, chunked",
         [](const StubRequest&, const std::string& body) {
             return RawReply([body](std::ostream& out) {
                 out << RawHead("Transfer-Encoding: chunked\r\n");
                 WriteChunks(out, body);
                 out << "0\r\n\r\n";
             });
         },
         true, ""},
        {"no length, closed early",
         [half](const StubRequest&, const std::string& body) {
             return RawReply([cut = half(body)](std::ostream& out) { out << RawHead("") << cut; });
         },
         false, "Incomplete download."},
        {"chunked, cut before the last chunk",
         [half](const StubRequest&, const std::string& body) {
             return RawReply([cut = half(body)](std::ostream& out) {
                 out << RawHead("Transfer-Encoding: chunked\r\n");
                 WriteChunks(out, cut);
             });
         },
         false, "Incomplete download."},
        {"unknown range total",
         [half](const StubRequest& r, const std::string& body) {
             if (r.headers.count("Range")) {
                 StubResponse answer = Reply(206, "application/octet-stream", body.substr(0, 4));
                 answer.headers = {{"Content-Range", "bytes 0-3/*"}};
                 return answer;
             }
             return RawReply([cut = half(body)](std::ostream& out) { out << RawHead("") << cut; });
         },
         false, "Incomplete download."},
        {"more bytes than announced",
         [](const StubRequest&, const std::string& body) {
             return RawReply([body](std::ostream& out) {
                 out << RawHead("Content-Length: " + std::to_string(body.size()) + "\r\n") << body
                     << std::string(70000, 'x');
             });
         },
         false, "The server sent more than the "},
        {"no length, more than the file's own table holds",
         [](const StubRequest&, const std::string& body) {
             return RawReply([body](std::ostream& out) { out << RawHead("") << body << std::string(70000, 'x'); });
         },
         false, "The server sent more than the file holds."},
        {"web page",
         [](const StubRequest&, const std::string&) {
             return Reply(200, "text/html", "<!DOCTYPE html><html><body>Sign in to continue</body></html>");
         },
         false, "The server sent something that isn't a GGUF model file"},
    };
}

} // namespace cw_test
