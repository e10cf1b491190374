/*
 * Builds the certificates for TLS tests by running openssl through the shell, covering a good
 * server, an untrusted issuer and a wrong host name. MakeTestPki fills in the paths, writes the
 * extension files, then runs the commands in order and stops at the first failure.
 */
#include "support/test_pki.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace cw_test {

namespace {

// The command's output is discarded, so error carries just the command line; on success error is
// left untouched.
bool Run(const std::string& command, std::string& error) {
    const std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) {
        error = "command failed: " + command;
        return false;
    }
    return true;
}

bool WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    // A file that could not be opened leaves the stream failed, so this check covers opening as
    // well.
    return static_cast<bool>(out);
}

} // namespace

bool MakeTestPki(const std::string& folder, TestPki& pki, std::string& error) {
    ::mkdir(folder.c_str(), 0700);
    // The paths are filled in before any file exists, so they are usable only when the function
    // returns true.
    pki.folder = folder;
    pki.caCert = folder + "/ca.crt";
    pki.serverCert = folder + "/server.crt";
    pki.serverKey = folder + "/server.key";
    pki.selfSignedCert = folder + "/self.crt";
    pki.selfSignedKey = folder + "/self.key";
    pki.otherHostCert = folder + "/other.crt";
    pki.otherHostKey = folder + "/other.key";
    // This opens a single quote that each use closes after the file name: for folder /tmp/p, q +
    // "ca.crt'" gives '/tmp/p/ca.crt'. The folder name must not contain a single quote itself.
    const std::string q = "'" + folder + "/";
    // The names go in through -extfile when the CA signs, because the requests below carry only a
    // subject.
    if (!WriteText(folder + "/local.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n") ||
        !WriteText(folder + "/other.ext", "subjectAltName=DNS:other.invalid\n")) {
        error = "cannot write extension files";
        return false;
    }
    // The CA comes first, since both signing steps read its certificate and key. -nodes leaves the
    // keys unencrypted, so neither openssl nor the test server asks for a passphrase.
    return Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=Coralwing-Test-CA -keyout " + q +
                   "ca.key' -out " + q + "ca.crt'",
               error) &&
           Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost -keyout " + q + "server.key' -out " + q +
                   "server.csr'",
               error) &&
           Run("openssl x509 -req -days 2 -in " + q + "server.csr' -CA " + q + "ca.crt' -CAkey " + q +
                   "ca.key' -CAcreateserial -extfile " + q + "local.ext' -out " + q + "server.crt'",
               error) &&
           Run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=other.invalid -keyout " + q + "other.key' -out " + q +
                   "other.csr'",
               error) &&
           Run("openssl x509 -req -days 2 -in " + q + "other.csr' -CA " + q + "ca.crt' -CAkey " + q +
                   "ca.key' -CAcreateserial -extfile " + q + "other.ext' -out " + q + "other.crt'",
               error) &&
           Run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=localhost -addext "
               "subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
                   q + "self.key' -out " + q + "self.crt'",
               error);
}

} // namespace cw_test
