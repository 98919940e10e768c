// The multicast DNS finders against an independent responder (Python's
// zeroconf) that advertises "_qvusb._tcp" and "_ssl_qvusb._tcp" services
// pointing at two hub simulators.
//
// Multicast is sent only inside a private network namespace that the test
// makes for itself: as root the test runs itself again under `unshare -n`,
// where only the loopback interface exists (given a second address,
// 127.0.0.2, since the finder leaves 127.0.0.1 out, and multicast on).
// Without root, or where namespaces cannot be made, it is skipped.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <ifaddrs.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tools/hubsim/HubSim.h"
#include "tests/hub/ManagerRig.h"
#include "tests/hub/TestPki.h"

using qvtest::ManagerRig;

namespace {

const char* const InsideMark = "QV_MDNS_TEST_NETNS";

const char* const Advertiser = R"PY(
import socket, sys
from zeroconf import IPVersion, ServiceInfo, Zeroconf
import zeroconf._core as core
from zeroconf._utils.name import service_type_name
# The library checks service names strictly ("_ssl_qvusb" has an underscore,
# which RFC 6763 allows); check them the lenient way instead.
core.instance_name_from_service_info = (
    lambda info: info.name[: -len(service_type_name(info.name, strict=False)) - 1])
address, plain_port, tls_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
zc = Zeroconf(interfaces=[address], ip_version=IPVersion.V4Only)
services = [
    ServiceInfo("_qvusb._tcp.local.", "plainhub._qvusb._tcp.local.",
                addresses=[socket.inet_aton("127.0.0.1")], port=plain_port,
                properties=b"\x09hub-plain", server="plainhub.local."),
    ServiceInfo("_ssl_qvusb._tcp.local.", "tlshub._ssl_qvusb._tcp.local.",
                addresses=[socket.inet_aton("127.0.0.1")], port=tls_port,
                properties=b"\x07hub-tls", server="tlshub.local."),
]
for s in services:
    zc.register_service(s)
print("registered", flush=True)
sys.stdin.read()
zc.close()
)PY";

// A child process with its stdin and stdout on pipes.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv) {
        int in[2];
        int out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
    }
    ~Child() {
        if (stdin_ >= 0) close(stdin_);  // the script ends on end of input
        if (pid_ > 0) {
            int status = 0;
            if (!qvtest::waitFor([&] { return waitpid(pid_, &status, WNOHANG) == pid_; })) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
        }
        if (stdout_ >= 0) close(stdout_);
    }
    // True once the child wrote a line holding `word` (within 20 s).
    bool waitForLine(const std::string& word, std::string* seen) {
        std::string buffer;
        for (int i = 0; i < 200; ++i) {
            pollfd p{stdout_, POLLIN, 0};
            if (poll(&p, 1, 100) == 1) {
                char chunk[256];
                const ssize_t n = read(stdout_, chunk, sizeof chunk);
                if (n <= 0) break;
                buffer.append(chunk, static_cast<size_t>(n));
                if (buffer.find(word) != std::string::npos) return true;
            }
        }
        *seen = buffer;
        return false;
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
};

// The names of the interfaces this process sees.
std::set<std::string> interfaceNames() {
    std::set<std::string> names;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return names;
    for (ifaddrs* a = list; a; a = a->ifa_next) names.insert(a->ifa_name);
    freeifaddrs(list);
    return names;
}

bool sh(const std::vector<std::string>& argv) { return qvtest::runProgram(argv) == 0; }

}  // namespace

TEST(MdnsDiscovery, FindsHubsAdvertisedByAnIndependentResponder) {
    if (!std::getenv(InsideMark)) {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make a private network namespace";
        if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
        if (!sh({"/usr/bin/unshare", "-n", "/bin/true"})) GTEST_SKIP() << "network namespaces unavailable";
        // Run this very test again, alone, in a namespace of its own.
        char self[4096] = {};
        ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
        setenv(InsideMark, "1", 1);
        std::string output;
        const int status =
            qvtest::runProgram({"/usr/bin/unshare", "-n", "--", self, "--gtest_filter=MdnsDiscovery.*"}, &output);
        unsetenv(InsideMark);
        EXPECT_EQ(status, 0) << output;
        return;
    }

    // Inside: refuse to send anything unless loopback is all there is.
    ASSERT_EQ(interfaceNames(), (std::set<std::string>{"lo"})) << "not in a private network namespace";
    ASSERT_TRUE(sh({"/usr/sbin/ip", "link", "set", "lo", "up"}));
    ASSERT_TRUE(sh({"/usr/sbin/ip", "link", "set", "lo", "multicast", "on"}));
    ASSERT_TRUE(sh({"/usr/sbin/ip", "addr", "add", "127.0.0.2/8", "dev", "lo"}));
    ASSERT_TRUE(sh({"/usr/sbin/ip", "route", "add", "224.0.0.0/4", "dev", "lo"}));
    if (system("/usr/bin/python3 -c 'import zeroconf' 2>/dev/null") != 0) GTEST_SKIP() << "python3-zeroconf missing";

    qvtest::TestPki pki;
    ASSERT_TRUE(pki.ok()) << pki.error();
    hubsim::HubSim plainHub;
    hubsim::HubSim tlsHub;
    ASSERT_TRUE(tlsHub.enableTls({pki.hubCert(), pki.hubKey(), "", false})) << tlsHub.lastError();
    ASSERT_NE(plainHub.listen(), 0);
    ASSERT_NE(tlsHub.listen(), 0);

    qvtest::TempDir dir;
    qvtest::writeFile(dir.file("advertise.py"), Advertiser);
    Child responder({"/usr/bin/python3", dir.file("advertise.py"), "127.0.0.2", std::to_string(plainHub.port()),
                     std::to_string(tlsHub.port())});
    ASSERT_TRUE(responder.started());
    std::string seen;
    ASSERT_TRUE(responder.waitForLine("registered", &seen)) << seen;

    ManagerRig rig;
    rig.app.set("/General/AutoFind", "1");
    rig.app.set("/General/SSLCAFile", pki.caFile());
    rig.create();
    ASSERT_TRUE(rig.waitForCount(2, std::chrono::seconds(20)));
    ASSERT_TRUE(plainHub.acceptClient()) << plainHub.lastError();
    ASSERT_TRUE(tlsHub.acceptClient()) << tlsHub.lastError();
    ASSERT_TRUE(plainHub.waitForMessage(hubsim::TypeClientHello).has_value());
    ASSERT_TRUE(tlsHub.waitForMessage(hubsim::TypeClientHello).has_value());

    // Each hub is named by its TXT string and reached plain or over TLS as
    // its service type says.
    ASSERT_TRUE(rig.pumpUntil([&] {
        bool plain = false;
        bool tls = false;
        for (const auto& r : rig.records()) {
            if (r.serverSerial == "hub-plain" && !r.secure && r.port == plainHub.port()) plain = true;
            if (r.serverSerial == "hub-tls" && r.secure && r.port == tlsHub.port()) tls = true;
        }
        return plain && tls;
    }));
    // Later answers (both finders search again) change nothing.
    postThreadEvent(ThreadEventId::RefreshLookups);
    rig.pump();
    EXPECT_EQ(rig.manager->getConnectionCount(), 2);
    EXPECT_TRUE(rig.shutdown());
}
