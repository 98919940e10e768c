#include "hub/LiteLookupService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <cstring>

#include <wx/log.h>

#include "core/Application.h"
#include "core/sys/ErrnoText.h"
#include "core/sys/FdWait.h"
#include "core/config/ConfigKeys.h"
#include "core/text/Helpers.h"
#include "core/text/Language.h"
#include "hub/MdnsCodec.h"
#include "hub/TCPTransport.h"
#include "core/events/ThreadEvents.h"

// Shared by all instances: "please wait" is posted only while no search has yet run to its end,
// and the first to get there clears it.
std::atomic<bool> LiteLookupService::searchStatusPending{true};

namespace {

// One round of the search: how long it waits for answers.
constexpr int RoundMs = 1000;

}  // namespace

LiteLookupService::LiteLookupService(Application* application_, const wxString& name_, const wxString& description_,
                                     const wxString& serviceType_)
    : LookupService(application_, name_, description_), serviceType(serviceType_.Clone()) {
    lookupTimeout = static_cast<uint8_t>(
        application->config().configGetInt(configkeys::BonjourLookupTimeout, configkeys::BonjourLookupTimeoutDefault));
    if (application->config().configGetBool(configkeys::AutoFind, application->startFlags().autoFind)) start();
}

LiteLookupService::~LiteLookupService() {
    {
        // The thread works on this object's members, so it has to be joined before they go;
        // destroying a joinable std::thread would also end the program.
        MutexLock lock(lookupStateMutex);
        stopSearchThread();
    }
}

void LiteLookupService::start() {
    MutexLock lock(lookupStateMutex);
    if (state != Stopped) return;
    startSearchThread();
    state = Running;
    wxLogMessage("Auto-find (%s) on", name);
}

void LiteLookupService::stop() {
    MutexLock lock(lookupStateMutex);
    if (state != Running) return;
    stopSearchThread();
    wxLogMessage("Auto-find (%s) stopped", name);
    state = Stopped;
}

void LiteLookupService::refresh() {
    if (!application->config().configGetBool(configkeys::AutoFind, application->startFlags().autoFind)) return;
    MutexLock lock(lookupStateMutex);
    if (state != Running) return;
    stopSearchThread();
    startSearchThread();
}

void LiteLookupService::startSearchThread() {
    stopRequested = false;
    wake.clear();
    try {
        thread = Thread(threadkind::MulticastSearch, &LiteLookupService::mdnsSearchThreadRoutine, this);
    } catch (const std::system_error& e) {
        wxLogError("Auto-find (%s): cannot start the search (%s)", name, e.what());
    }
}

void LiteLookupService::stopSearchThread() {
    // The flag is set before the wake-up, so a thread roused by it already sees the request.
    // Callers hold lookupStateMutex during the join, so the search thread must never take that
    // mutex.
    stopRequested = true;
    wake.wake();
    if (thread.joinable()) thread.join();
}

// Appends at most `maximum` sockets and returns how many were added. An interface whose socket
// fails a checked step is skipped, and its UniqueFd closes the descriptor.
int LiteLookupService::open_client_sockets(std::vector<UniqueFd>& sockets, int maximum, uint16_t port) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        wxLogMessage("Unable to get interface addresses for quering mDNS");
        return 0;
    }
    int count = 0;
    for (ifaddrs* entry = list; entry && count < maximum; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in local;
        std::memcpy(&local, entry->ifa_addr, sizeof local);
        if (local.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) continue;
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        if (!fd) continue;
        int one = 1;
        (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        // A TTL of 1 keeps the query on the local link.
        const unsigned char ttl = 1;
        const unsigned char loop = 1;
        (void)setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        (void)setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        ip_mreq membership{};
        inet_pton(AF_INET, MdnsGroup, &membership.imr_multiaddr);
        membership.imr_interface = local.sin_addr;
        if (setsockopt(fd.get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) continue;
        (void)setsockopt(fd.get(), IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) continue;
        // The receive loop tries every socket after any one becomes readable, so a blocking socket
        // with nothing queued would stall the search.
        const int flags = fcntl(fd.get(), F_GETFL, 0);
        if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) continue;
        sockets.push_back(std::move(fd));
        ++count;
    }
    freeifaddrs(list);
    return count;
}

void LiteLookupService::mdnsSearchThreadRoutine() {
    if (searchStatusPending.load())
        postThreadEventString(ThreadEventId::SetSearchStatus, getLanguageString("PLEASE_WAIT_SEARCHING_HUBS"));
    std::vector<UniqueFd> sockets;
    if (open_client_sockets(sockets, MaxSockets, 0) == 0) return;
    // One descriptor to wait on, readable while any socket is: the wait is
    // the same for one interface or thirty-two.
    UniqueFd readable(epoll_create1(EPOLL_CLOEXEC));
    for (size_t i = 0; readable && i < sockets.size(); ++i) {
        epoll_event interest{};
        interest.events = EPOLLIN;
        // A failed registration drops the whole epoll descriptor, which also ends this loop
        // through its condition.
        if (epoll_ctl(readable.get(), EPOLL_CTL_ADD, sockets[i].get(), &interest) != 0) readable.reset();
    }
    if (!readable) wxLogError("Auto-find (%s): cannot wait for answers (%s)", name, errnoText());

    std::vector<uint8_t> buffer(BufferSize);
    const std::string type(serviceType.utf8_str());
    const std::string questionName = type + ".local.";
    for (const UniqueFd& socket : sockets) {
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        // The sockets were bound to port 0, so the port the kernel picked has to be asked for
        // before the query is built.
        if (getsockname(socket.get(), reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        const size_t queryLength =
            mdns::buildQuery(buffer.data(), buffer.size(), questionName, ntohs(local.sin_port) != MdnsPort);
        if (queryLength == 0) continue;
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(MdnsPort);
        inet_pton(AF_INET, MdnsGroup, &group.sin_addr);
        (void)sendto(socket.get(), buffer.data(), queryLength, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }

    unsigned emptyRounds = 0;
    // Counts quiet rounds in total, not in a row: with lookupTimeout at 5, the search ends after
    // about five silent seconds, plus whatever time went on rounds that brought data.
    while (emptyRounds < lookupTimeout && !stopRequested.load()) {
        const WaitResult ready = readable ? waitFd(readable.get(), POLLIN, wake.fd(), RoundMs) : WaitResult::TimedOut;
        if (ready == WaitResult::Woken) break;
        if (ready != WaitResult::Ready) {
            ++emptyRounds;
            continue;
        }
        // Every socket is non-blocking: one that has nothing says so at once.
        for (size_t i = 0; i < sockets.size() && !stopRequested.load(); ++i) {
            // Takes one datagram per socket and pass; epoll is level-triggered here, so anything
            // still queued makes the next wait return at once.
            const ssize_t received = recvfrom(sockets[i].get(), buffer.data(), buffer.size(), 0, nullptr, nullptr);
            if (received <= 0) continue;
            for (const HubAnswer& answer : mdns::readResponse(buffer.data(), static_cast<size_t>(received), type))
                handOn(answer);
        }
    }
    sockets.clear();
    // The exchange lets just one of several finishing searches clear the status text.
    if (searchStatusPending.exchange(false)) postThreadEventString(ThreadEventId::SetSearchStatus, "");
}

void LiteLookupService::handOn(const HubAnswer& answer) {
    std::string host;
    // IPv6 wins only when preferred and present; otherwise IPv4 is used, with IPv6 as the
    // fallback. An answer holding only an IPv6 address is therefore used even with the preference
    // off.
    if (isPreferIPv6() && !answer.ipv6Text.empty())
        host = answer.ipv6Text;
    else
        host = !answer.ipv4Text.empty() ? answer.ipv4Text : answer.ipv6Text;
    // The service's own name decides on TLS, by a case-sensitive match, so renaming a service can
    // change how its hubs are contacted.
    const bool secure = name.Find("SSL") != wxNOT_FOUND;
    const wxString hubName = textFromHubBytes(answer.name.data(), answer.name.size());
    addTransport(new TCPTransport(-1, application, wxString::FromUTF8(host.c_str()), answer.port, secure), hubName);
}
