/*
 * Saves pasted text to a new file and supplies the texts shown when that fails. PasteStamp and
 * PastedTextFileName build the name, PasteTextRefusal tests size and count, and SavePastedText
 * does the disk work. It does not call PasteTextRefusal, so the limits hold only where a caller
 * asks first.
 */
#include "mainwindow/paste_attachment.h"

#include "transcript/pending_attachments.h"

#include <wx/file.h>
#include <wx/filefn.h>
#include <wx/filename.h>
#include <wx/log.h>

namespace {

// A folder of that name blocks the file just as a file does.
bool NameTaken(const wxString& path) {
    return wxFileName::FileExists(path) || wxFileName::DirExists(path);
}

} // namespace

std::string PasteStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

std::string PastedTextFileName(const std::string& stamp, int n) {
    return "Pasted-text-" + stamp + (n > 0 ? "-" + std::to_string(n) : std::string()) + ".txt";
}

// Exactly 67108864 bytes still passes; when both limits are broken, the size line is the one
// returned.
std::string PasteTextRefusal(uint64_t bytes, size_t pendingAttachments) {
    if (bytes > kPasteMaxBytes)
        return "This paste exceeds the 64 MiB attachment limit.";
    if (pendingAttachments >= kMaxPendingAttachments)
        return "Remove an attachment before adding another.";
    return {};
}

bool SavePastedText(const std::string& folder, const std::string& text, const std::string& stamp,
                    std::string& savedPath, std::string& failure) {
    const wxString dir = wxString::FromUTF8(folder);
    if (folder.empty() ||
        (!wxFileName::DirExists(dir) && !wxFileName::Mkdir(dir, wxS_DIR_DEFAULT, wxPATH_MKDIR_FULL))) {
        failure = "Could not create the folder for this attachment.";
        return false;
    }
    for (int n = 0; n <= 9999; ++n) {
        const wxString path = wxFileName(dir, wxString::FromUTF8(PastedTextFileName(stamp, n))).GetFullPath();
        if (NameTaken(path))
            continue;
        wxFile file;
        {
            wxLogNull quiet; // a lost race is handled below, not shown
            // With overwrite off, Create fails if the name appeared after the test above. A name
            // taken by now means trying the next number; a name still free means a real error,
            // which ends the search.
            if (!file.Create(path, false)) {
                if (NameTaken(path))
                    continue;
                failure = "Could not save the pasted text attachment.";
                return false;
            }
        }
        // A short write or a failed close counts as failure, so savedPath is set only for a
        // complete file.
        const bool written = file.Write(text.data(), text.size()) == text.size();
        const bool closed = file.Close();
        if (!written || !closed) {
            wxRemoveFile(path);
            failure = "Could not finish saving the pasted text attachment.";
            return false;
        }
        savedPath = path.utf8_string();
        return true;
    }
    failure = "Could not choose a filename for this attachment.";
    return false;
}

std::string PasteFailureText(const std::string& failure) {
    return failure +
           "\n\nYour draft and clipboard have not been changed. Ctrl+Shift+V pastes directly into the "
           "message instead.";
}
