// RSA signature checks (RSASSA-PKCS1-v1_5 with SHA-256) through OpenSSL. Any thread.
#pragma once

#include <string>

namespace cw_platform {

// True when signature is a valid PKCS #1 v1.5 SHA-256 signature of message under the
// public key (modulus, exponent), both big-endian byte strings without leading zeros.
bool VerifyRsaSha256(const std::string& modulus, const std::string& exponent, const std::string& message,
                     const std::string& signature);

} // namespace cw_platform
