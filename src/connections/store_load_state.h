// How a connection store's last load ended. A file that could not be used is copied aside
// and never saved over: saving stays blocked until the user chooses to start fresh.
// Not thread-safe on its own: it lives inside its store, under the store's rules.
#pragma once

#include <string>

class StoreLoadState {
public:
    // Before a load: no error, no backup, saving allowed.
    void Clear();
    // The file at path could not be used: saving is blocked, the file is copied aside and
    // the reason is logged under storeName. Always false, so a loader can return it.
    bool Fail(const char* storeName, const std::string& path, const std::string& message);
    // The user chose to start over: saving is allowed again; the backup stays where it is.
    void StartFresh();

    bool IsSaveBlocked() const { return m_saveBlocked; }
    const std::string& Error() const { return m_error; }
    const std::string& BackupPath() const { return m_backupPath; }

private:
    std::string m_error;
    std::string m_backupPath;
    bool m_saveBlocked = false;
};
