/*
 * Calls getrandom repeatedly, since one call may return fewer bytes than asked or be interrupted
 * by a signal; a zero length succeeds at once.
 */
#include "platform/random.h"

#include <cerrno>

#include <sys/random.h>

namespace cw_platform {

bool FillRandomBytes(void* buffer, size_t length) {
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::getrandom(p, length, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        p += n;
        length -= size_t(n);
    }
    return true;
}

} // namespace cw_platform
