// Certificates for the TLS tests, made at test time with the openssl binary
// in a temporary folder: a CA, a hub certificate for "localhost" and
// 127.0.0.1 signed by it, a client certificate (with its encrypted key in the
// same file, password "right"), and a second, unrelated CA with a hub
// certificate of its own.  A hub certificate for another name ("otherhub")
// under the first CA checks the host-name verification.
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace qvtest {

// Runs a program with arguments (no shell); its output is discarded unless
// `output` is given.  Returns the exit status, -1 when it could not run.
int runProgram(const std::vector<std::string>& argv, std::string* output = nullptr);

class TestPki {
public:
    TestPki();
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    std::string caFile() const { return dir_.file("ca.pem"); }
    std::string hubCert() const { return dir_.file("hub.pem"); }
    std::string hubKey() const { return dir_.file("hub.key"); }
    std::string otherNameHubCert() const { return dir_.file("otherhub.pem"); }
    std::string otherNameHubKey() const { return dir_.file("otherhub.key"); }
    std::string otherCaFile() const { return dir_.file("otherca.pem"); }
    std::string otherCaHubCert() const { return dir_.file("otherca-hub.pem"); }
    std::string otherCaHubKey() const { return dir_.file("otherca-hub.key"); }
    // Certificate and encrypted key in one file, as the client expects.
    std::string clientCertWithEncryptedKey() const { return dir_.file("client-enc.pem"); }
    // Certificate and unencrypted key in one file.
    std::string clientCertWithPlainKey() const { return dir_.file("client-plain.pem"); }
    static const char* clientKeyPassword() { return "right"; }
    std::string file(const std::string& name) const { return dir_.file(name); }

private:
    bool run(const std::vector<std::string>& argv);
    bool makeCa(const std::string& name, const std::string& cn);
    bool makeLeaf(const std::string& name, const std::string& ca, const std::string& cn, const std::string& san,
                  const std::string& existingKey = "", const std::string& keyPass = "");

    TempDir dir_;
    bool ok_ = false;
    std::string error_;
};

}  // namespace qvtest
