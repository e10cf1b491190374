#include "models/model_download.h"

#include "app/text_utils.h"
#include "connections/service_hosts.h"
#include "models/model_links.h"
#include "platform/fs.h"
#include "transport/tls_setup.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/URI.h>

#include <cerrno>
#include <cstring>
#include <istream>
#include <system_error>
#include <thread>

wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_PROGRESS, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_DONE, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_DOWNLOAD_FAILED, wxCommandEvent);
wxDEFINE_EVENT(EVT_MODEL_LINK_PROBED, wxThreadEvent);

const char* const kNotGgufMessage = "The server sent something that isn't a GGUF model file (often a web "
                                    "page or an error message). Check that "
                                    "the link points to a .gguf file.";

namespace {

constexpr const char* kUserAgent = "Coralwing/1.0";
constexpr int kDownloadTimeoutSeconds = 60;
constexpr int kProbeTimeoutSeconds = 30;
constexpr int kMaxRedirects = 8;
constexpr size_t kChunkBytes = 65536;
constexpr int64_t kProgressStepBytes = 2097152;
constexpr int kTempNameAttempts = 64;

// Names of the temporary files; the first download of a process uses 1.
std::atomic<uint64_t> g_tempSequence{0};

std::string TempPathFor(const std::string& destination) {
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
        const bool escape = url[i] == '%' && i + 2 < url.size() && HexDigitValue(url[i + 1]) >= 0 &&
                            HexDigitValue(url[i + 2]) >= 0;
        fixed += url[i] == '%' && !escape ? std::string("%25") : std::string(1, url[i]);
    }
    return Poco::URI(fixed);
}

// A Location that names a scheme replaces the address; anything else resolves against it.
std::string NextAddress(const std::string& current, const std::string& location) {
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
    const std::string target = uri.getPathAndQuery();
    return target.empty() ? "/" : target;
}

std::unique_ptr<Poco::Net::HTTPSClientSession> OpenSession(const Poco::URI& uri, int timeoutSeconds) {
    auto session = std::make_unique<Poco::Net::HTTPSClientSession>(uri.getHost(), PortOf(uri));
    session->setTimeout(Poco::Timespan(timeoutSeconds, 0));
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
        if (v > (INT64_MAX - (text[i] - '0')) / 10)
            return false;
        v = v * 10 + (text[i] - '0');
    }
    value = v;
    return true;
}

int64_t HeaderNumber(const Poco::Net::HTTPResponse& response, const std::string& name) {
    int64_t value = -1;
    return ParseDecimal(response.get(name, ""), value) ? value : -1;
}

std::string Decimal(int64_t value) {
    return std::to_string(value);
}

int CreateTempFile(const std::string& destination, std::string& tempPath, int& error) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
        if (attempt > 0)
            tempPath = TempPathFor(destination);
        const int fd = cw_platform::CreateExclusiveFile(tempPath, 0644, error);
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
        host = ToLowerAscii(ParseAddress(url).getHost());
    } catch (...) {
        host.clear();
    }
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

ModelDownloadResult RunModelDownload(const ModelDownloadJob& job, const ModelDownloadProgress& progress) {
    ModelDownloadResult result;
    const bool exact = job.requireExactSize && job.expectedSize > 0;
    const std::string& destination = job.destinationPath;
    auto cancelled = [&] { return job.cancel && job.cancel->load(); };
    int fd = -1;
    bool tempCreated = false;
    // Closes and deletes the temporary file (a failure, a cancel, a vanished owner).
    auto discard = [&] {
        int ignored = 0;
        if (fd >= 0)
            cw_platform::CloseFile(fd, ignored);
        fd = -1;
        if (tempCreated)
            RemoveFileQuietly(result.tempPath);
        tempCreated = false;
    };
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

    result.tempPath = TempPathFor(destination);
    try {
        EnsureTlsInitialized();
        std::string url = job.url;
        std::unique_ptr<Poco::Net::HTTPSClientSession> session;
        Poco::Net::HTTPResponse response;
        std::istream* body = nullptr;
        for (int redirects = 0;; ++redirects) {
            if (redirects > kMaxRedirects)
                return failed("Too many redirects \xE2\x80\x94 download failed");
            if (cancelled())
                return stopped();
            const Poco::URI uri = ParseAddress(url);
            if (uri.getScheme() != "https")
                return failed(redirects == 0
                                  ? "Use an https:// link. Plain http downloads are not allowed."
                                  : "The link redirected to a non-https address; download refused.");
            session.reset();
            session = OpenSession(uri, kDownloadTimeoutSeconds);
            Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, TargetOf(uri),
                                           Poco::Net::HTTPMessage::HTTP_1_1);
            request.set("User-Agent", kUserAgent);
            request.set("Accept", "*/*");
            request.setHost(uri.getHost(), PortOf(uri));
            session->sendRequest(request);
            response = Poco::Net::HTTPResponse();
            body = &session->receiveResponse(response);
            const int status = int(response.getStatus());
            if (IsRedirect(status)) {
                if (!response.has("Location"))
                    return failed("Redirect with no Location header");
                url = NextAddress(url, response.get("Location"));
                continue;
            }
            if (status != 200)
                return failed(HttpStatusMessage(status, response.getReason(), url));
            break;
        }

        const int64_t contentLength = HeaderNumber(response, "Content-Length");
        int64_t total = contentLength >= 0 ? contentLength : job.expectedSize;
        if (exact) {
            if (contentLength >= 0 && contentLength != job.expectedSize)
                return failed(
                    "The server changed the file size between the check and the download (expected " +
                    Decimal(job.expectedSize) + " bytes, now " + Decimal(contentLength) +
                    "). Nothing was saved. Try again.");
            total = job.expectedSize;
        }

        int error = 0;
        fd = CreateTempFile(destination, result.tempPath, error);
        if (fd < 0)
            return failed("Cannot create temporary file:\n" + result.tempPath);
        tempCreated = true;

        char buffer[kChunkBytes];
        char head[4];
        size_t headBytes = 0;
        int64_t received = 0, lastPosted = 0;
        bool posted = false;
        while (!cancelled()) {
            body->read(buffer, std::streamsize(kChunkBytes));
            const std::streamsize n = body->gcount();
            if (n <= 0)
                break;
            // A cancelled download writes nothing more, even the chunk it was waiting for.
            if (cancelled())
                return stopped();
            if (headBytes < 4) {
                for (std::streamsize i = 0; i < n && headBytes < 4; ++i)
                    head[headBytes++] = buffer[i];
                if (headBytes == 4 && std::memcmp(head, "GGUF", 4) != 0)
                    return failed(kNotGgufMessage);
            }
            if (!cw_platform::WriteAll(fd, buffer, size_t(n), error))
                return failed("Disk write failed while downloading:\n" + destination);
            received += n;
            if (!posted || received - lastPosted >= kProgressStepBytes) {
                int64_t percent = total < 1 ? 0 : received * 100 / total;
                percent = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
                if (cancelled())
                    return stopped();
                posted = true;
                lastPosted = received;
                if (progress && !progress(received, total, int(percent)))
                    return stopped();
            }
        }
        if (cancelled())
            return stopped();
        if (body->bad())
            return failed("Network read failed before download completed.");
        if (!cw_platform::SyncFile(fd, error))
            return failed("Disk flush failed while saving:\n" + destination);
        const bool closed = cw_platform::CloseFile(fd, error);
        fd = -1;
        if (!closed)
            return failed("Disk flush failed while saving:\n" + destination);
        session.reset();

        if (received == 0)
            return failed("Download produced an empty file.");
        if (received < 4)
            return failed(kNotGgufMessage);
        if (contentLength >= 0 && contentLength != received)
            return failed("Incomplete download.\nExpected " + Decimal(contentLength) + " bytes, received " +
                          Decimal(received) + " bytes.");
        if (exact && received != job.expectedSize)
            return failed("Incomplete download.\nExpected " + Decimal(job.expectedSize) +
                          " bytes, received " + Decimal(received) + " bytes. The file was not saved.");
        uint64_t onDisk = 0;
        if (!cw_platform::FileSize(result.tempPath, onDisk))
            return failed("Could not verify temporary file:\n" + result.tempPath);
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
            tempCreated = false; // left for the user
            return failed(message);
        }
        tempCreated = false;
        result.end = ModelDownloadResult::End::Saved;
        return result;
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

DownloadThread::DownloadThread(wxEvtHandler* target, std::string url, std::string destinationPath,
                               int64_t expectedSize, DownloadCancelFlag cancelFlag, WeakAliveToken alive,
                               int tag, bool requireExactSize)
    : wxThread(wxTHREAD_DETACHED), m_target(target), m_url(std::move(url)),
      m_destinationPath(std::move(destinationPath)), m_expectedSize(expectedSize),
      m_requireExactSize(requireExactSize && expectedSize > 0), m_cancelFlag(std::move(cancelFlag)),
      m_alive(std::move(alive)), m_tag(tag), m_work(InFlightWorkRegistry::Instance().Take()) {}

DownloadThread::~DownloadThread() = default;

bool DownloadThread::Cancelled() const {
    return m_cancelFlag && m_cancelFlag->load();
}

bool DownloadThread::Post(wxCommandEvent* event) {
    event->SetInt(m_tag);
    if (Cancelled()) {
        delete event;
        return false;
    }
    return PostEventIfAlive(m_target, m_alive, event);
}

wxThread::ExitCode DownloadThread::Entry() {
    ModelDownloadJob job;
    job.url = m_url;
    job.destinationPath = m_destinationPath;
    job.expectedSize = m_expectedSize;
    job.requireExactSize = m_requireExactSize;
    job.cancel = m_cancelFlag;
    auto progress = [this](int64_t received, int64_t total, int percent) {
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_PROGRESS, 0);
        event->SetString(
            wxString::Format("%lld|%lld", static_cast<long long>(received), static_cast<long long>(total)));
        event->SetExtraLong(percent);
        return Post(event);
    };
    ModelDownloadResult result;
    try {
        result = RunModelDownload(job, progress);
    } catch (const std::exception& e) {
        result.end = ModelDownloadResult::End::Failed;
        result.message = e.what();
    }
    if (result.end == ModelDownloadResult::End::Saved) {
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_DONE, 0);
        event->SetString(wxString::FromUTF8(m_destinationPath));
        Post(event);
    } else if (result.end == ModelDownloadResult::End::Failed) {
        auto* event = new wxCommandEvent(EVT_MODEL_DOWNLOAD_FAILED, 0);
        event->SetString(wxString::FromUTF8(result.message));
        Post(event);
    }
    return nullptr;
}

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
            if (body.gcount() == 4 && std::memcmp(head, "GGUF", 4) == 0)
                probe.ok = true;
            else
                probe.error = kNotGgufMessage;
            return probe;
        }
    } catch (const Poco::Exception& e) {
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
    event->SetString(wxString::FromUTF8(url));
    event->SetPayload(probe);
    PostEventIfAlive(target, alive, event);
    guard.Release();
}

bool StartModelLinkProbe(wxEvtHandler* target, WeakAliveToken alive, std::string url, int generation) {
    InFlightWorkGuard guard = InFlightWorkRegistry::Instance().Take();
    try {
        std::thread(RunModelLinkProbe, std::move(guard), target, std::move(alive), std::move(url), generation)
            .detach();
        return true;
    } catch (const std::system_error&) {
        return false; // the guard went down with the thread's start data
    }
}
