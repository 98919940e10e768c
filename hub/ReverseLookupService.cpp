/*
 * Runs a listening TCP socket on a thread of its own and turns accepted connections into
 * transports for the lookup. start() launches lookupThreadRoutine(), which sets the socket up and
 * stays in serveSockets() until stop() sets stopRequested, wakes the wait and joins. A plain peer
 * is handed on by the listener thread itself, a secure one by handshakeThreadRoutine() on a
 * worker. Listener and workers share the Handshake entry, whose mutex decides who may still touch
 * the socket, and wakeUp, which a stop and a finished handshake both signal.
 */
#include "hub/ReverseLookupService.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <wx/log.h>

#include "core/Application.h"
#include "core/sys/ErrnoText.h"
#include "core/sys/FdWait.h"
#include "core/config/ConfigKeys.h"
#include "hub/LookupStateChangePayload.h"
#include "hub/TCPTransport.h"

namespace {

const ReverseLookupService::Texts& plainTexts() {
    // The values are filled in by position, so their order has to follow the fields of Texts, and
    // each format must fit the arguments its call passes, such as an int and then a text for
    // noDelayRefused. The table is static because the service keeps a reference to it.
    static const ReverseLookupService::Texts texts{
        "Reverse",
        "Reverse Lookup",
        configkeys::ReverseLookup,
        configkeys::ReverseLookupDefault,
        configkeys::ReverseLookupPort,
        configkeys::ReverseLookupPortDefault,
        false,
        "Error selecting server socket, error",
        "Error %d for reverse socket accept",
        "Error '%s' getting bound port info",
        "Error %d setting TCP_NODELAY for client, %s",
        "ReverseLookupService listening on port %s %s",
        "Error '%s' trying to getaddrinfo for reverse socket server",
        "Failed to initialize the ReverseLookupService due to an error",
        "ReverseLookupService stopped",
        "ReverseLookupService",
    };
    return texts;
}

// How long the listener waits for a connection before it looks at the stop
// request again (a stop also wakes it at once).
constexpr int WaitMs = 1000;
// Pause after a failed accept, so that a lasting failure (no descriptors
// left) does not spin.
constexpr int AcceptRetryMs = 200;

}  // namespace

// One TLS handshake in progress: the worker builds the transport around the
// accepted socket.  `fd` may be shut down by the listener (stop, time limit)
// only while `handedOver` is false: until then the socket belongs to the
// transport under construction and cannot have been closed.
struct ReverseLookupService::Handshake {
    int fd = -1;
    wxString host;
    int port = 0;
    std::chrono::steady_clock::time_point started;
    Mutex mutex;
    bool handedOver QV_GUARDED_BY(mutex) = false;
    bool cut QV_GUARDED_BY(mutex) = false;  // the socket was shut down
};

ReverseLookupService::ReverseLookupService(Application* application_)
    : ReverseLookupService(application_, plainTexts()) {}

ReverseLookupService::ReverseLookupService(Application* application_, const Texts& texts_)
    : LookupService(application_, texts_.name, texts_.description),
      texts(texts_),
      handshakes(threadkind::ReverseHandshake) {
    // Runs the start() of this class even while a derived object is being built. It comes last
    // because the new thread uses texts, wakeUp and handshakes at once.
    if (application->config().configGetBool(texts.enableKey, texts.enableDefault)) start();
}

ReverseLookupService::~ReverseLookupService() { stop(); }

void ReverseLookupService::start() {
    MutexLock lock(lookupStateMutex);
    if (state != Stopped) return;
    // Leftovers of an earlier run are cleared before the thread exists; with stopRequested still
    // true, serveSockets() would leave its loop at once.
    wakeUp.clear();
    stopRequested = false;
    try {
        thread = Thread(threadkind::ReverseListener, &ReverseLookupService::lookupThreadRoutine, this);
    } catch (const std::system_error& e) {
        wxLogError("%s: cannot start the listener (%s)", texts.className, e.what());
        // state is still Stopped here, so a later start() can try again.
        return;
    }
    state = Running;
}

void ReverseLookupService::stop() {
    MutexLock lock(lookupStateMutex);
    if (state != Running) return;
    // The flag is set before the wake-up, so that the woken listener finds it. The join also
    // covers a thread that ended early for want of a socket, since state stays Running then.
    stopRequested = true;
    wakeUp.wake();
    if (thread.joinable()) thread.join();
    state = Stopped;
}

void ReverseLookupService::lookupThreadRoutine() {
    const UniqueFd listeningSocket = setupTCPServer();
    if (!listeningSocket) {
        wxLogError("%s", texts.setupFailed);
        return;
    }
    serveSockets(listeningSocket);
    wxLogMessage("%s", texts.stopped);
}

UniqueFd ReverseLookupService::setupTCPServer() {
    const long port = application->config().configGetLong(texts.portKey, texts.defaultPort);
    if (port < 0 || port > 65535) {
        wxLogError("%s: port %ld is outside 1 to 65535", texts.className, port);
        return UniqueFd();
    }
    // A port of 0 gives no port text, so the look-up fails (and is logged).
    const wxString portText = port == 0 ? wxString() : wxString::Format("%ld", port);

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    // AI_PASSIVE with no host name yields the wildcard address, and AI_NUMERICSERV keeps the port
    // from being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const int g = getaddrinfo(nullptr, portText.empty() ? nullptr : static_cast<const char*>(portText.utf8_str()),
                              &hints, &list);
    if (g != 0) {
        wxLogMessage(texts.lookupFailed, wxString::FromUTF8(gai_strerror(g)));
        return UniqueFd();
    }
    addrinfo* first = list;
    // With IPv6 preferred, the walk starts at the first IPv6 entry if there is one; list itself
    // stays unchanged for freeaddrinfo().
    if (isPreferIPv6()) {
        for (addrinfo* a = list; a; a = a->ai_next) {
            if (a->ai_family == AF_INET6) {
                first = a;
                break;
            }
        }
    }
    UniqueFd result;
    for (addrinfo* a = first; a && !result; a = a->ai_next) {
        // Each continue below gives this attempt up, closes its socket and goes on to the next
        // address. The first address that passes every step ends the loop.
        UniqueFd socket(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
        const int fd = socket.get();
        if (fd < 0) continue;
        int zero = 0;
        int one = 1;
        // Turning IPV6_V6ONLY off lets one IPv6 socket take IPv4 peers too; a socket that refuses
        // this is passed over.
        if (a->ai_family != AF_INET && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero) != 0) continue;
        sockaddr_storage bound{};
        socklen_t boundLength = sizeof bound;
        char service[32] = {};
        // SO_REUSEADDR has to be set before bind(), so that a restart is not refused while old
        // connections on the port linger in TIME_WAIT. The port is then read back from the socket
        // for the log message.
        if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
            ::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0 ||
            getnameinfo(reinterpret_cast<sockaddr*>(&bound), boundLength, nullptr, 0, service, sizeof service,
                        NI_NUMERICSERV) != 0)
            continue;
        wxLogMessage(texts.listening, wxString::FromUTF8(service),
                     bound.ss_family == AF_INET6 ? wxString("(IPv6 dual-stack)") : wxString());
        result = std::move(socket);
    }
    freeaddrinfo(list);
    return result;
}

void ReverseLookupService::serveSockets(const UniqueFd& listeningSocket) {
    while (!stopRequested.load()) {
        reapHandshakes(false);
        short revents = 0;
        const WaitResult ready = waitFd(listeningSocket.get(), POLLIN, wakeUp.fd(), WaitMs, &revents);
        if (ready == WaitResult::Failed) {
            wxLogError("%s %d", texts.failedWait, errno);
            break;
        }
        if (ready != WaitResult::Ready || stopRequested.load() || !(revents & POLLIN)) continue;

        sockaddr_storage peer{};
        socklen_t peerLength = sizeof peer;
        UniqueFd fd(::accept4(listeningSocket.get(), reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC));
        if (!fd) {
            // Saved first, because the logging below may change errno.
            const int err = errno;
            if (err == EINTR || err == EAGAIN || err == ECONNABORTED) continue;
            // The listener goes on: the failure may pass (descriptors freed).
            wxLogError(texts.failedAccept, err);
            pauseUnlessWoken(wakeUp.fd(), AcceptRetryMs);
            continue;
        }
        char hostText[NI_MAXHOST] = {};
        char portText[NI_MAXSERV] = {};
        const int g = getnameinfo(reinterpret_cast<sockaddr*>(&peer), peerLength, hostText, sizeof hostText, portText,
                                  sizeof portText, NI_NUMERICHOST | NI_NUMERICSERV);
        if (g != 0) {
            wxLogMessage(texts.peerNotPrintable, wxString::FromUTF8(gai_strerror(g)));
            continue;
        }
        int one = 1;
        if (setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
            const int err = errno;
            wxLogMessage(texts.noDelayRefused, err, errnoText(err));
            continue;
        }
        // An IPv4 peer on a dual-stack socket is named by its IPv4 address.
        wxString host = wxString::FromUTF8(hostText).Upper();
        if (host.StartsWith("::FFFF:")) host.Replace("::FFFF:", "");
        handleAccepted(std::move(fd), host, static_cast<int>(std::strtol(portText, nullptr, 10)));
    }
    // Workers call back into this object, so they are joined before the listener thread ends and
    // stop() can return.
    reapHandshakes(true);
    ::shutdown(listeningSocket.get(), SHUT_RDWR);
}

void ReverseLookupService::handleAccepted(UniqueFd fd, const wxString& host, int port) {
    if (!texts.secure) {
        // The transport owns the socket from here on.
        addTransport(new TCPTransport(fd.release(), application, host, port, false), host);
        return;
    }
    // With 16 entries in the group the next peer is turned away, and its socket closes as fd goes
    // out of scope.
    if (handshakes.size() >= MaxPendingHandshakes) {
        wxLogWarning("%s: %u TLS handshakes in progress, the hub calling in from %s is refused", texts.className,
                     static_cast<unsigned>(handshakes.size()), host);
        return;
    }
    auto handshake = std::make_unique<Handshake>();
    handshake->fd = fd.release();  // the handshake's transport closes it
    handshake->host = host;
    handshake->port = port;
    handshake->started = std::chrono::steady_clock::now();
    // Copied out because the entry moves into the group in the next step, while the catch branch
    // still needs the number.
    const int handshakeFd = handshake->fd;
    try {
        handshakes.start(std::move(handshake), [this](std::unique_ptr<Handshake>& h) { handshakeThreadRoutine(*h); });
    } catch (const std::system_error& e) {
        wxLogError("%s: cannot start the TLS handshake with %s (%s)", texts.className, host, e.what());
        UniqueFd closing(handshakeFd);  // no worker runs for it, and the group has dropped its entry
    }
}

void ReverseLookupService::handshakeThreadRoutine(Handshake& h) {
    // The constructor runs the handshake; a failure is logged there.
    auto* transport = new TCPTransport(h.fd, application, h.host, h.port, true);
    bool cut;
    {
        // reapHandshakes() takes the same lock. Either it has already shut the socket down and cut
        // is seen here, or it finds handedOver set and leaves the number alone, which may by then
        // have been closed and reused.
        MutexLock lock(h.mutex);
        h.handedOver = true;
        cut = h.cut;
    }
    if (cut || stopRequested.load()) {
        // Ended by a stop or the time limit: nobody is to get this hub.
        if (!stopRequested.load())
            wxLogMessage("%s: the TLS handshake with %s:%d took too long, the hub is dropped", texts.className, h.host,
                         h.port);
        LookupStateChangePayload::discardTransport(transport);
    } else {
        addTransport(transport, h.host);
    }
    // Lets the listener join this thread now instead of after the rest of its wait.
    wakeUp.wake();
}

void ReverseLookupService::reapHandshakes(bool all) {
    const auto now = std::chrono::steady_clock::now();
    handshakes.forEach([&](std::unique_ptr<Handshake>& h) {
        // An age of exactly 20 s is still allowed; with all set, the age does not count.
        if (!all && now - h->started <= HandshakeLimit) return;
        MutexLock lock(h->mutex);
        if (!h->handedOver && !h->cut) {
            // Marks the entry so that its socket is shut down once and the worker discards the
            // transport. The shutdown ends the worker's wait for the peer, which keeps the join
            // below short.
            h->cut = true;
            ::shutdown(h->fd, SHUT_RDWR);
        }
    });
    // Joined after the loop has let go of each entry's mutex, which a worker needs in order to
    // finish. A wake-up lost to the clear below, because stop() ran just after the flag was
    // tested, costs about one wait of WaitMs.
    if (all) handshakes.joinAll();
    else handshakes.reapFinished();
    // A wake-up from a finished handshake has been served.
    if (!stopRequested.load()) wakeUp.clear();
}
