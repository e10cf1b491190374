// Test certificates made at test time with the openssl command: a CA, a server certificate
// it signed for "localhost" and 127.0.0.1, and a self-signed certificate for the same names.
#pragma once

#include <string>

namespace cw_test {

struct TestPki {
    std::string folder;
    std::string caCert;        // PEM of the test CA (for SSL_CERT_FILE)
    std::string serverCert;    // signed by the CA; SAN localhost, IP 127.0.0.1
    std::string serverKey;
    std::string selfSignedCert; // not signed by any trusted CA; same names
    std::string selfSignedKey;
    std::string otherHostCert;  // signed by the CA for "other.invalid" only
    std::string otherHostKey;
};

// Creates the files in folder; false (with a reason in error) when openssl fails.
bool MakeTestPki(const std::string& folder, TestPki& pki, std::string& error);

} // namespace cw_test
