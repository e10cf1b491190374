// The system's trusted certificate authorities for TLS clients: OpenSSL's default verify
// paths (the distribution bundle, or the file named by SSL_CERT_FILE and the folder named
// by SSL_CERT_DIR). Nothing here throws.
#pragma once

#include <cstddef>

namespace cw_platform {

// Adds the system trust anchors to an OpenSSL SSL_CTX (passed untyped to keep OpenSSL out of
// headers). Returns how many certificates the context's store holds afterwards; anchors in a
// hashed folder are looked up on demand and are not counted.
size_t LoadSystemRootCertificates(void* sslContext);

} // namespace cw_platform
