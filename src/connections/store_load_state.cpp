/*
 * Keeps the error, backup path and save block of a store's last load in step: Fail sets all three,
 * Clear resets them, and StartFresh leaves only the backup path.
 */
#include "connections/store_load_state.h"

#include "app/atomic_file.h"

#include <wx/log.h>
#include <wx/string.h>

void StoreLoadState::Clear() {
    m_error.clear();
    m_backupPath.clear();
    m_saveBlocked = false;
}

bool StoreLoadState::Fail(const char* storeName, const std::string& path, const std::string& message) {
    m_saveBlocked = true;
    m_error = message;
    m_backupPath = BackupUnreadableFile(wxString::FromUTF8(path));
    wxLogWarning("%s: %s; saving is disabled until this is resolved.", storeName,
                 wxString::FromUTF8(message));
    return false;
}

void StoreLoadState::StartFresh() {
    m_saveBlocked = false;
    m_error.clear();
}
