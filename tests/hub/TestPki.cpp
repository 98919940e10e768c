#include "tests/hub/TestPki.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qvtest {

namespace {

// A fixed encrypted key (EC P-256, AES-256-CBC, password "right"), so that
// the wrong passwords of the tests are refused the same way on every run.
const char* kEncryptedClientKey =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "Proc-Type: 4,ENCRYPTED\n"
    "DEK-Info: AES-256-CBC,DA4CD251B6E4AEC95571DA8A1E736476\n"
    "\n"
    "1igOMN+u+S6Aer9D4tBpfFn5JSczUUmUEdocP68EEhW2M+dqKia+HMbkD8BMomJv\n"
    "rMWF+9Q6CmTOLSwkqgn3QppEb403exIQ7ScyXaZi2S4SxCryLHroY5nHuzOQAceH\n"
    "nxnse6vhgcATNekfIO87wYxwu5JqFED0ApfmtHeOYEA=\n"
    "-----END EC PRIVATE KEY-----\n";

}  // namespace

int runProgram(const std::vector<std::string>& argv, std::string* output) {
    int pipeFds[2] = {-1, -1};
    if (output && pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(output ? pipeFds[1] : devnull, 1);
        dup2(output ? pipeFds[1] : devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (output) {
        close(pipeFds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(pipeFds[0], buf, sizeof buf)) > 0) output->append(buf, size_t(n));
        close(pipeFds[0]);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool TestPki::run(const std::vector<std::string>& argv) {
    std::string out;
    if (runProgram(argv, &out) == 0) return true;
    error_ = "command failed: " + argv[0] + " " + (argv.size() > 1 ? argv[1] : "") + ": " + out;
    return false;
}

bool TestPki::makeCa(const std::string& name, const std::string& cn) {
    return run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", file(name + ".key"), "-out", file(name + ".pem"), "-days", "3", "-subj", "/CN=" + cn});
}

bool TestPki::makeLeaf(const std::string& name, const std::string& ca, const std::string& cn,
                       const std::string& san, const std::string& existingKey, const std::string& keyPass) {
    std::vector<std::string> req = {"openssl", "req", "-new", "-subj", "/CN=" + cn, "-out", file(name + ".csr")};
    if (existingKey.empty()) {
        req.insert(req.end(), {"-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                               file(name + ".key")});
    } else {
        req.insert(req.end(), {"-key", existingKey});
        if (!keyPass.empty()) req.insert(req.end(), {"-passin", "pass:" + keyPass});
    }
    if (!run(req)) return false;
    writeFile(file(name + ".ext"), san.empty() ? "basicConstraints=CA:FALSE\n"
                                               : "basicConstraints=CA:FALSE\nsubjectAltName=" + san + "\n");
    return run({"openssl", "x509", "-req", "-in", file(name + ".csr"), "-CA", file(ca + ".pem"), "-CAkey",
                file(ca + ".key"), "-CAcreateserial", "-out", file(name + ".pem"), "-days", "3", "-extfile",
                file(name + ".ext")});
}

TestPki::TestPki() {
    writeFile(file("client-enc.key"), kEncryptedClientKey);
    ok_ = makeCa("ca", "qvclient test CA") && makeCa("otherca", "unrelated test CA") &&
          makeLeaf("hub", "ca", "localhost", "DNS:localhost,IP:127.0.0.1") &&
          makeLeaf("otherhub", "ca", "otherhub", "DNS:otherhub") &&
          makeLeaf("otherca-hub", "otherca", "localhost", "DNS:localhost,IP:127.0.0.1") &&
          makeLeaf("client", "ca", "qvclient-test", "", file("client-enc.key"), clientKeyPassword()) &&
          makeLeaf("client2", "ca", "qvclient-plain", "");
    if (!ok_) return;
    writeFile(clientCertWithEncryptedKey(), readFile(file("client.pem")) + kEncryptedClientKey);
    writeFile(clientCertWithPlainKey(), readFile(file("client2.pem")) + readFile(file("client2.key")));
}

}  // namespace qvtest
