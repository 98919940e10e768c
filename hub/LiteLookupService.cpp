#include "hub/LiteLookupService.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <wx/log.h>

#include "core/Application.h"
#include "core/ConfigKeys.h"
#include "core/Helpers.h"
#include "core/Language.h"
#include "hub/TCPTransport.h"
#include "core/ThreadEvents.h"

std::atomic<bool> LiteLookupService::searchStatusPending{true};

namespace {

constexpr uint16_t TypeA = 1;
constexpr uint16_t TypePtr = 12;
constexpr uint16_t TypeTxt = 16;
constexpr uint16_t TypeAaaa = 28;
constexpr uint16_t TypeSrv = 33;
constexpr int MaxPointers = 16;
constexpr int MaxLabels = 65;  // the terminating zero included
constexpr size_t MaxNameText = 1024;

uint16_t readU16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void writeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// At most `limit` bytes of `text`, never ending inside a UTF-8 character.
std::string cutUtf8(const std::string& text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// ---------------------------------------------------------------------------
// DNS messages

bool LiteLookupService::readName(const uint8_t* message, size_t length, size_t& offset, std::string* text) {
    size_t pos = offset;
    size_t resume = 0;  // where the name ends in place, once a pointer was met
    bool jumped = false;
    int pointers = 0;
    std::string out;
    for (int labels = 0; labels < MaxLabels; ++labels) {
        if (pos >= length) return false;
        const uint8_t b = message[pos];
        if (b == 0) {
            if (!jumped) resume = pos + 1;
            offset = resume;
            if (text) *text = lower(out);
            return true;
        }
        if ((b & 0xC0) == 0xC0) {
            if (pos + 1 >= length) return false;
            const size_t target = static_cast<size_t>(((b & 0x3F) << 8) | message[pos + 1]);
            if (target >= length) return false;
            if (++pointers > MaxPointers) return false;
            if (!jumped) resume = pos + 2;
            jumped = true;
            pos = target;
            --labels;  // a pointer is no label of its own
            continue;
        }
        const size_t labelLength = b;
        if (pos + 1 + labelLength > length) return false;
        if (text) {
            if (!out.empty()) out += '.';
            out.append(reinterpret_cast<const char*>(message + pos + 1), labelLength);
            if (out.size() > MaxNameText) return false;
        }
        pos += 1 + labelLength;
    }
    return false;
}

unsigned LiteLookupService::parseRecords(const uint8_t* message, size_t length, size_t& offset, unsigned count,
                                         std::vector<Record>& records) {
    unsigned parsed = 0;
    for (; parsed < count; ++parsed) {
        Record record;
        size_t pos = offset;
        if (!readName(message, length, pos, &record.owner)) break;
        if (pos > length || length - pos < 10) break;
        record.type = readU16(message + pos);
        const uint16_t dataLength = readU16(message + pos + 8);
        pos += 10;
        if (dataLength > length - pos) break;
        record.dataOffset = pos;
        record.dataLength = dataLength;
        records.push_back(record);
        offset = pos + dataLength;
    }
    return parsed;
}

std::vector<HubAnswer> LiteLookupService::readResponse(const uint8_t* message, size_t length,
                                                       const std::string& serviceType) {
    std::vector<HubAnswer> hubs;
    if (!message || length < 12) return hubs;
    const uint16_t questions = readU16(message + 4);
    const uint16_t answers = readU16(message + 6);
    const uint16_t authorities = readU16(message + 8);
    const uint16_t additionals = readU16(message + 10);
    if (questions > 1) return hubs;
    size_t offset = 12;
    if (questions == 1) {
        if (!skipName(message, length, offset)) return hubs;
        if (length - offset < 4) return hubs;
        offset += 4;
    }
    std::vector<Record> records;
    if (parseRecords(message, length, offset, answers, records) == answers &&
        parseRecords(message, length, offset, authorities, records) == authorities)
        parseRecords(message, length, offset, additionals, records);

    // Every instance of this service type that has a whole SRV record; an
    // instance with several keeps its last.
    const std::string serviceName = lower(serviceType) + ".local";
    const std::string instanceSuffix = "." + serviceName;
    struct Instance {
        const Record* srv;
        std::string target;
    };
    std::vector<Instance> instances;
    for (const Record& r : records) {
        if (r.type != TypeSrv || r.dataLength < 8 || !endsWith(r.owner, instanceSuffix) ||
            r.owner.size() == instanceSuffix.size())
            continue;
        size_t at = r.dataOffset + 6;
        std::string target;
        if (!readName(message, length, at, &target) || at > r.dataOffset + r.dataLength) continue;
        auto same = std::find_if(instances.begin(), instances.end(),
                                 [&](const Instance& i) { return i.srv->owner == r.owner; });
        if (same != instances.end())
            *same = Instance{&r, target};
        else
            instances.push_back(Instance{&r, target});
    }

    for (const Instance& instance : instances) {
        HubAnswer answer;
        answer.port = readU16(message + instance.srv->dataOffset + 4);
        for (const Record& r : records) {
            if (r.type == TypeTxt && r.owner == instance.srv->owner) {
                // The first character-string, cut to the record and to the field.
                std::string first;
                if (r.dataLength >= 1) {
                    const size_t l = std::min<size_t>(message[r.dataOffset], r.dataLength - 1u);
                    first.assign(reinterpret_cast<const char*>(message + r.dataOffset + 1), l);
                }
                answer.name = cutUtf8(first, HubAnswer::MaxNameBytes);
            } else if (r.type == TypeA && r.owner == instance.target && r.dataLength == 4) {
                char text[INET_ADDRSTRLEN] = {};
                if (inet_ntop(AF_INET, message + r.dataOffset, text, sizeof text)) answer.ipv4Text = text;
            } else if (r.type == TypeAaaa && r.owner == instance.target && r.dataLength == 16) {
                char text[INET6_ADDRSTRLEN] = {};
                if (inet_ntop(AF_INET6, message + r.dataOffset, text, sizeof text)) answer.ipv6Text = text;
            }
        }
        if (answer.hasHub()) hubs.push_back(answer);
    }
    return hubs;
}

size_t LiteLookupService::buildQuery(uint8_t* buffer, size_t capacity, const std::string& questionName,
                                     bool unicastResponse) {
    if (questionName.size() + 17 > capacity) return 0;
    std::memset(buffer, 0, 12);
    writeU16(buffer + 4, 1);  // one question
    size_t pos = 12;
    size_t start = 0;
    while (start < questionName.size()) {
        size_t dot = questionName.find('.', start);
        if (dot == std::string::npos) dot = questionName.size();
        const size_t labelLength = dot - start;
        if (labelLength == 0 || labelLength > 63 || pos + 1 + labelLength + 5 > capacity) return 0;
        buffer[pos++] = static_cast<uint8_t>(labelLength);
        std::memcpy(buffer + pos, questionName.data() + start, labelLength);
        pos += labelLength;
        start = dot + 1;
    }
    buffer[pos++] = 0;
    writeU16(buffer + pos, TypePtr);
    writeU16(buffer + pos + 2, unicastResponse ? 0x8001 : 0x0001);
    return pos + 4;
}

// ---------------------------------------------------------------------------
// The service

LiteLookupService::LiteLookupService(Application* application_, const wxString& name_,
                                     const wxString& description_, const wxString& serviceType_)
    : LookupService(application_, name_, description_), serviceType(serviceType_.Clone()) {
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    lookupTimeout = static_cast<uint8_t>(application->configGetInt(configkeys::BonjourLookupTimeout,
                                                                         configkeys::BonjourLookupTimeoutDefault));
    if (application->configGetBool(configkeys::AutoFind, application->autoFind)) start();
}

LiteLookupService::~LiteLookupService() {
    {
        std::lock_guard<std::mutex> lock(lookupStateMutex);
        stopSearchThread();
    }
    if (wakeFd >= 0) ::close(wakeFd);
}

bool LiteLookupService::hasSearchThread() {
    std::lock_guard<std::mutex> lock(lookupStateMutex);
    return thread.joinable();
}

void LiteLookupService::start() {
    std::lock_guard<std::mutex> lock(lookupStateMutex);
    if (state != Stopped) return;
    startSearchThread();
    state = Running;
    wxLogMessage("Auto-find (%s) on", name);
}

void LiteLookupService::stop() {
    std::lock_guard<std::mutex> lock(lookupStateMutex);
    if (state != Running) return;
    stopSearchThread();
    wxLogMessage("Auto-find (%s) stopped", name);
    state = Stopped;
}

void LiteLookupService::refresh() {
    if (!application->configGetBool(configkeys::AutoFind, application->autoFind)) return;
    std::lock_guard<std::mutex> lock(lookupStateMutex);
    if (state != Running) return;
    stopSearchThread();
    startSearchThread();
}

void LiteLookupService::startSearchThread() {
    stopRequested = false;
    uint64_t drained;
    if (wakeFd >= 0) (void)!::read(wakeFd, &drained, sizeof drained);
    try {
        thread = std::thread(&LiteLookupService::mdnsSearchThreadRoutine, this);
    } catch (const std::system_error& e) {
        wxLogError("Auto-find (%s): cannot start the search (%s)", name, e.what());
    }
}

void LiteLookupService::stopSearchThread() {
    stopRequested = true;
    const uint64_t one = 1;
    if (wakeFd >= 0) (void)!::write(wakeFd, &one, sizeof one);
    if (thread.joinable()) thread.join();
}

int LiteLookupService::open_client_sockets(int* sockets, int maximum, uint16_t port) {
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
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
        if (fd < 0) continue;
        int one = 1;
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        const unsigned char ttl = 1;
        const unsigned char loop = 1;
        (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);
        ip_mreq membership{};
        inet_pton(AF_INET, MdnsGroup, &membership.imr_multiaddr);
        membership.imr_interface = local.sin_addr;
        if (setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0) {
            ::close(fd);
            continue;
        }
        (void)setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof local.sin_addr);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        any.sin_port = htons(port);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            ::close(fd);
            continue;
        }
        const int flags = fcntl(fd, F_GETFL, 0);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            ::close(fd);
            continue;
        }
        sockets[count++] = fd;
    }
    freeifaddrs(list);
    return count;
}

void LiteLookupService::mdnsSearchThreadRoutine() {
    if (searchStatusPending.load())
        postThreadEventString(ThreadEventId::SetSearchStatus, getLanguageString("PLEASE_WAIT_SEARCHING_HUBS"));
    int sockets[MaxSockets];
    const int count = open_client_sockets(sockets, MaxSockets, 0);
    if (count == 0) return;

    std::vector<uint8_t> buffer(BufferSize);
    const std::string questionName = std::string(serviceType.utf8_str()) + ".local.";
    for (int i = 0; i < count; ++i) {
        sockaddr_in local{};
        socklen_t localLength = sizeof local;
        if (getsockname(sockets[i], reinterpret_cast<sockaddr*>(&local), &localLength) != 0) continue;
        const size_t queryLength =
            buildQuery(buffer.data(), buffer.size(), questionName, ntohs(local.sin_port) != MdnsPort);
        if (queryLength == 0) continue;
        sockaddr_in group{};
        group.sin_family = AF_INET;
        group.sin_port = htons(MdnsPort);
        inet_pton(AF_INET, MdnsGroup, &group.sin_addr);
        (void)sendto(sockets[i], buffer.data(), queryLength, 0, reinterpret_cast<sockaddr*>(&group), sizeof group);
    }

    const std::string type(serviceType.utf8_str());
    unsigned emptyRounds = 0;
    while (emptyRounds < lookupTimeout && !stopRequested.load()) {
        fd_set readable;
        FD_ZERO(&readable);
        int highest = -1;
        if (wakeFd >= 0 && wakeFd < FD_SETSIZE) {
            FD_SET(wakeFd, &readable);
            highest = wakeFd;
        }
        bool anySocket = false;
        for (int i = 0; i < count; ++i) {
            if (sockets[i] >= FD_SETSIZE) continue;
            FD_SET(sockets[i], &readable);
            highest = std::max(highest, sockets[i]);
            anySocket = true;
        }
        timeval timeout{1, 0};
        const int ready = !anySocket ? 0 : select(highest + 1, &readable, nullptr, nullptr, &timeout);
        if (ready <= 0) {
            ++emptyRounds;
            continue;
        }
        if (wakeFd >= 0 && wakeFd < FD_SETSIZE && FD_ISSET(wakeFd, &readable)) break;
        for (int i = 0; i < count && !stopRequested.load(); ++i) {
            if (sockets[i] >= FD_SETSIZE || !FD_ISSET(sockets[i], &readable)) continue;
            const ssize_t received = recvfrom(sockets[i], buffer.data(), buffer.size(), 0, nullptr, nullptr);
            if (received <= 0) continue;
            for (const HubAnswer& answer : readResponse(buffer.data(), static_cast<size_t>(received), type))
                handOn(answer);
        }
    }
    for (int i = 0; i < count; ++i) ::close(sockets[i]);
    if (searchStatusPending.exchange(false)) postThreadEventString(ThreadEventId::SetSearchStatus, "");
}

void LiteLookupService::handOn(const HubAnswer& answer) {
    std::string host;
    if (isPreferIPv6() && !answer.ipv6Text.empty())
        host = answer.ipv6Text;
    else
        host = !answer.ipv4Text.empty() ? answer.ipv4Text : answer.ipv6Text;
    const bool secure = name.Find("SSL") != wxNOT_FOUND;
    const wxString hubName = textFromHubBytes(answer.name.data(), answer.name.size());
    addTransport(new TCPTransport(-1, application, wxString::FromUTF8(host.c_str()), answer.port, secure), hubName);
}
