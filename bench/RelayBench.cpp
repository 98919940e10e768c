// relay_bench: throughput and latency of bulk requests through the USB
// device bridge, with a plain loopback TCP relay of the same bytes as the
// baseline.
//
// Bridge path: a USB/IP peer (the kernel's side, from the fake kernel)
// submits bulk IN and OUT requests; the bridge turns them into hub messages,
// which go through the client's hub transport (framing, LZ4 above the
// compression limit) over loopback TCP to the hub simulator, whose
// simulated device answers; the answers come back the same way and the
// bridge writes the USB/IP replies.  Baseline: the same request headers and
// data bytes relayed over one loopback TCP connection by an echo-like
// server thread.
//
// Per size, direction and data kind it prints MB/s with several requests in
// flight and the median microseconds of a request on its own.
//
// usage: relay_bench [--seconds S] [--depth D]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>

#include "FakeApplication.h"
#include "FakeKernel.h"
#include "HubSim.h"
#include "LinuxClientDriver.h"
#include "Platform.h"
#include "SimDevice.h"
#include "UsbipPeer.h"
#include "hub/MessageHeader.h"
#include "hub/TCPTransport.h"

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

// ---- the hub connection: client transport <-> hub simulator ---------------

class HubConnection {
public:
    HubConnection(Application* app, ClientDriverCore* driver) : driver_(driver) {
        const uint16_t port = hub_.listen();
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::perror("connect");
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        hub_.acceptClient();
        transport_ = std::make_unique<TCPTransport>(fd, app, "127.0.0.1", port, false);
        sender_ = std::thread([this] { sendLoop(); });
        receiver_ = std::thread([this] { receiveLoop(); });
        pump_ = std::thread([this] { pumpLoop(); });
    }
    ~HubConnection() {
        {
            std::lock_guard<std::mutex> l(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        transport_->close();
        hub_.stop();
        sender_.join();
        receiver_.join();
        pump_.join();
        for (uint8_t* m : queue_) freeHubMessage(m);
    }
    void addDevice(std::shared_ptr<hubsim::SimDevice> d) {
        std::lock_guard<std::mutex> l(devicesMutex_);
        devices_.push_back(std::move(d));
    }
    void sendToClient(const hubsim::SimMessage& m) { hub_.sendMessage(m); }

    HubLink link() {
        HubLink link;
        link.queueToConnection = [this](uint16_t, uint8_t* m) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                if (stopping_) return false;
                queue_.push_back(m);
            }
            cv_.notify_one();
            return true;
        };
        link.hubVersion = [](uint16_t, HubVersion* v) {
            *v = HubVersion{5, 2, 3};
            return true;
        };
        return link;
    }

private:
    void sendLoop() {
        std::vector<uint8_t> buffer;
        for (;;) {
            uint8_t* m;
            {
                std::unique_lock<std::mutex> l(mutex_);
                cv_.wait(l, [&] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                m = queue_.front();
                queue_.pop_front();
            }
            if (!transport_->sendMsg(m, buffer)) {
                freeHubMessage(m);
                return;
            }
        }
    }
    void receiveLoop() {
        while (uint8_t* m = transport_->readMsg()) driver_->driverTxPut(m, 1);
    }
    void pumpLoop() {
        for (;;) {
            {
                std::lock_guard<std::mutex> l(mutex_);
                if (stopping_) return;
            }
            auto frame = hub_.waitForFrame(std::chrono::milliseconds(100));
            if (!frame) continue;
            std::shared_ptr<hubsim::SimDevice> device;
            {
                std::lock_guard<std::mutex> l(devicesMutex_);
                for (auto& d : devices_)
                    if (d->address() == frame->message.argument()) device = d;
            }
            if (device)
                for (const hubsim::SimMessage& r : device->handle(frame->message)) hub_.sendMessage(r);
        }
    }

    ClientDriverCore* driver_;
    hubsim::HubSim hub_;
    std::unique_ptr<TCPTransport> transport_;
    std::thread sender_, receiver_, pump_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<uint8_t*> queue_;
    bool stopping_ = false;
    std::mutex devicesMutex_;
    std::vector<std::shared_ptr<hubsim::SimDevice>> devices_;
};

// ---- measurement ----------------------------------------------------------

struct Result {
    double mbPerSecond = 0;
    double medianMicros = 0;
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
    for (int i = 1; i + 1 < argc; ++i) {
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
        qvtest::FakeApplication app;
        fakekernel::FakeKernel kernel(root);
        setPlatform(&kernel.platform());
        LinuxClientDriver driver(&app, 0, nullptr);
        driver.setListenerName("usbip_bench_" + std::to_string(::getpid()));
        HubConnection hub(&app, &driver);
        driver.setHubLink(hub.link());
        if (!driver.start()) {
            std::fprintf(stderr, "driver did not start\n");
            return 1;
        }
        std::shared_ptr<usbippeer::UsbipPeer> peers[2];
        std::shared_ptr<hubsim::SimDevice> devices[2];
        for (int kind = 0; kind < 2; ++kind) {
            hubsim::SimDevice::Options o;
            o.address = uint32_t(kind + 1);
            o.incompressibleSource = kind == 1;
            devices[kind] = std::make_shared<hubsim::SimDevice>(o);
            hub.addDevice(devices[kind]);
            hub.sendToClient(devices[kind]->bindAck());
            if (!kernel.waitForAttachments(size_t(kind + 1))) {
                std::fprintf(stderr, "device %d was not attached\n", kind + 1);
                return 1;
            }
        }
        for (const auto& a : kernel.attachments()) peers[a.devid == driver.compressAddress(1, 1) ? 0 : 1] = a.peer;
        PlainRelay relay;

        std::printf("relay_bench: %d requests in flight, ~%.1f s per case\n", depth, budget);
        std::printf("%-6s %-4s %-14s | %10s %10s | %10s %10s\n", "size", "dir", "data", "bridge", "bridge",
                    "plain TCP", "plain TCP");
        std::printf("%-6s %-4s %-14s | %10s %10s | %10s %10s\n", "", "", "", "MB/s", "med us", "MB/s", "med us");
        for (uint32_t size : {512u, 16384u, 65536u}) {
            for (bool in : {true, false}) {
                for (int kind = 0; kind < 2; ++kind) {
                    usbippeer::UsbipPeer& peer = *peers[kind];
                    const std::vector<uint8_t> out = fill(size, kind == 1);
                    const usbippeer::Urb urb =
                        in ? usbippeer::Urb::bulkIn(6, size) : usbippeer::Urb::bulkOut(7, out);
                    bool failed = false;
                    Result bridge = measure(
                        size, depth, budget, [&] { return peer.submit(urb); },
                        [&](uint32_t seq) {
                            usbippeer::Completion c;
                            if (!peer.wait(seq, &c) || c.status != 0 || c.actualLength != size) failed = true;
                        });
                    relay.setSource(devices[kind]->sourceData());
                    Result plain = measure(
                        size, depth, budget, [&] { return relay.submit(in, out, size); },
                        [&](uint32_t length) { relay.complete(length, in); });
                    const std::string label = std::to_string(size >= 1024 ? size / 1024 : size) + (size >= 1024 ? "K" : "");
                    std::printf("%-6s %-4s %-14s | %10.1f %10.1f | %10.1f %10.1f%s\n", label.c_str(), in ? "IN" : "OUT",
                                kind ? "incompressible" : "compressible", bridge.mbPerSecond, bridge.medianMicros,
                                plain.mbPerSecond, plain.medianMicros, failed ? "  (FAILED requests)" : "");
                    std::fflush(stdout);
                    if (failed) rc = 1;
                }
            }
        }
        for (auto& p : peers)
            if (!p->violations().empty()) {
                std::printf("protocol violation: %s\n", p->violations()[0].c_str());
                rc = 1;
            }
        driver.stop();
        setPlatform(nullptr);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return rc;
}
