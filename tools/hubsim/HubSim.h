// HubSim: a hub simulator for tests, benchmarks and demos.
//
// It plays the hub side of the hub protocol on loopback, over TCP or TLS,
// with framing code of its own (nothing from the client's hub/ folder):
//
//   hubsim::HubSim hub;
//   uint16_t port = hub.listen();             // any free port
//   ... let the client connect to 127.0.0.1:port ...
//   ASSERT_TRUE(hub.acceptClient());          // TCP accept (+ TLS handshake)
//   auto hello = hub.waitForMessage(hubsim::TypeClientHello);
//   hub.sendServerHello({});                  // or a ServerHelloSpec of the test
//   hub.sendMessage(16, payloadBytes, address);
//   auto frame = hub.waitForFrame();          // every frame the client sent, in order
//
// Received frames go to a queue the test waits on (waitForFrame,
// waitForMessage).  While not silent the simulator answers the client's
// ServerPing (10) with a ServerPingAck (11) by itself, after an optional
// delay (pings are still queued), and, when a hello is set with setAutoHello, answers the client's
// hello with it.  Reverse mode: connectTo() opens the TCP connection to a
// client's listener; the simulator is then still the TLS server.
//
// Fault injection: frames with any header words (oversize, sizes that
// disagree, corrupt LZ4 blocks) through FrameOptions; messages whose header
// claims another payload length (SimMessage::setPayloadLengthField); frames
// split into single-byte writes (sendSplit) or several coalesced into one
// write (sendCoalesced); arbitrary bytes (sendRaw); silence (setSilent); a
// peer that stops reading (pauseReading); closeGracefully and closeAbruptly
// (a TCP reset).
//
// All calls are thread-safe.  The destructor closes everything and joins the
// reader thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "core/sys/Mutex.h"
#include "tools/hubsim/SimFraming.h"
#include "tools/hubsim/SimMessage.h"

namespace hubsim {

using namespace std::chrono_literals;

struct TlsOptions {
    std::string certFile;  // the hub's certificate (PEM)
    std::string keyFile;   // its unencrypted key (PEM)
    std::string caFile;    // CA for the client's certificate; "" = none
    bool requireClientCert = false;
};

class HubSim {
public:
    HubSim();
    ~HubSim();
    HubSim(const HubSim&) = delete;
    HubSim& operator=(const HubSim&) = delete;

    // Makes every later connection a TLS session (the simulator is the TLS
    // server).  False, with lastError(), when a file does not load.
    bool enableTls(const TlsOptions& options);

    // Listens on address:port (a numeric IPv4 or IPv6 address; port 0 = any
    // free port); returns the port, 0 on failure.
    uint16_t listen(uint16_t port = 0, const std::string& address = "127.0.0.1");
    uint16_t port() const { return port_; }
    // Accepts one client and, with TLS, completes the handshake.  False on
    // time-out or a failed handshake (lastError() says which).
    bool acceptClient(std::chrono::milliseconds bound = 10s);
    // Reverse mode: connects to a client's listener (then the handshake).
    bool connectTo(const std::string& host, uint16_t port, std::chrono::milliseconds bound = 10s);
    // The same from a given local address (a hub of its own on this machine).
    bool connectFrom(const std::string& localAddress, const std::string& host, uint16_t port,
                     std::chrono::milliseconds bound = 10s);
    bool isConnected() const { return connected_.load(); }
    std::string lastError() const;
    // Subject of the certificate the client presented; "" when none.
    std::string clientCertificateSubject() const;

    // Automatic answers (default: pings answered, no automatic hello).
    void setAnswerPings(bool on) { answerPings_ = on; }
    // Each ping reply leaves this long after its ping (at most 5 s); the
    // reader waits meanwhile, as a slow hub would.
    void setPingReplyDelay(std::chrono::milliseconds delay);
    void setAutoHello(const std::optional<ServerHelloSpec>& hello);
    // A responder runs on the reader thread for every frame received; when
    // it returns true the frame counts as handled and is not queued (a
    // device that answers at once, as a real hub does, without a hand-off
    // to another thread).  Set it before the client connects.
    using Responder = std::function<bool(const SimMessage& message)>;
    void setResponder(Responder responder);
    // Silent: no automatic answers at all; received frames are still queued.
    void setSilent(bool on) { silent_ = on; }
    // Paused: the simulator stops reading the socket (the client's writes
    // back up); unpausing reads on.
    void pauseReading(bool paused);

    // Sending; false when there is no connection or the write failed.
    bool sendMessage(uint8_t type, const std::vector<uint8_t>& payload = {}, uint32_t argument = 0,
                     uint64_t requestId = 0);
    bool sendMessage(const SimMessage& message, const FrameOptions& options = {});
    bool sendServerHello(const ServerHelloSpec& hello = {});
    bool sendGetTime();
    // Several frames in one write.
    bool sendCoalesced(const std::vector<SimMessage>& messages, const FrameOptions& options = {});
    // One frame written one byte per write.
    bool sendSplit(const SimMessage& message, const FrameOptions& options = {});
    // Any bytes as they are (optionally one byte per write).
    bool sendRaw(const std::vector<uint8_t>& bytes, bool oneBytePerWrite = false);

    // Receiving: the oldest frame not yet taken, or nothing after `bound`.
    std::optional<ReceivedFrame> waitForFrame(std::chrono::milliseconds bound = 10s);
    // The oldest message of that type not yet taken (others stay queued).
    std::optional<SimMessage> waitForMessage(uint8_t type, std::chrono::milliseconds bound = 10s);
    size_t queuedCount() const;
    // Frames received since the connection started, taken or not.
    size_t receivedTotal() const { return receivedTotal_.load(); }
    // True once the client's stream has ended (closed, reset or refused
    // frame); streamEndReason() says how.
    bool waitForStreamEnd(std::chrono::milliseconds bound = 10s);
    std::string streamEndReason() const;

    // TLS close-notify (when TLS) and a TCP FIN; the reader sees the end.
    void closeGracefully();
    // A TCP reset: the connection is dropped without any goodbye.
    void closeAbruptly();
    // Closes the connection and the listener.
    void stop();

private:
    struct Tls;
    enum class Io { Ok, Closed, Failed, Stopped, TimedOut };

    bool startSession(UniqueFd fd, std::chrono::milliseconds bound);
    bool handshake(std::chrono::milliseconds bound);
    void endSession(bool reset);
    void readerLoop();
    Io readExact(uint8_t* buf, size_t n);
    int readSome(uint8_t* buf, size_t n);
    bool writeAll(const uint8_t* buf, size_t n, bool oneBytePerWrite);
    int pollFor(int fd, short events, int timeoutMs);
    void setError(const std::string& e);
    void endStream(const std::string& reason);
    void wake();
    void clearWake();

    std::unique_ptr<Tls> tls_;
    UniqueFd listenFd_;
    uint16_t port_ = 0;
    UniqueFd fd_;
    WakeFd wake_;
    std::atomic<bool> connected_{false};
    std::atomic<bool> stopReader_{false};
    std::atomic<bool> answerPings_{true};
    std::atomic<int> pingReplyDelayMs_{0};
    std::atomic<bool> silent_{false};
    std::atomic<bool> paused_{false};
    std::atomic<size_t> receivedTotal_{0};
    std::thread reader_;

    mutable Mutex mutex_;  // queue, texts, auto hello
    std::condition_variable cv_;
    std::deque<ReceivedFrame> queue_ QV_GUARDED_BY(mutex_);
    bool streamEnded_ QV_GUARDED_BY(mutex_) = false;
    std::string streamEndReason_ QV_GUARDED_BY(mutex_);
    std::string lastError_ QV_GUARDED_BY(mutex_);
    std::string clientSubject_ QV_GUARDED_BY(mutex_);
    std::optional<ServerHelloSpec> autoHello_ QV_GUARDED_BY(mutex_);
    Responder responder_ QV_GUARDED_BY(mutex_);

    // Taken in this order: lifeMutex_, sendMutex_, sessionMutex_.
    Mutex sessionMutex_;                                  // one TLS library call at a time
    Mutex sendMutex_ QV_ACQUIRED_BEFORE(sessionMutex_);  // one writer at a time
    Mutex lifeMutex_ QV_ACQUIRED_BEFORE(sendMutex_);     // connect / accept / close
};

}  // namespace hubsim
