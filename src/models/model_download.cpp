/*
 * Fetches a model file over HTTPS into a temporary file beside its destination, checks as far as
 * the reply allows that it is whole, and then moves it into place. RunModelDownload does this on
 * the calling thread; DownloadThread runs it in the background and turns progress and outcome into
 * window events. BodyReader takes the body straight from the session and records how it ended,
 * which the checks after the read loop rely on. ProbeModelUrl follows redirects in the same way
 * but reads four bytes. A cancel seen during a download takes precedence over an error.
 */
#include "models/model_download.h"

#include "app/app_context.h"
#include "app/app_state.h"
#include "app/logging.h"
#include "app/text_utils.h"
#include "connections/service_hosts.h"
#include "models/gguf_extent.h"
#include "models/model_links.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "transport/tls_setup.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/NetException.h>
#include <Poco/URI.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <istream>
#include <mutex>
#include <system_error>
#include <thread>

// The three download events carry the thread's tag in GetInt. Progress has "received|total" as its
// string and the percentage in the extra long; done has the destination path, failed the message
// for the user.
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_FAILED, wxCommandEvent);
// Carries the generation number in GetInt, the address as it was asked for in the string and a
// ModelUrlProbe as payload.
wxDEFINE_EVENT(EVT_MODEL_LINK_PROBED, wxThreadEvent);

const char* const kNotGgufMessage = "The server sent something that isn't a GGUF model file (often a web "
                                    "page or an error message). Check that "
                                    "the link points to a .gguf file.";

namespace {

constexpr const char* kUserAgent = "Coralwing/1.0";
constexpr int kDownloadTimeoutSeconds = 60;
constexpr int kProbeTimeoutSeconds = 30;
// Eight redirects are followed, so up to nine requests are sent; a ninth redirect ends the
// attempt.
constexpr int kMaxRedirects = 8;
constexpr size_t kChunkBytes = 65536;
// Bytes between two progress reports, 2 MiB. A file of 5410000000 bytes gives at most about 2580
// reports instead of one for each read.
constexpr int64_t kProgressStepBytes = 2097152;
constexpr int kTempNameAttempts = 64;

// Names of the temporary files; the first download of a process uses 1.
std::atomic<uint64_t> g_tempSequence{0};
// Atomic because download threads read it while a test may set it.
std::atomic<int> g_timeoutSeconds{kDownloadTimeoutSeconds};
// How long to wait, after the announced length, for bytes the server should not send.
constexpr int kExtraBytesWaitMs = 1000;
// How often a wait for data looks at the cancel flag.
constexpr int kWaitSliceMs = 200;

// Held while a download makes its folder and temporary file, and while a failed one removes
// them: a cancelled download that empties its folder cannot pull it from under the next one.
std::mutex& FolderMutex() {
    // A local static is built on first use, and the language makes that first use work from
    // several threads at once.
    static std::mutex mutex;
    return mutex;
}

// A session whose body bytes we read ourselves: Poco's body streams report a chunked reply
// cut before its last chunk, a short fixed-length one and a read error all as a plain end of
// data (and a stalled TLS read waits twice the time-out).
class DownloadSession : public Poco::Net::HTTPSClientSession {
public:
    DownloadSession(const std::string& host, Poco::UInt16 port) : HTTPSClientSession(host, port) {}
    // Poco keeps buffered() and read() protected; these two wrappers open them to BodyReader.
    int Buffered() const { return buffered(); }
    // Up to length bytes, the session's buffer first; 0 when the connection has closed.
    int ReadRaw(char* buffer, std::streamsize length) { return read(buffer, length); }
};

// Thrown by BodyReader when its own deadline passes. The download loop turns it into Poco's
// time-out exception, so both kinds of stall end in one message.
struct StalledRead {};

// The response body with its end proven or not: the last chunk of a chunked reply, or every
// byte of an announced length; a body that ends with the connection proves nothing itself.
class BodyReader {
public:
    // Chunked and Length can reach Complete. Close cannot, so its caller needs other evidence that
    // the file is whole.
    enum class Framing { Chunked, Length, Close };
    // Keeps a reference, so the session must outlive the last Read or MoreFollows. Complete and
    // Malformed look at flags and may be called later. The length matters for Framing::Length
    // alone.
    BodyReader(DownloadSession& session, Framing framing, int64_t length, std::function<bool()> cancelled)
        : m_session(session), m_framing(framing), m_length(length), m_cancelled(std::move(cancelled)) {}

    // Bytes read (above 0), 0 at the end of the body (whole or not: Complete), -1 when cancelled.
    // Throws StalledRead when nothing arrives within the time-out.
    std::streamsize Read(char* buffer, size_t size) {
        if (m_framing == Framing::Close)
            return Raw(buffer, std::streamsize(size));
        if (m_framing == Framing::Length) {
            // An announced length of 0 ends here on the first call, complete without a read.
            if (m_received >= m_length) {
                m_complete = true;
                return 0;
            }
            // Asks for no more than is still due, so surplus bytes stay in the connection for
            // MoreFollows to find. With 100000 announced and a 65536 buffer, the second request is
            // for at most 34464.
            const std::streamsize n =
                Raw(buffer, std::streamsize(std::min<int64_t>(int64_t(size), m_length - m_received)));
            // A closed connection gives 0 and leaves m_complete false, which is how a short body
            // is told from a whole one.
            if (n > 0 && (m_received += n) >= m_length)
                m_complete = true;
            return n;
        }
        // No data is left in the current chunk: either the body has ended, or the next size line
        // must be read before more data.
        if (m_chunkLeft == 0) {
            if (m_complete || m_malformed)
                return 0;
            const int next = NextChunk();
            if (next <= 0)
                return next;
        }
        // Stops at the chunk's edge, since the bytes after it are framing and must not reach the
        // file. A connection closed inside a chunk returns 0 with m_complete still false.
        const std::streamsize n = Raw(buffer, std::streamsize(std::min<uint64_t>(size, m_chunkLeft)));
        if (n > 0) {
            m_chunkLeft -= uint64_t(n);
            m_afterChunk = m_chunkLeft == 0;
        }
        return n;
    }
    bool Complete() const { return m_complete; }
    bool Malformed() const { return m_malformed; }

    // After a whole announced length: whether the server goes on sending (it closes, or keeps
    // the connection quiet, when the length was true).
    bool MoreFollows() {
        try {
            // Buffered bytes are proof enough. Otherwise it polls for up to a second; a closed
            // connection also wakes the poll, so one byte is read to tell real data from a close.
            if (m_session.Buffered() > 0)
                return true;
            if (m_session.socket().available() <= 0 &&
                !m_session.socket().poll(Poco::Timespan(0, kExtraBytesWaitMs * 1000),
                                         Poco::Net::Socket::SELECT_READ))
                return false;
            char byte = 0;
            return m_session.ReadRaw(&byte, 1) > 0;
        } catch (...) {
            // An error while looking counts as nothing more: the announced length has already
            // arrived.
            return false;
        }
    }

private:
    // Waits in slices for data (the cancel flag is read between them), then reads.
    std::streamsize Raw(char* buffer, std::streamsize size) {
        // Bytes that the session or the TLS layer already holds are read without waiting, as a
        // poll of the socket may not report them.
        if (m_session.Buffered() == 0 && m_session.socket().available() <= 0) {
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::seconds(g_timeoutSeconds.load());
            for (;;) {
                // The flag is looked at before each wait of 200 ms, so a cancel is noticed within
                // about that time even when the server is silent.
                if (m_cancelled())
                    return -1;
                if (m_session.socket().poll(Poco::Timespan(0, kWaitSliceMs * 1000),
                                            Poco::Net::Socket::SELECT_READ))
                    break;
                // Tested after the poll, so data that arrives in the last slice still counts.
                if (std::chrono::steady_clock::now() >= deadline)
                    throw StalledRead{};
            }
        }
        return m_session.ReadRaw(buffer, size);
    }
    // One line of the chunk framing without its CR LF; 0 when the connection closed first.
    int Line(std::string& line) {
        line.clear();
        for (;;) {
            char c = 0;
            // One byte at a time, because whatever follows the line feed is chunk data and must
            // stay unread.
            const std::streamsize n = Raw(&c, 1);
            // Passes on 0 for a closed connection and -1 for a cancel, so callers test for <= 0.
            if (n <= 0)
                return int(n);
            if (c == '\n')
                break;
            // Bounds the memory a reply without line feeds can take up.
            if (line.size() > 4096) {
                m_malformed = true;
                return 0;
            }
            line += c;
        }
        // A line ended by a bare LF is accepted too.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        return 1;
    }
    // Reads the next chunk's size line (after the previous chunk's CR LF): 1 with m_chunkLeft
    // set, 0 at the end (the last chunk, a cut or bad framing), -1 when cancelled.
    int NextChunk() {
        std::string line;
        int got = 0;
        if (m_afterChunk) {
            // The CR LF that closes a chunk's data reads as an empty line. Any text there means
            // the data did not match the chunk's stated size.
            if ((got = Line(line)) <= 0)
                return got;
            if (!line.empty()) {
                m_malformed = true;
                return 0;
            }
            m_afterChunk = false;
        }
        if ((got = Line(line)) <= 0)
            return got;
        // Drops a chunk extension: "1a;name=x" leaves "1a", which is 26 bytes.
        const std::string digits = line.substr(0, line.find(';'));
        size_t i = 0, end = digits.size();
        while (end > i && (digits[end - 1] == ' ' || digits[end - 1] == '\t'))
            --end;
        uint64_t size = 0;
        // Fifteen hex digits are 60 bits, so the sum below cannot overflow 64 bits. An empty size
        // is bad framing too.
        if (i == end || end - i > 15) {
            m_malformed = true;
            return 0;
        }
        for (; i < end; ++i) {
            const int v = HexDigitValue(digits[i]);
            if (v < 0) {
                m_malformed = true;
                return 0;
            }
            // For "1F4" the value goes 1, 31, 500.
            size = size * 16 + uint64_t(v);
        }
        if (size == 0) {
            // Trailer lines up to the blank one; every byte of the body is in.
            m_complete = true;
            // The body is already marked complete, so a connection that closes among the trailers
            // does not spoil it. At most 64 lines are read.
            for (int lines = 0; lines < 64 && Line(line) > 0 && !line.empty(); ++lines) {
            }
            return 0;
        }
        m_chunkLeft = size;
        return 1;
    }

    DownloadSession& m_session;
    Framing m_framing;
    int64_t m_length;
    std::function<bool()> m_cancelled;
    // Counted for Framing::Length alone; RunModelDownload keeps its own total.
    int64_t m_received = 0;
    // Data bytes still to come in the current chunk; 0 means a size line is next, or the end.
    uint64_t m_chunkLeft = 0;
    // Set when a chunk's data is used up and its closing CR LF is still unread.
    bool m_afterChunk = false;
    bool m_complete = false;
    // Once set, Read returns 0, so the loop ends as at a normal end; the caller must ask Malformed
    // to see the difference.
    bool m_malformed = false;
};

// The address as it goes into the log: no query (signed links carry tokens there), no user info.
std::string LoggedAddress(const std::string& url) {
    return MaskUrlCredentials(url.substr(0, url.find_first_of("?#")));
}

std::string TempPathFor(const std::string& destination) {
    // Gives names such as model.gguf.download.4711.1. RemoveStaleDownloadParts takes this form
    // apart again, so change both together.
    return destination + ".download." + std::to_string(cw_platform::ProcessId()) + "." +
           std::to_string(++g_tempSequence);
}

bool IsRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// A "%" that does not start an escape stands for itself; the network library would refuse
// the whole address for it.
Poco::URI ParseAddress(const std::string& url) {
    std::string fixed;
    fixed.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        // "a%20b" stays as it is, while "100%.gguf" becomes "100%25.gguf". A "%" with fewer than
        // two characters after it cannot start an escape.
        const bool escape = url[i] == '%' && i + 2 < url.size() && HexDigitValue(url[i + 1]) >= 0 &&
                            HexDigitValue(url[i + 2]) >= 0;
        fixed += url[i] == '%' && !escape ? std::string("%25") : std::string(1, url[i]);
    }
    return Poco::URI(fixed);
}

// A Location that names a scheme replaces the address; anything else resolves against it.
std::string NextAddress(const std::string& current, const std::string& location) {
    // The address is returned as given, even with plain http; the https test at the top of the
    // caller's loop refuses it there.
    if (location.compare(0, 4, "http") == 0)
        return location;
    Poco::URI uri = ParseAddress(current);
    uri.resolve(location);
    return uri.toString();
}

unsigned short PortOf(const Poco::URI& uri) {
    const unsigned short port = uri.getPort();
    return port == 0 ? 443 : port;
}

std::string TargetOf(const Poco::URI& uri) {
    // A request line needs a target, so an address with nothing after the host asks for "/".
    const std::string target = uri.getPathAndQuery();
    return target.empty() ? "/" : target;
}

// The plain session for the link probe, which needs four bytes and can read them through Poco's
// own body stream.
std::unique_ptr<Poco::Net::HTTPSClientSession> OpenSession(const Poco::URI& uri, int timeoutSeconds) {
    auto session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), PortOf(uri));
    session->setTimeout(Poco::Timespan(timeoutSeconds, 0));
    return session;
}

std::unique_ptr<DownloadSession> OpenDownloadSession(const Poco::URI& uri, int timeoutSeconds) {
    auto session = std::make_unique<DownloadSession>(uri.getHost(), PortOf(uri));
    // A blocked TLS read waits its receive time-out and then as long again: half of it each
    // keeps one stalled read within the time-out.
    const Poco::Timespan whole(timeoutSeconds, 0), half(timeoutSeconds / 2 > 0 ? timeoutSeconds / 2 : 1, 0);
    session->setTimeout(whole, whole, half);
    return session;
}

// A plain decimal number (blanks around it allowed); false for anything else.
bool ParseDecimal(const std::string& text, int64_t& value) {
    size_t i = 0, end = text.size();
    while (i < end && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    while (end > i && (text[end - 1] == ' ' || text[end - 1] == '\t'))
        --end;
    if (i == end)
        return false;
    int64_t v = 0;
    for (; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // Tested before multiplying: at 922337203685477580 a further 7 gives exactly INT64_MAX and
        // passes, while an 8 is refused. The output is left alone on failure.
        if (v > (INT64_MAX - (text[i] - '0')) / 10)
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = v;
    return true;
}

// Returns -1 for a missing or unreadable header, since 0 is a real length.
int64_t HeaderNumber(const Poco::Net::HTTPResponse& response, const std::string& name) {
    int64_t value = -1;
    return ParseDecimal(response.get(name, ""), value) ? value : -1;
}

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

int CreateTempFile(const std::string& destination, std::string& tempPath, int& error) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        // The first try uses the name the caller put in tempPath. Later ones replace it, so on
        // return it is the name that was created or last tried.
        if (attempt > 0)
            tempPath = TempPathFor(destination);
        const int fd = cw_platform::CreateExclusiveFile(tempPath, 0644, error);
        // An existing file is the one error worth another name; others, such as a folder without
        // write access, would come back each time.
        if (fd >= 0 || error != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

bool RemoveFileQuietly(const std::string& path) {
    return path.empty() || cw_platform::RemoveFile(path);
}

std::string HttpStatusMessage(int status, const std::string& reason, const std::string& url) {
    std::string host;
    try {
        // An address that cannot be parsed leaves the host empty, and the status then gets its
        // general wording instead of an exception.
        host = ToLowerAscii(ParseAddress(url).getHost());
    } catch (...) {
        host.clear();
    }
    // The advice about licences fits the model hub alone, so the host of the address that answered
    // decides between the two messages.
    if (status == 401 || status == 403) {
        if (IsModelHubHost(host))
            return "This model is gated: Hugging Face requires signing in and accepting its license before "
                   "downloading, and Coralwing can't sign in for you. Look for a community upload of the "
                   "same model "
                   "(for example from " +
                   GetServiceHosts().model_publisher + " or unsloth).";
        return "The server refused access (HTTP " + std::to_string(status) + ").";
    }
    if (status == 404)
        return "File not found (HTTP 404). Check the link: it should point to a single .gguf file.";
    if (status == 429)
        return "The server is rate-limiting downloads (HTTP 429). Wait a few minutes and try again.";
    return "Server returned HTTP " + std::to_string(status) + " " + reason;
}

std::string AppendCertificateHint(const std::string& text) {
    // Looks for OpenSSL's own wording in the error text; text without either phrase comes back
    // unchanged.
    if (text.find("certificate verify failed") == std::string::npos &&
        text.find("SSL routines") == std::string::npos)
        return text;
    return text +
           "\n\nThis looks like an HTTPS certificate problem. It can happen on work/company networks, "
           "antivirus web "
           "filtering, or proxy-inspected traffic." +
           "\n\nTry downloading the model in your browser and placing the .gguf file in the Coralwing models "
           "folder, "
           "or try again from another network.";
}

void SetDownloadTimeoutForTesting(int seconds) {
    // Zero or less restores the default. A running download took its session time-outs and message
    // text at its start, but BodyReader reads the new value at its next wait.
    g_timeoutSeconds = seconds > 0 ? seconds : kDownloadTimeoutSeconds;
}

int RemoveStaleDownloadParts(const std::string& modelsFolder) {
    namespace fs = std::filesystem;
    // "<model>.download.<pid>.<n>": a part-file of a process that is gone.
    auto stale = [](const std::string& name) {
        // Searches from the right, so a model whose own name contains ".download." is still split
        // at the suffix.
        const size_t at = name.rfind(".download.");
        if (at == std::string::npos)
            return false;
        // 10 is the length of ".download.". For "m.gguf.download.4711.2" the rest is "4711.2",
        // which splits into process 4711 and number 2.
        const std::string rest = name.substr(at + 10);
        const size_t dot = rest.find('.');
        if (dot == std::string::npos || dot == 0 || dot + 1 == rest.size())
            return false;
        int64_t pid = 0, sequence = 0;
        // Both parts must be plain numbers, so a user's file with a similar name is left alone.
        if (!ParseDecimal(rest.substr(0, dot), pid) || !ParseDecimal(rest.substr(dot + 1), sequence))
            return false;
        // A part whose process still runs may be in use by another running copy, so it stays.
        return !cw_platform::IsLiveProcessOfOurs(uint64_t(pid));
    };
    int removed = 0;
    std::error_code ec;
    auto sweep = [&](const fs::path& folder) {
        // The error-code forms end the walk on an unreadable folder instead of throwing.
        std::error_code walk;
        for (fs::directory_iterator it(folder, walk), end; !walk && it != end; it.increment(walk)) {
            std::error_code kind;
            // is_regular_file follows links, so links are ruled out separately.
            if (!it->is_regular_file(kind) || it->is_symlink(kind))
                continue;
            const std::string name = it->path().filename().string();
            if (stale(name) && cw_platform::RemoveFile(it->path().string()))
                ++removed;
        }
    };
    const fs::path root = fs::u8path(modelsFolder);
    // symlink_status does not follow links: a models folder that is itself a link is not swept,
    // nor is a missing one.
    if (modelsFolder.empty() || !fs::is_directory(fs::symlink_status(root, ec)))
        return 0;
    sweep(root);
    // Catalogue models live one folder down.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        // Linked folders are not entered, which keeps the sweep inside the models folder.
        if (it->is_directory(kind) && !it->is_symlink(kind))
            sweep(it->path());
    }
    return removed;
}

// Blocks until the file is saved, refused or cancelled. The order matters: the reply's headers are
// checked before a file is made, the body is checked before the destination is touched, and the
// early exits go through failed or stopped so that the temporary file and folder are cleaned up.
ModelDownloadResult RunModelDownload(const ModelDownloadJob& job, const ModelDownloadProgress& progress) {
    ModelDownloadResult result;
    // Without a positive expected size there is nothing to compare with, so the demand for an
    // exact size lapses.
    const bool exact = job.requireExactSize && job.expectedSize > 0;
    const std::string& destination = job.destinationPath;
    // A job without a flag cannot be cancelled.
    auto cancelled = [&] { return job.cancel && job.cancel->load(); };
    int fd = -1;
    bool tempCreated = false;
    std::string ownedFolder = job.ownedFolder;
    // Closes and deletes the temporary file (a failure, a cancel, a vanished owner), and the
    // folder made for this download once nothing is left in it.
    auto discard = [&] {
        int ignored = 0;
        // The handle is closed before the file is removed because Windows refuses to delete a file
        // that is open in the ordinary way.
        if (fd >= 0)
            cw_platform::CloseFile(fd, ignored);
        fd = -1;
        std::lock_guard<std::mutex> lock(FolderMutex());
        // Removes the path only after this download created it; until then a file of that name may
        // belong to someone else.
        if (tempCreated)
            RemoveFileQuietly(result.tempPath);
        tempCreated = false;
        RemoveFolderIfEmpty(ownedFolder);
    };
    // Cleans up before it builds the result, so the caller gets the message when the temporary
    // file has already been dealt with.
    auto failed = [&](std::string message) {
        discard();
        result.end = ModelDownloadResult::End::Failed;
        result.message = std::move(message);
        return result;
    };
    auto stopped = [&] {
        discard();
        result.end = ModelDownloadResult::End::Stopped;
        return result;
    };
    auto cutOff = [&](int64_t received, const std::string& why) {
        return failed("Incomplete download.\n" + why + " (" + Decimal(received) +
                      " bytes arrived). The file was not saved. Try again.");
    };

    // Chosen before the first request, so the result holds a path even when the download fails
    // before a file exists.
    result.tempPath = TempPathFor(destination);
    const int timeoutSeconds = g_timeoutSeconds.load();
    try {
        // Inside the try block, so that an exception from the TLS setup becomes a failed result.
        EnsureTlsInitialized();
        std::string url = job.url;
        std::unique_ptr<DownloadSession> session;
        Poco::Net::HTTPResponse response;
        for (int redirects = 0;; ++redirects) {
            if (redirects > kMaxRedirects)
                return failed("Too many redirects \xE2\x80\x94 download failed");
            if (cancelled())
                return stopped();
            const Poco::URI uri = ParseAddress(url);
            // Tested on each hop, so a redirect cannot lead the download away from https.
            if (uri.getScheme() != "https")
                return failed(redirects == 0
                                  ? "Use an https:// link. Plain http downloads are not allowed."
                                  : "The link redirected to a non-https address; download refused.");
            session.reset();
            session = OpenDownloadSession(uri, timeoutSeconds);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, TargetOf(uri),
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("User-Agent", kUserAgent);
            request.set("Accept", "*/*");
            request.setHost(uri.getHost(), PortOf(uri));
            session->sendRequest(request);
            // Starts each hop with an empty reply, so no header of the redirect carries over.
            response = Poco::Net::HTTPResponse();
            // The stream this returns must stay unused: reading from it would take bytes away from
            // BodyReader.
            session->receiveResponse(response); // the body is read off the session below
            const int status = int(response.getStatus());
            if (IsRedirect(status)) {
                if (!response.has("Location"))
                    return failed("Redirect with no Location header");
                url = NextAddress(url, response.get("Location"));
                continue;
            }
            // No range was requested, so 200 is the one status that stands for the whole file;
            // even 206 is an error here.
            if (status != 200)
                return failed(HttpStatusMessage(status, response.getReason(), url));
            break;
        }

        // A chunked reply's length header means nothing (and a proxy may leave a stale one).
        const bool chunked = response.getChunkedTransferEncoding();
        // From here on, -1 means that no length was announced, either because the reply is chunked
        // or because the header is missing or unreadable.
        const int64_t contentLength = chunked ? -1 : HeaderNumber(response, "Content-Length");
        int64_t total = contentLength >= 0 ? contentLength : job.expectedSize;
        if (exact) {
            // Caught before the temporary file is made, so a changed file costs no disk space or
            // waiting.
            if (contentLength >= 0 && contentLength != job.expectedSize)
                return failed(
                    "The server changed the file size between the check and the download (expected " +
                    Decimal(job.expectedSize) + " bytes, now " + Decimal(contentLength) +
                    "). Nothing was saved. Try again.");
            total = job.expectedSize;
        }

        int error = 0;
        {
            std::lock_guard<std::mutex> lock(FolderMutex());
            // A cancelled download of the same folder may have emptied and removed it since the
            // owner looked: made again here, it is ours to remove.
            const std::string folder = ParentDirectory(destination);
            // create_directories returns true only when it made something, and a folder the caller
            // already named as owned keeps its place.
            if (!folder.empty() && !cw_platform::PathExists(folder)) {
                std::error_code ec;
                if (std::filesystem::create_directories(std::filesystem::u8path(folder), ec) &&
                    ownedFolder.empty())
                    ownedFolder = folder;
            }
            // Still under the lock: once the temporary file exists, the folder is no longer empty
            // and another download's clean-up leaves it standing.
            fd = CreateTempFile(destination, result.tempPath, error);
        }
        // tempCreated is still false here, so the clean-up does not delete a file that this
        // download failed to create.
        if (fd < 0)
            return failed("Cannot create temporary file:\n" + result.tempPath);
        tempCreated = true;

        BodyReader body(*session,
                        chunked
                            ? BodyReader::Framing::Chunked
                            : (contentLength >= 0 ? BodyReader::Framing::Length : BodyReader::Framing::Close),
                        contentLength, cancelled);
        char buffer[kChunkBytes];
        // The first four bytes may arrive over several reads, so they are gathered here.
        char head[4];
        size_t headBytes = 0;
        int64_t received = 0, lastPosted = 0;
        bool posted = false;
        while (!cancelled()) {
            std::streamsize n = 0;
            try {
                n = body.Read(buffer, kChunkBytes);
            } catch (const StalledRead&) {
                // An exception thrown inside a handler is not caught by the other handlers of the
                // same try, so this reaches the time-out handler at the end of the method.
                throw Poco::TimeoutException();
            } catch (const Poco::TimeoutException&) {
                // Poco's time-out derives from Poco::Exception, so it must be listed first or it
                // would be reported as a failed read.
                throw;
            } catch (const Poco::Exception& e) {
                if (cancelled())
                    return stopped();
                return failed("Network read failed before download completed.\n\nReason: " + e.displayText());
            }
            if (n < 0)
                return stopped();
            if (n == 0)
                break;
            // A cancelled download writes nothing more, even the chunk it was waiting for.
            if (cancelled())
                return stopped();
            if (headBytes < 4) {
                for (std::streamsize i = 0; i < n && headBytes < 4; ++i)
                    head[headBytes++] = buffer[i];
                // Tested before the write. Reads of 3 and 5 bytes give "GGU" and then "F", and the
                // test runs on the second; a body that ends before four bytes is caught after the
                // loop.
                if (headBytes == 4 && std::memcmp(head, "GGUF", 4) != 0)
                    return failed(kNotGgufMessage);
            }
            if (!cw_platform::WriteAll(fd, buffer, size_t(n), error))
                return failed("Disk write failed while downloading:\n" + destination +
                              "\n\nReason: " + cw_platform::ErrorText(error));
            received += n;
            // The first data is reported at once, later data after each 2 MiB. The last stretch
            // may go unreported, as the outcome follows it.
            if (!posted || received - lastPosted >= kProgressStepBytes) {
                // With no known total the percentage stays 0, which also avoids dividing by zero.
                int64_t percent = total < 1 ? 0 : received * 100 / total;
                // The total may be approximate: 840000000 of an expected 800000000 is 105 and
                // shown as 100.
                percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
                if (cancelled())
                    return stopped();
                posted = true;
                lastPosted = received;
                // A false return means the receiver wants no more, and it is treated like a
                // cancel.
                if (progress && !progress(received, total, int(percent)))
                    return stopped();
            }
        }
        if (cancelled())
            return stopped();
        // Must run while the session is open, so it comes before the reset below; the answer is
        // used further down.
        const bool moreThanAnnounced = contentLength >= 0 && body.Complete() && body.MoreFollows();
        // Flushed and closed before the move, so that a write error which shows up this late stops
        // the file from replacing an existing model.
        if (!cw_platform::SyncFile(fd, error))
            return failed("Disk flush failed while saving:\n" + destination +
                          "\n\nReason: " + cw_platform::ErrorText(error));
        const bool closed = cw_platform::CloseFile(fd, error);
        // Cleared before the result is tested, or the clean-up would close the same handle twice.
        fd = -1;
        if (!closed)
            return failed("Disk flush failed while saving:\n" + destination +
                          "\n\nReason: " + cw_platform::ErrorText(error));
        // The connection is no longer needed; from here on body is asked for its stored flags
        // alone.
        session.reset();
        if (cancelled())
            return stopped();

        if (received == 0)
            return failed("Download produced an empty file.");
        if (received < 4)
            return failed(kNotGgufMessage);
        // Framing faults are tested before the size checks, so the user hears the cause and not a
        // size mismatch that follows from it.
        if (body.Malformed())
            return cutOff(received, "The server's reply broke its own framing");
        if (contentLength >= 0 && contentLength != received)
            return failed("Incomplete download.\nExpected " + Decimal(contentLength) + " bytes, received " +
                          Decimal(received) + " bytes.");
        if (moreThanAnnounced)
            return failed("The server sent more than the " + Decimal(contentLength) +
                          " bytes it announced. The file was not saved. Try again.");
        if (chunked && !body.Complete())
            return cutOff(received, "The server's reply ended before its last chunk");
        // More than the file holds is not an incomplete file: the server sent something else too.
        const std::string sizeProblem =
            received > job.expectedSize ? "The server sent more than the file holds." : "Incomplete download.";
        // Applies to chunked replies and to those that end with the connection as well, since
        // neither announced a length to compare earlier.
        if (exact && received != job.expectedSize)
            return failed(sizeProblem + "\nExpected " + Decimal(job.expectedSize) +
                          " bytes, received " + Decimal(received) + " bytes. The file was not saved.");
        if (!chunked && contentLength < 0 && !exact) {
            // Only the closed connection marks the end, and a cut-off looks the same. The file's
            // own tensor table decides; a file whose table cannot be read, by a size known
            // within its tolerance.
            const GgufExtent extent = ReadGgufExtent(result.tempPath);
            if (extent.known) {
                // Any size from minBytes to maxBytes passes, because a writer may or may not pad
                // the last tensor: for 1124 and 1152, both ends are accepted.
                if (uint64_t(received) > extent.maxBytes)
                    return failed("The server sent more than the file holds.\nThe model's own table accounts for " +
                                  Decimal(int64_t(extent.minBytes)) + " bytes, received " + Decimal(received) +
                                  " bytes. The file was not saved. Try again.");
                if (uint64_t(received) < extent.minBytes)
                    return failed("Incomplete download.\nThe model's own table accounts for " +
                                  Decimal(int64_t(extent.minBytes)) + " bytes, received " +
                                  Decimal(received) + " bytes. The file was not saved. Try again.");
            } else if (job.expectedSize > 0 && job.sizeTolerance > 0) {
                const int64_t off =
                    received > job.expectedSize ? received - job.expectedSize : job.expectedSize - received;
                // With 800000000 expected and a tolerance of 40000000, sizes from 760000000 to
                // 840000000 pass.
                if (off > job.sizeTolerance)
                    return failed(sizeProblem + "\nExpected about " + Decimal(job.expectedSize) +
                                  " bytes, received " + Decimal(received) +
                                  " bytes. The file was not saved. Try again.");
            } else {
                // With neither a readable table nor an approximate size, nothing shows that the
                // file is whole, so it is refused.
                return cutOff(received, "The server did not say how large the file is, and the file's own "
                                        "table does not show it whole");
            }
        }
        uint64_t onDisk = 0;
        if (!cw_platform::FileSize(result.tempPath, onDisk))
            return failed("Could not verify temporary file:\n" + result.tempPath);
        // Compares what the file system holds with what was received, as the last test before the
        // destination is replaced.
        if (onDisk != uint64_t(received))
            return failed("Downloaded file size check failed.\nExpected " + Decimal(received) +
                          " bytes on disk.");

        if (!cw_platform::ReplaceFile(result.tempPath, destination, true, error)) {
            const std::string reason = error != 0 ? cw_platform::ErrorText(error) : std::string();
            std::string message = "Could not save downloaded file to:\n" + destination;
            if (!reason.empty())
                message += "\n\nReason: " + reason;
            message += "\n\nYour existing model file was not removed. The temporary download remains at:\n" +
                       result.tempPath;
            // Keeps the clean-up in failed from deleting the part; its folder then stays too, as
            // it is not empty.
            tempCreated = false; // left for the user
            return failed(message);
        }
        tempCreated = false;
        result.end = ModelDownloadResult::End::Saved;
        result.bytes = received;
        return result;
    } catch (const Poco::TimeoutException&) {
        // Once the user has cancelled, an error is of no interest, so the flag is read before a
        // message is built. The handlers below do the same.
        if (cancelled())
            return stopped();
        return failed("The download timed out: the server sent nothing for " +
                      std::to_string(timeoutSeconds) + " seconds. Nothing was saved. Try again.");
    } catch (const Poco::Exception& e) {
        if (cancelled())
            return stopped();
        return failed(AppendCertificateHint(e.displayText()));
    } catch (const std::exception& e) {
        if (cancelled())
            return stopped();
        return failed(AppendCertificateHint(e.what()));
    }
}

namespace {
// Null until the application context and its state exist.
Poco::Logger* ApplicationLogger() {
    const AppContext* context = GetAppContext();
    return context && context->appState ? context->appState->logger : nullptr;
}

ModelDownloadJob MakeJob(std::string url, std::string destinationPath, int64_t expectedSize,
                         DownloadCancelFlag cancelFlag, bool requireExactSize) {
    ModelDownloadJob job;
    job.url = std::move(url);
    job.destinationPath = std::move(destinationPath);
    job.expectedSize = expectedSize;
    // The other members, such as ownedFolder and sizeTolerance, keep their defaults.
    job.requireExactSize = requireExactSize && expectedSize > 0;
    job.cancel = std::move(cancelFlag);
    return job;
}
} // namespace

DownloadThread::DownloadThread(wxEvtHandler* target, std::string url, std::string destinationPath,
                               int64_t expectedSize, DownloadCancelFlag cancelFlag, WeakAliveToken alive,
                               int tag, bool requireExactSize)
    : DownloadThread(target,
                     MakeJob(std::move(url), std::move(destinationPath), expectedSize, std::move(cancelFlag),
                             requireExactSize),
                     std::move(alive), tag) {}

// A detached wxThread deletes itself when it ends, so create it with new and do not touch it once
// it runs. The cancel flag is copied from m_job because job has been moved from, which requires
// m_job to be declared before m_cancelFlag. The logger and the work entry are taken on the
// creating thread, before the thread runs.
DownloadThread::DownloadThread(wxEvtHandler* target, ModelDownloadJob job, WeakAliveToken alive, int tag)
    : wxThread(wxTHREAD_DETACHED), m_target(target), m_job(std::move(job)), m_cancelFlag(m_job.cancel),
      m_alive(std::move(alive)), m_tag(tag), m_logger(ApplicationLogger()),
      m_work(InFlightWorkRegistry::Instance().Take()) {
    m_job.requireExactSize = m_job.requireExactSize && m_job.expectedSize > 0;
}

DownloadThread::~DownloadThread() = default;

bool DownloadThread::Cancelled() const {
    return m_cancelFlag && m_cancelFlag->load();
}

// Takes ownership of the event: it is deleted after a cancel and handed to PostEventIfAlive
// otherwise. The progress callback returns this result, so a false ends the download.
bool DownloadThread::Post(wxCommandEvent* event) {
    event->SetInt(m_tag);
    if (Cancelled()) {
        delete event;
        return false;
    }
    return PostEventIfAlive(m_target, m_alive, event);
}

wxThread::ExitCode DownloadThread::Entry() {
    auto progress = [this](int64_t received, int64_t total, int percent) {
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_PROGRESS, 0);
        // Both counts travel as text because a file can exceed 2 GB, more than a 32-bit int or
        // long holds.
        event->SetString(
            wxString::Format("%lld|%lld", static_cast<long long>(received), static_cast<long long>(total)));
        event->SetExtraLong(percent);
        return Post(event);
    };
    const std::string address = LoggedAddress(m_job.url);
    LogInfo(m_logger, "Download started: " + address + " -> " + m_job.destinationPath);
    ModelDownloadResult result;
    // RunModelDownload turns errors in its main part into results; this catches an exception from
    // outside that part, so that it does not leave the thread's entry function.
    try {
        result = RunModelDownload(m_job, progress);
    } catch (const std::exception& e) {
        result.end = ModelDownloadResult::End::Failed;
        result.message = e.what();
    }
    if (result.end == ModelDownloadResult::End::Saved) {
        LogInfo(m_logger, "Download finished: " + m_job.destinationPath + " (" +
                              std::to_string(result.bytes) + " bytes)");
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_DONE, 0);
        event->SetString(wxString::FromUTF8(m_job.destinationPath));
        // If a cancel came after the file was saved, Post drops the event, but the file and the
        // log line remain.
        Post(event);
    } else if (result.end == ModelDownloadResult::End::Failed && !Cancelled()) {
        std::string oneLine = result.message;
        // Keeps the log entry on one line; the event below carries the message with its line
        // breaks.
        for (char& c : oneLine)
            if (c == '\n')
                c = ' ';
        LogWarning(m_logger, "Download failed: " + address + ": " + oneLine);
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_FAILED, 0);
        event->SetString(wxString::FromUTF8(result.message));
        Post(event);
    } else {
        // Reached for a stopped download and also for a failed one whose flag was set meanwhile;
        // neither sends an event.
        LogInfo(m_logger, "Download cancelled: " + address);
    }
    return nullptr;
}

// Asks for the first four bytes of the file, which is enough to recognise a GGUF and usually to
// learn the full size. It blocks, so StartModelLinkProbe runs it on a thread.
ModelUrlProbe ProbeModelUrl(const std::string& url) {
    ModelUrlProbe probe;
    try {
        EnsureTlsInitialized();
        std::string current = url;
        for (int redirects = 0;; ++redirects) {
            if (redirects > kMaxRedirects) {
                probe.error = "Too many redirects.";
                return probe;
            }
            const Poco::URI uri = ParseAddress(current);
            if (uri.getScheme() != "https") {
                probe.error = "The link redirected to a non-https address; download refused.";
                return probe;
            }
            // The session lives for one pass of the loop, and the body stream must not be used
            // after it is gone.
            auto session = OpenSession(uri, kProbeTimeoutSeconds);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, TargetOf(uri),
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("User-Agent", kUserAgent);
            request.set("Accept", "*/*");
            request.set("Range", "bytes=0-3");
            session->sendRequest(request);
            Poco::Net::HTTPResponse response;
            std::istream& body = session->receiveResponse(response);
            const int status = int(response.getStatus());
            if (IsRedirect(status)) {
                if (!response.has("Location")) {
                    probe.error = "Redirect with no Location header.";
                    return probe;
                }
                current = NextAddress(current, response.get("Location"));
                continue;
            }
            if (status == 206) {
                const std::string range = response.get("Content-Range", "");
                // Content-Length would be 4 here; the full size stands after the slash. "bytes
                // 0-3/5410000000" gives 5410000000, while a "*" for an unknown size is not a
                // number and leaves probe.size alone.
                const size_t slash = range.rfind('/');
                int64_t size = -1;
                if (slash != std::string::npos && ParseDecimal(range.substr(slash + 1), size))
                    probe.size = size;
            } else if (status == 200) {
                probe.size = HeaderNumber(response, "Content-Length");
            } else {
                probe.error = HttpStatusMessage(status, response.getReason(), current);
                return probe;
            }
            // A server that ignores the range sends the whole file: four bytes are enough.
            char head[4];
            body.read(head, 4);
            // gcount guards against a body shorter than four bytes, which would leave part of head
            // unset.
            if (body.gcount() == 4 && std::memcmp(head, "GGUF", 4) == 0)
                probe.ok = true;
            else
                probe.error = kNotGgufMessage;
            return probe;
        }
    } catch (const Poco::Exception& e) {
        // The same handling as in the download, so a certificate problem gives the same advice in
        // both places.
        probe.ok = false;
        probe.error = AppendCertificateHint(e.displayText());
    } catch (const std::exception& e) {
        probe.ok = false;
        probe.error = AppendCertificateHint(e.what());
    }
    return probe;
}

void RunModelLinkProbe(InFlightWorkGuard guard, wxEvtHandler* target, WeakAliveToken alive, std::string url,
                       int generation) {
    ModelUrlProbe probe = ProbeModelUrl(url);
    auto* event = new wxThreadEvent(EVT_MODEL_LINK_PROBED, -1);
    event->SetInt(generation);
    // The address as asked for, not the one reached after redirects, so the receiver can match it
    // with its own input.
    event->SetString(wxString::FromUTF8(url));
    event->SetPayload(probe);
    PostEventIfAlive(target, alive, event);
    // Released after the event is posted, so the work counts as running until then.
    guard.Release();
}

bool StartModelLinkProbe(wxEvtHandler* target, WeakAliveToken alive, std::string url, int generation) {
    // Taken before the thread starts, so there is no gap in which the probe runs uncounted.
    InFlightWorkGuard guard = InFlightWorkRegistry::Instance().Take();
    try {
        // The arguments are moved into the thread's own storage, so nothing refers to this call
        // after detach. On a false return no event will come, and the caller must handle that
        // itself.
        std::thread(RunModelLinkProbe, std::move(guard), target, std::move(alive), std::move(url), generation)
            .detach();
        return true;
    } catch (const std::system_error&) {
        return false; // the guard went down with the thread's start data
    }
}
