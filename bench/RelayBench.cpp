// relay_bench: throughput and latency of bulk requests through the USB
// device bridge, with a plain loopback TCP relay of the same bytes as the
// baseline.
//
// Bridge path: a USB/IP peer (the kernel's side, from the fake kernel)
// submits bulk IN and OUT requests; the bridge turns them into hub messages,
// which go through the client's hub connection as the program makes it (the
// connection manager's manual hub list, the connection with its framing and
// LZ4 above the compression limit, the protocol handler) over loopback TCP
// to the hub simulator, whose simulated device answers on the simulator's
// reader thread; the answers come back the same way and the bridge writes
// the USB/IP replies.  Baseline: the same request headers and
// data bytes relayed over one loopback TCP connection by an echo-like
// server thread.
//
// Per size, direction and data kind it prints MB/s with several requests in
// flight, the median microseconds of a request on its own, and the CPU time
// the client's threads spent per GB relayed (both phases) and per request.
// Last, the time LZ4 itself takes for one block of each size and kind (the
// share of a request's time that compression alone explains).
//
// usage: relay_bench [--seconds S] [--depth D] [--inline-peer]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <ctime>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <lz4.h>
#include <wx/init.h>
#include <wx/log.h>

#include "core/events/ConnectionStateValue.h"
#include "tools/fakekernel/FakeKernel.h"
#include "usb/HubLink.h"
#include "tools/hubsim/HubSim.h"
#include "tests/hub/ManagerRig.h"
#include "usb/LinuxClientDriver.h"
#include "core/sys/Platform.h"
#include "tools/hubsim/SimDevice.h"
#include "tools/usbippeer/UsbipPeer.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::vector<uint8_t> fill(size_t n, bool incompressible) {
    std::vector<uint8_t> v(n);
    uint64_t x = 0x2545F4914F6CDD1Dull;
    for (size_t i = 0; i < n; ++i) {
        if (incompressible) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v[i] = uint8_t(x >> 32);
        } else {
            v[i] = uint8_t("abcdefgh"[i % 8]);
        }
    }
    return v;
}

// ---- the hub side: a simulator whose devices answer on its reader thread --

class HubSide {
public:
    HubSide() {
        hub.listen();
        hub.setAutoHello(hubsim::ServerHelloSpec{});
        hub.setResponder([this](const hubsim::SimMessage& m) { return answer(m); });
    }
    void addDevice(std::shared_ptr<hubsim::SimDevice> d) {
        std::lock_guard<std::mutex> l(devicesMutex_);
        devices_.push_back(std::move(d));
    }
    hubsim::HubSim hub;

private:
    bool answer(const hubsim::SimMessage& m) {
        if (!hubsim::isDeviceTraffic(m.type())) return false;
        std::shared_ptr<hubsim::SimDevice> device;
        {
            std::lock_guard<std::mutex> l(devicesMutex_);
            for (auto& d : devices_)
                if (d->address() == m.argument()) device = d;
        }
        if (device)
            for (const hubsim::SimMessage& r : device->handle(m)) hub.sendMessage(r);
        return true;
    }
    std::mutex devicesMutex_;
    std::vector<std::shared_ptr<hubsim::SimDevice>> devices_;
};

// ---- CPU time of the client's threads ---------------------------------------

// The process's CPU time less that of the threads that stand in for the
// kernel, the hub and the baseline (the main thread, the simulator's and the
// USB/IP peers' readers, the plain relay's server): what the client spent.
double threadCpuSeconds(const std::string& taskDir) {
    std::FILE* f = std::fopen((taskDir + "/schedstat").c_str(), "r");
    if (!f) return 0;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
    std::fclose(f);
    return double(ns) / 1e9;
}

std::string taskName(const std::string& taskDir) {
    std::FILE* f = std::fopen((taskDir + "/comm").c_str(), "r");
    if (!f) return "";
    char name[64] = {};
    if (!std::fgets(name, sizeof name, f)) name[0] = 0;
    std::fclose(f);
    std::string n(name);
    while (!n.empty() && (n.back() == '\n' || n.back() == ' ')) n.pop_back();
    return n;
}

double clientCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    double total = double(t.tv_sec) + double(t.tv_nsec) / 1e9;
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        const std::string dir = e.path().string();
        const std::string name = taskName(dir);
        if (e.path().filename() == self || name == "hubsim" || name == "usbippeer" || name == "plainrelay")
            total -= threadCpuSeconds(dir);
    }
    return total;
}

// ---- measurement ----------------------------------------------------------

struct Result {
    double mbPerSecond = 0;
    double medianMicros = 0;
    double bytes = 0;  // relayed in both phases
};

// Runs `submit` / `complete` pairs: first one at a time for the latency,
// then `depth` in flight for the throughput.
template <class Submit, class Complete>
Result measure(size_t bytesPerRequest, int depth, double budgetSeconds, Submit submit, Complete complete) {
    Result r;
    std::vector<double> lat;
    const auto latEnd = Clock::now() + std::chrono::duration<double>(budgetSeconds / 4);
    while (lat.size() < 20 || (Clock::now() < latEnd && lat.size() < 5000)) {
        const auto t0 = Clock::now();
        complete(submit());
        lat.push_back(seconds(Clock::now() - t0) * 1e6);
    }
    r.bytes = double(lat.size()) * double(bytesPerRequest);
    std::nth_element(lat.begin(), lat.begin() + long(lat.size() / 2), lat.end());
    r.medianMicros = lat[lat.size() / 2];

    std::deque<uint32_t> inFlight;
    size_t done = 0;
    const auto t0 = Clock::now();
    const auto end = t0 + std::chrono::duration<double>(budgetSeconds * 3 / 4);
    for (int i = 0; i < depth; ++i) inFlight.push_back(submit());
    while (!inFlight.empty()) {
        complete(inFlight.front());
        inFlight.pop_front();
        ++done;
        if (Clock::now() < end || done < 50) inFlight.push_back(submit());
    }
    r.mbPerSecond = double(done) * double(bytesPerRequest) / seconds(Clock::now() - t0) / 1e6;
    r.bytes += double(done) * double(bytesPerRequest);
    return r;
}

// The baseline: request headers and data relayed over loopback TCP.
class PlainRelay {
public:
    PlainRelay() {
        int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
        client_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::connect(client_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        server_ = ::accept(listener, nullptr, nullptr);
        ::close(listener);
        int one = 1;
        ::setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::setsockopt(server_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        thread_ = std::thread([this] { serve(); });
        pthread_setname_np(thread_.native_handle(), "plainrelay");
    }
    ~PlainRelay() {
        ::shutdown(client_, SHUT_RDWR);
        thread_.join();
        ::close(client_);
        ::close(server_);
    }
    // A request: 48-byte header (u32 in-flag, u32 length), then OUT data; the
    // answer: 48-byte header, then IN data.
    uint32_t submit(bool in, const std::vector<uint8_t>& data, uint32_t length) {
        uint8_t h[48] = {};
        std::memcpy(h, &in, 1);
        std::memcpy(h + 4, &length, 4);
        writeAll(client_, h, 48);
        if (!in) writeAll(client_, data.data(), data.size());
        return length;
    }
    void complete(uint32_t length, bool in) {
        uint8_t h[48];
        readAll(client_, h, 48);
        if (in) {
            buffer_.resize(length);
            readAll(client_, buffer_.data(), length);
        }
    }
    void setSource(const std::vector<uint8_t>& data) { source_ = data; }

private:
    static bool writeAll(int fd, const uint8_t* p, size_t n) {
        while (n) {
            ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    static bool readAll(int fd, uint8_t* p, size_t n) {
        while (n) {
            ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    void serve() {
        std::vector<uint8_t> scratch;
        for (;;) {
            uint8_t h[48];
            if (!readAll(server_, h, 48)) return;
            const bool in = h[0] != 0;
            uint32_t length;
            std::memcpy(&length, h + 4, 4);
            if (!in) {
                scratch.resize(length);
                if (!readAll(server_, scratch.data(), length)) return;
            }
            if (!writeAll(server_, h, 48)) return;
            if (in && !writeAll(server_, source_.data(), std::min<size_t>(length, source_.size()))) return;
        }
    }
    int client_ = -1, server_ = -1;
    std::thread thread_;
    std::vector<uint8_t> source_, buffer_;
};

}  // namespace

int main(int argc, char** argv) {
    double budget = 1.0;
    int depth = 4;
    bool inlinePeer = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--inline-peer")) inlinePeer = true;
        if (i + 1 >= argc) continue;
        if (!std::strcmp(argv[i], "--seconds")) budget = std::atof(argv[++i]);
        if (!std::strcmp(argv[i], "--depth")) depth = std::atoi(argv[++i]);
    }
    wxInitializer wx;
    delete wxLog::SetActiveTarget(new wxLogStderr());
    wxLog::SetLogLevel(wxLOG_Warning);

    char tmpl[] = "/tmp/relay_bench.XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    int rc = 0;
    {
        // The client as the program wires it: the connection manager with its
        // manual hub list, the hub connection and its protocol handler, and
        // the USB bridge linked to the manager.  The rig is the thread-event
        // target; its events are pumped on this thread between the cases.
        qvtest::ManagerRig rig;
        rig.app.set("/Transport/PingInterval", "3");
        HubSide side;
        // With --inline-peer the kernel's side reads each reply on the thread
        // that waits for it, as the plain relay's client does: no hand-off of
        // the peer's own.
        fakekernel::Options kernelOptions;
        kernelOptions.peersReadOnWait = inlinePeer;
        fakekernel::FakeKernel kernel(root, kernelOptions);
        setPlatform(&kernel.platform());
        LinuxClientDriver driver(&rig.app, 0, &rig);
        driver.setListenerName("usbip_bench_" + std::to_string(::getpid()));
        ConnectionManager* manager = nullptr;
        HubLink link;
        link.queueToConnection = [&manager](uint16_t connectionId, uint8_t* message) {
            return manager && manager->sendToConnection(connectionId, message);
        };
        link.hubVersion = [&manager](uint16_t connectionId, HubVersion* version) {
            return manager &&
                   manager->getConnectionVersion(connectionId, &version->major, &version->minor, &version->revision);
        };
        driver.setHubLink(std::move(link));
        if (!driver.start()) {
            std::fprintf(stderr, "driver did not start\n");
            return 1;
        }
        rig.driverRef = &driver;
        rig.app.set("/Settings/ManualHubs", wxString::Format("127.0.0.1:%d", side.hub.port()));
        manager = &rig.create();
        uint16_t connectionId = 0;
        if (!rig.waitForCount(1) || !side.hub.acceptClient() || !rig.pumpUntil([&] {
                for (const auto& r : rig.records())
                    if (r.state == (ConnectionStateValue::Connected | ConnectionStateValue::HelloReceived)) {
                        connectionId = r.connectionId;
                        return true;
                    }
                return false;
            })) {
            std::fprintf(stderr, "the hub connection did not come up\n");
            return 1;
        }
        std::shared_ptr<usbippeer::UsbipPeer> peers[2];
        std::shared_ptr<hubsim::SimDevice> devices[2];
        for (int kind = 0; kind < 2; ++kind) {
            hubsim::SimDevice::Options o;
            o.address = uint32_t(kind + 1);
            o.incompressibleSource = kind == 1;
            devices[kind] = std::make_shared<hubsim::SimDevice>(o);
            side.addDevice(devices[kind]);
            side.hub.sendMessage(devices[kind]->bindAck());
            if (!rig.pumpUntil([&] { return kernel.attachments().size() == size_t(kind + 1); })) {
                std::fprintf(stderr, "device %d was not attached\n", kind + 1);
                return 1;
            }
        }
        for (const auto& a : kernel.attachments())
            peers[a.devid == driver.compressAddress(1, connectionId) ? 0 : 1] = a.peer;
        PlainRelay relay;

        std::printf("relay_bench: %d requests in flight, ~%.1f s per case\n", depth, budget);
        std::printf("%-6s %-4s %-14s | %10s %10s | %10s %10s | %10s %10s\n", "size", "dir", "data", "bridge",
                    "bridge", "plain TCP", "plain TCP", "client", "client");
        std::printf("%-6s %-4s %-14s | %10s %10s | %10s %10s | %10s %10s\n", "", "", "", "MB/s", "med us", "MB/s",
                    "med us", "CPU s/GB", "CPU us/req");
        for (uint32_t size : {512u, 16384u, 65536u}) {
            for (bool in : {true, false}) {
                for (int kind = 0; kind < 2; ++kind) {
                    usbippeer::UsbipPeer& peer = *peers[kind];
                    const std::vector<uint8_t> out = fill(size, kind == 1);
                    const usbippeer::Urb urb =
                        in ? usbippeer::Urb::bulkIn(6, size) : usbippeer::Urb::bulkOut(7, out);
                    bool failed = false;
                    rig.pump();
                    const double cpu0 = clientCpuSeconds();
                    Result bridge = measure(
                        size, depth, budget, [&] { return peer.submit(urb); },
                        [&](uint32_t seq) {
                            usbippeer::Completion c;
                            if (!peer.wait(seq, &c) || c.status != 0 || c.actualLength != size) failed = true;
                        });
                    const double cpuPerGB = (clientCpuSeconds() - cpu0) / (bridge.bytes / 1e9);
                    relay.setSource(devices[kind]->sourceData());
                    Result plain = measure(
                        size, depth, budget, [&] { return relay.submit(in, out, size); },
                        [&](uint32_t length) { relay.complete(length, in); });
                    const std::string label = std::to_string(size >= 1024 ? size / 1024 : size) + (size >= 1024 ? "K" : "");
                    std::printf("%-6s %-4s %-14s | %10.1f %10.1f | %10.1f %10.1f | %10.2f %10.1f%s\n",
                                label.c_str(), in ? "IN" : "OUT", kind ? "incompressible" : "compressible",
                                bridge.mbPerSecond, bridge.medianMicros, plain.mbPerSecond, plain.medianMicros,
                                cpuPerGB, cpuPerGB * double(size) / 1e3, failed ? "  (FAILED requests)" : "");
                    std::fflush(stdout);
                    if (failed) rc = 1;
                }
            }
        }
        // LZ4's own time for one block, as the sending side spends it.
        for (uint32_t size : {512u, 16384u, 65536u}) {
            for (int kind = 0; kind < 2; ++kind) {
                const std::vector<uint8_t> block = fill(size, kind == 1);
                std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(size))));
                std::vector<double> times;
                int result = 0;
                for (int i = 0; i < 200; ++i) {
                    const auto t0 = Clock::now();
                    result = LZ4_compress_default(reinterpret_cast<const char*>(block.data()), out.data(), int(size),
                                                  int(size));
                    times.push_back(seconds(Clock::now() - t0) * 1e6);
                }
                std::nth_element(times.begin(), times.begin() + long(times.size() / 2), times.end());
                std::printf("LZ4 alone, %5u B %-14s: median %.1f us (%s)\n", size,
                            kind ? "incompressible" : "compressible", times[times.size() / 2],
                            result > 0 ? "shrinks" : "does not shrink");
            }
        }
        for (auto& p : peers)
            if (!p->violations().empty()) {
                std::printf("protocol violation: %s\n", p->violations()[0].c_str());
                rc = 1;
            }
        driver.stop();
        rig.shutdown();
        rig.driverRef = nullptr;
        manager = nullptr;
        setPlatform(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
