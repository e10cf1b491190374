// Model files from the internet: DownloadThread fetches one file over HTTPS into a
// temporary file beside its destination, reports progress, checks that the body is a GGUF
// file of the announced size and moves it into place (an older file of the same name stays
// whole until then); ProbeModelUrl checks a link before a download starts. Also the texts a
// user reads for HTTP statuses and TLS failures.
//
// Threads: DownloadThread::Entry, RunModelDownload and ProbeModelUrl block on the network
// and never run on the GUI thread; they touch no window and report only through
// PostEventIfAlive. The only state shared with an owner is the atomic cancel flag.
#pragma once

#include "app/post_event.h"

#include <wx/event.h>
#include <wx/thread.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace Poco {
class Logger;
}

// wxCommandEvent, id 0, int = the thread's tag. Progress: string "received|total" (decimal
// byte counts), extra long = percent 0..100. Done: string = the destination path. Failed:
// string = the message for the user.
wxDECLARE_EVENT(EVT_MODEL_DOWNLOAD_PROGRESS, wxCommandEvent);
wxDECLARE_EVENT(EVT_MODEL_DOWNLOAD_DONE, wxCommandEvent);
wxDECLARE_EVENT(EVT_MODEL_DOWNLOAD_FAILED, wxCommandEvent);

using DownloadCancelFlag = std::shared_ptr<std::atomic<bool>>;

// What one download is asked to do.
struct ModelDownloadJob {
    std::string url;             // https only
    std::string destinationPath; // its folder must exist
    int64_t expectedSize = 0;    // 0 when unknown
    bool requireExactSize = false;
    // Without a length from the server and a GGUF table we can read: how far the size may be
    // from expectedSize (the catalogue's approximate sizes); 0: no such check.
    int64_t sizeTolerance = 0;
    // The folder the owner made for this download: removed again, when empty, after a
    // failure or a cancel (and made again if a cancelled download before took it away).
    std::string ownedFolder;
    DownloadCancelFlag cancel; // may be null: never cancelled
};

struct ModelDownloadResult {
    enum class End { Saved, Failed, Stopped };
    End end = End::Failed;
    std::string message;  // the user text of a failure
    std::string tempPath; // the temporary file the attempt used (still on disk only after a failed move)
    int64_t bytes = 0;    // the size of a saved file
};

// Called after the first chunk and then every 2 MiB; false when the owner is gone, which
// stops the download without a result for anyone.
using ModelDownloadProgress = std::function<bool(int64_t received, int64_t total, int percent)>;

// The whole download on the calling thread: redirects (at most 8, https only), the GGUF and
// size checks, the temporary file "<destination>.download.<pid>.<n>" (created exclusively,
// deleted on every failure but a failed final move) and the durable move into place.
// Stopped when the cancel flag was seen set or progress returned false.
// A body whose end only the closing connection marks counts as whole when the exact size or
// the file's own GGUF table says so, or, for a file whose table cannot be read, the size
// within sizeTolerance.
// The 60 s time-out holds for a stalled read too, which fails saying it timed out.
ModelDownloadResult RunModelDownload(const ModelDownloadJob& job, const ModelDownloadProgress& progress);
// Shortens the time-out of every later download (seconds; 0 restores 60 s).
void SetDownloadTimeoutForTesting(int seconds);
// Deletes the part-files ("<model>.download.<pid>.<n>") that processes no longer alive left in
// the models folder and its subfolders; returns how many.
int RemoveStaleDownloadParts(const std::string& modelsFolder);

// A detached worker around RunModelDownload. It counts as in-flight work from construction
// to destruction, so shut-down waits for it once its owner has cancelled it. After Run the
// owner never touches it; when Run fails the owner deletes it and no event comes.
class DownloadThread : public wxThread {
public:
    DownloadThread(wxEvtHandler* target, std::string url, std::string destinationPath, int64_t expectedSize,
                   DownloadCancelFlag cancelFlag, WeakAliveToken alive, int tag, bool requireExactSize);
    // The whole job (size tolerance, owned folder); the cancel flag is the job's.
    DownloadThread(wxEvtHandler* target, ModelDownloadJob job, WeakAliveToken alive, int tag);
    ~DownloadThread() override;

protected:
    ExitCode Entry() override;

private:
    bool Cancelled() const;
    bool Post(wxCommandEvent* event);

    wxEvtHandler* m_target;
    ModelDownloadJob m_job;
    DownloadCancelFlag m_cancelFlag;
    WeakAliveToken m_alive;
    int m_tag;
    Poco::Logger* m_logger; // the application's log, taken on the owner's thread; may be null
    InFlightWorkGuard m_work;
};

// The result of checking a link.
struct ModelUrlProbe {
    bool ok = false;   // the link answered with the start of a GGUF file
    int64_t size = -1; // the file's size; -1 when the server did not tell
    std::string error; // the user message unless ok
};

// GET with "Range: bytes=0-3" (redirects as the download, 30 s per request): the size from
// "Content-Range" (206) or "Content-Length" (200), and whether the body starts with "GGUF".
ModelUrlProbe ProbeModelUrl(const std::string& url);

// wxThreadEvent, id -1: int = the probe generation, string = the probed address, payload =
// ModelUrlProbe.
wxDECLARE_EVENT(EVT_MODEL_LINK_PROBED, wxThreadEvent);

// The body of a probe thread: probes, posts EVT_MODEL_LINK_PROBED to target while alive,
// then releases the in-flight count it was given.
void RunModelLinkProbe(InFlightWorkGuard guard, wxEvtHandler* target, WeakAliveToken alive, std::string url,
                       int generation);
// Counts one unit of in-flight work and starts RunModelLinkProbe on a detached thread; false
// (nothing counted, nothing posted) when the thread could not be started.
bool StartModelLinkProbe(wxEvtHandler* target, WeakAliveToken alive, std::string url, int generation);

// The user text of an HTTP status from url; 401 and 403 from the model hub explain gated models.
std::string HttpStatusMessage(int status, const std::string& reason, const std::string& url);
// The text with two paragraphs of advice appended when it looks like a certificate failure.
std::string AppendCertificateHint(const std::string& text);
// Deletes the file when it exists; true when nothing is left (an empty path: true at once).
bool RemoveFileQuietly(const std::string& path);

// The refusal of a body that does not start with "GGUF" (probe and download).
extern const char* const kNotGgufMessage;
