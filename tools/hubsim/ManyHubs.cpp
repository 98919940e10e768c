// manyhubs: many idle hubs from one process, for the scale benchmark.
//
//   manyhubs --hubs N --listen PORTFILE
//   manyhubs --hubs N --reverse HOST:PORT
//
// --listen: N listeners on 127.0.0.1 (any free ports, written to PORTFILE
// one per line, then "listening N" on stdout); each takes one client at a
// time.  --reverse: N connections to a client's plain reverse listener, hub
// i calling from its own loopback address 127.10.(i / 250).(i % 250 + 1) so
// that the client tells the hubs apart by address.
//
// Every hub answers the client's hello with a hello of its own (serial
// "MANY-<i>"), answers pings, and counts them.  One thread, one epoll set.
// Lines on stdout: "ready <K> <monotonic seconds>" whenever another hub has
// received the client's ready message and "all ready <seconds>" once all
// have.  A line "stats" on stdin is answered with
// "stats connected=<n> ready=<n> pings=<n> ended=<n> gapmin=<s> gapmax=<s>":
// the gaps are the shortest and longest time between two pings of one hub
// since the last "stats".  The program ends on end of input or SIGTERM.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "core/sys/FdWait.h"
#include "core/sys/UniqueFd.h"
#include "tools/hubsim/SimFraming.h"
#include "tools/hubsim/SimMessage.h"

namespace {

// The handler only stores this flag, which is async-signal-safe. The main loop tests it before
// each epoll_wait, so a signal that lands just after the test is noticed at the latest when that
// wait's 1000 ms run out.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

// CLOCK_MONOTONIC is not moved by wall-clock changes, so ping gaps stay correct, and the printed
// times can be compared with those another process on this machine takes from the same clock.
double monotonicSeconds() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

void setNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL, 0) | O_NONBLOCK); }

// State of one hub. The listener and the counters outlive a connection, while fd, input, ready and
// lastPing belong to the current one.
struct Hub {
    int index = 0;
    UniqueFd listenFd;
    UniqueFd fd;
    std::vector<uint8_t> input;
    bool ready = false;
    // Monotonic seconds of the last ping on this connection; 0 means none yet, so the first ping
    // yields no gap.
    double lastPing = 0;
    // 0 stands for "no gap measured since the last stats", not for a gap of zero length.
    double gapMin = 0, gapMax = 0;
    unsigned long pings = 0;
};

// Tags in the epoll data: the hub index, with the top bit set for a listener.
constexpr uint64_t ListenerTag = 1ull << 32;
// Both tag bits lie above the low 32 bits, which hold the hub index: the listener of hub 7 is
// 0x100000007, its connection plain 7.
constexpr uint64_t InputTag = 1ull << 33;

// Drives all hubs from one epoll loop. listenAll or connectAll registers the sockets, then run
// dispatches events: accept adopts a client, receive cuts its bytes into frames, and handle
// answers them through send. A connection must enter through adopt and leave through end, because
// these two keep connected_, ready_ and ended_ in step with the sockets. Nothing is locked, as
// everything runs on the calling thread.
class ManyHubs {
public:
    explicit ManyHubs(int n) : hubs_(size_t(n)) {
        epoll_.reset(epoll_create1(EPOLL_CLOEXEC));
        // The index equals the position in hubs_, which lets an epoll tag lead straight back to
        // its hub. The vector is never resized afterwards.
        for (int i = 0; i < n; ++i) hubs_[size_t(i)].index = i;
    }

    bool listenAll(const std::string& portFile) {
        std::FILE* f = std::fopen(portFile.c_str(), "w");
        if (!f) return false;
        for (Hub& h : hubs_) {
            h.listenFd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof a;
            const int l = h.listenFd.get();
            if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 4) != 0 ||
                ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
                std::perror("manyhubs: listen");
                std::fclose(f);
                return false;
            }
            // The bind used port 0, so the port the kernel chose is known only from getsockname,
            // which has overwritten the address.
            std::fprintf(f, "%u\n", unsigned(ntohs(a.sin_port)));
            watch(l, ListenerTag | uint64_t(h.index));
        }
        // The file is closed before the "listening" line goes out, so a script that waits for that
        // line finds every port already written.
        std::fclose(f);
        std::printf("listening %zu\n", hubs_.size());
        std::fflush(stdout);
        return true;
    }

    bool connectAll(const std::string& host, uint16_t port) {
        for (Hub& h : hubs_) {
            UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in self{};
            self.sin_family = AF_INET;
            self.sin_addr.s_addr = htonl((127u << 24) | (10u << 16) | (unsigned(h.index / 250) << 8) |
                                         unsigned(h.index % 250 + 1));
            sockaddr_in peer{};
            peer.sin_family = AF_INET;
            peer.sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &peer.sin_addr);
            // This socket is still blocking, so connect returns only once the connection stands or
            // has failed; adopt makes it non-blocking afterwards.
            if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
                ::connect(fd.get(), reinterpret_cast<sockaddr*>(&peer), sizeof peer) != 0) {
                std::perror("manyhubs: connect");
                return false;
            }
            adopt(h, std::move(fd));
        }
        return true;
    }

    // Returns 0 on end of input or a signal, 1 when epoll_wait fails for another reason than an
    // interruption. After an interruption n is -1, the event loop is skipped and gStop is tested
    // again.
    int run() {
        watch(0, InputTag);
        epoll_event events[256];
        while (!gStop) {
            const int n = epoll_wait(epoll_.get(), events, 256, 1000);
            if (n < 0 && errno != EINTR) return 1;
            for (int i = 0; i < n; ++i) {
                const uint64_t tag = events[i].data.u64;
                if (tag & InputTag) {
                    if (!command()) return 0;
                } else if (tag & ListenerTag) {
                    accept(hubs_[size_t(tag & 0xFFFFFFFFu)]);
                } else {
                    receive(hubs_[size_t(tag)]);
                }
            }
        }
        return 0;
    }

private:
    // Level-triggered: data that arrived before run starts, or that is left unread, is reported
    // again by the next epoll_wait.
    void watch(int fd, uint64_t tag) {
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = tag;
        epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &e);
    }

    // Starts a connection on a hub that has none. Leftover input is dropped so that half a frame
    // of the previous client cannot shift the new stream, and lastPing is cleared so that the time
    // between two connections does not count as a ping gap.
    void adopt(Hub& h, UniqueFd fd) {
        int one = 1;
        setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // receive reads until EAGAIN; on a blocking socket its last recv would stall all hubs.
        setNonBlocking(fd.get());
        watch(fd.get(), uint64_t(h.index));
        h.fd = std::move(fd);
        h.input.clear();
        h.lastPing = 0;
        ++connected_;
    }

    void accept(Hub& h) {
        UniqueFd fd(::accept4(h.listenFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) return;
        // The newest client wins. The old connection must end first, or its ready state and its
        // place in connected_ would carry over. An event for the old socket still waiting in the
        // same batch then reads the new one, which at worst gives EAGAIN.
        if (h.fd) end(h);
        adopt(h, std::move(fd));
    }

    // Needs an open h.fd. It can run deep inside send, so callers that go on using the hub must
    // test h.fd afterwards.
    void end(Hub& h) {
        epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, h.fd.get(), nullptr);
        h.fd.reset();
        if (h.ready) --ready_;
        h.ready = false;
        --connected_;
        ++ended_;
    }

    // Writes the whole frame before it returns. When the socket buffer is full it waits on this
    // one socket, holding up the other hubs meanwhile; if waitFd does not report Ready, the
    // connection is ended.
    void send(Hub& h, const hubsim::SimMessage& m) {
        const std::vector<uint8_t> frame = hubsim::encodeFrame(m);
        size_t done = 0;
        while (done < frame.size() && h.fd) {
            ssize_t r = ::send(h.fd.get(), frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
            if (r > 0) {
                done += size_t(r);
                continue;
            }
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) {
                if (waitFd(h.fd.get(), POLLOUT, -1, 1000) == WaitResult::Ready) continue;
            }
            end(h);
        }
    }

    // First drains the socket into h.input, then handles every complete frame there. An incomplete
    // frame stays in h.input until a later event brings the rest.
    void receive(Hub& h) {
        uint8_t buffer[16384];
        for (;;) {
            ssize_t r = ::recv(h.fd.get(), buffer, sizeof buffer, 0);
            if (r > 0) {
                h.input.insert(h.input.end(), buffer, buffer + r);
                continue;
            }
            if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
            end(h);
            return;
        }
        for (;;) {
            if (h.input.size() < 8) return;
            const uint32_t compressed = hubsim::getLE32(h.input.data());
            const uint32_t size = hubsim::getLE32(h.input.data() + 4);
            // The header is two little-endian words, and a compressed length of 0 marks a plain
            // body. With 0 and 100 the body has 100 bytes and the frame 108; with 60 and 100 the
            // body has 60 and the frame 68.
            const size_t body = compressed ? compressed : size;
            if (compressed > hubsim::MaxFrameSize || size > hubsim::MaxFrameSize) {
                end(h);
                return;
            }
            if (h.input.size() < 8 + body) return;
            std::vector<uint8_t> bytes(h.input.begin() + 8, h.input.begin() + 8 + long(body));
            h.input.erase(h.input.begin(), h.input.begin() + 8 + long(body));
            hubsim::SimMessage m;
            std::string error;
            if (!hubsim::decodeFrameBody(compressed, size, bytes, &m, &error)) {
                end(h);
                return;
            }
            handle(h, m);
            // Answering may have ended the connection in send; the frames still buffered then have
            // nobody to go to.
            if (!h.fd) return;
        }
    }

    void handle(Hub& h, const hubsim::SimMessage& m) {
        switch (m.type()) {
        case hubsim::TypeClientHello: {
            hubsim::ServerHelloSpec hello;
            hello.serial = "MANY-" + std::to_string(h.index);
            hello.name = "many " + std::to_string(h.index);
            // The low 16 bits of the index go into the first two bytes, low byte first, to tell
            // hubs apart: hub 300 (0x12C) gets 0x2C, 0x01.
            hello.uuid[0] = uint8_t(h.index);
            hello.uuid[1] = uint8_t(h.index >> 8);
            send(h, hubsim::buildServerHello(hello));
            break;
        }
        case hubsim::TypeClientReady:
            // A repeated ready message on one connection is not counted twice. Since end lowers
            // ready_, a hub that drops out and comes back prints its count again, and "all ready"
            // too if it completes the set.
            if (!h.ready) {
                h.ready = true;
                ++ready_;
                const double now = monotonicSeconds();
                std::printf("ready %d %.3f\n", ready_, now);
                if (ready_ == int(hubs_.size())) std::printf("all ready %.3f\n", now);
                std::fflush(stdout);
            }
            break;
        case hubsim::TypeServerPing: {
            const double now = monotonicSeconds();
            if (h.lastPing > 0) {
                const double gap = now - h.lastPing;
                if (h.gapMin == 0 || gap < h.gapMin) h.gapMin = gap;
                if (gap > h.gapMax) h.gapMax = gap;
            }
            h.lastPing = now;
            ++h.pings;
            ++pings_;
            send(h, hubsim::SimMessage::make(hubsim::TypeServerPingAck));
            break;
        }
        default:
            break;
        }
    }

    // One line of input; false at its end.
    bool command() {
        char line[256];
        if (!std::fgets(line, sizeof line, stdin)) return false;
        if (std::strncmp(line, "stats", 5) == 0) {
            double gapMin = 0, gapMax = 0;
            for (Hub& h : hubs_) {
                if (h.gapMin > 0 && (gapMin == 0 || h.gapMin < gapMin)) gapMin = h.gapMin;
                if (h.gapMax > gapMax) gapMax = h.gapMax;
                // Only the gaps start afresh. lastPing stays, so a gap that spans this request
                // counts in the next one, while pings_ and ended_ run on as totals.
                h.gapMin = h.gapMax = 0;
            }
            std::printf("stats connected=%d ready=%d pings=%lu ended=%d gapmin=%.3f gapmax=%.3f\n", connected_, ready_,
                        pings_, ended_, gapMin, gapMax);
            std::fflush(stdout);
        }
        return true;
    }

    std::vector<Hub> hubs_;
    UniqueFd epoll_;
    int connected_ = 0;
    int ready_ = 0;
    int ended_ = 0;
    unsigned long pings_ = 0;
};

int usage() {
    std::fprintf(stderr, "usage: manyhubs --hubs N (--listen PORTFILE | --reverse HOST:PORT)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 0;
    std::string portFile, reverse;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--hubs") n = std::atoi(argv[i + 1]);
        else if (a == "--listen") portFile = argv[i + 1];
        else if (a == "--reverse") reverse = argv[i + 1];
        else return usage();
    }
    // The two empty() results are equal when both modes or neither were given, so exactly one is
    // required. atoi gives 0 for text that is no number, which n <= 0 rejects.
    if (n <= 0 || portFile.empty() == reverse.empty()) return usage();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    // Sockets already use MSG_NOSIGNAL; this covers stdout, where a reader that has gone away
    // would otherwise kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Line-buffered input: "stats" is read as soon as it is written.
    std::setvbuf(stdin, nullptr, _IOLBF, 0);
    ManyHubs hubs(n);
    if (!portFile.empty()) {
        if (!hubs.listenAll(portFile)) return 1;
    } else {
        const size_t colon = reverse.rfind(':');
        if (colon == std::string::npos) return usage();
        if (!hubs.connectAll(reverse.substr(0, colon), uint16_t(std::atoi(reverse.c_str() + colon + 1)))) return 1;
    }
    return hubs.run();
}
