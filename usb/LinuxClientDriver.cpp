#include "usb/LinuxClientDriver.h"

#include "core/Helpers.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <wx/log.h>

#include "core/MessageBoxEvent.h"
#include "core/Platform.h"
#include "core/QualifiedAddressPayload.h"
#include "core/ThreadEvents.h"
#include "hub/MessageHeader.h"
#include "usb/HubRequest.h"
#include "core/SetDebugLevelPayload.h"

namespace {

constexpr size_t BindAckSpeedOffset = 37;
constexpr size_t BindAckDescriptorOffset = 38;
constexpr size_t BindAckProductOffset = BindAckDescriptorOffset + EndpointTypeFinder::DescriptorAreaSize;
constexpr int SendTimeoutSeconds = 10;

unsigned long errnoValue() { return static_cast<unsigned long>(errno); }
const char* errnoText() { return std::strerror(errno); }

// The listener's address: the name with its first byte replaced by NUL (the
// abstract namespace), length = family field + name bytes.
socklen_t listenerAddress(const std::string& name, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    const size_t n = std::min(name.size(), sizeof address->sun_path);
    std::memcpy(address->sun_path, name.data(), n);
    address->sun_path[0] = '\0';
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + n);
}

// Reads exactly n bytes: n, 0 at the end of the stream (errno 0) or a short
// count (errno set), -1 on error.
ssize_t readFully(int fd, void* buffer, size_t n) {
    uint8_t* p = static_cast<uint8_t*>(buffer);
    size_t got = 0;
    errno = 0;
    while (got < n) {
        ssize_t r = ::recv(fd, p + got, n - got, MSG_WAITALL);
        if (r < 0) {
            if (errno == EINTR) continue;
            return got == 0 ? -1 : static_cast<ssize_t>(got);
        }
        if (r == 0) {
            errno = 0;
            break;
        }
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Reads n bytes that the connection must deliver; false (logged) when it
// did not.
bool readPart(int fd, void* buffer, size_t n, const char* failText, const char* partialText) {
    ssize_t r = readFully(fd, buffer, n);
    if (r == static_cast<ssize_t>(n)) return true;
    if (r < 0)
        wxLogError(failText, errnoValue(), errnoText());
    else
        wxLogError(partialText, errnoValue(), errnoText());
    return false;
}

// The hub message that completes a request of each type the bridge sends.
uint8_t completionTypeOf(uint8_t requestType) {
    switch (static_cast<HubMessageType>(requestType)) {
    case HubMessageType::CtrlTransfer:
        return toByte(HubMessageType::CtrlTransferAck);
    case HubMessageType::BulkIntTransfer:
        return toByte(HubMessageType::BulkIntTransferAck);
    case HubMessageType::ClearHalt:
        return toByte(HubMessageType::ClearHaltAck);
    case HubMessageType::IsoTransfer:
    case HubMessageType::IsoTransfer2:
        return toByte(HubMessageType::IsoTransferAck);
    default:
        return 0;
    }
}

}  // namespace

LinuxClientDriver::LinuxClientDriver(Application* application_, int daemonFlag_, wxEvtHandler* events_)
    : ClientDriverCore(application_, daemonFlag_, events_) {}

LinuxClientDriver::~LinuxClientDriver() {
    // stop() has run when start() succeeded; this only covers a driver
    // deleted without it.
    if (driverTxThread.joinable() || usbipServerThread.joinable()) stop();
}

// ---- lifecycle ----------------------------------------------------------

bool LinuxClientDriver::start() {
    std::string release;
    if (!platform().kernelRelease(&release)) {
        wxLogError("Error %d calling uname, %s", errno, errnoText());
        return false;
    }
    int major = 0, minor = 0;
    if (std::sscanf(release.c_str(), "%d.%d", &major, &minor) == 2) {
        kernelMajor = major;
        kernelMinor = minor;
    }
    vhci = VhciHcd(kernelMajor, kernelMinor);
    if (!startUSBIPServer()) return false;
    driverTxThread = std::thread(&LinuxClientDriver::driverTxThreadRoutine, this);
    allowDirectCompletions();
    return true;
}

bool LinuxClientDriver::startUSBIPServer() {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        wxLogError("Creating socket for unix domain server, error %lu (%s)", errnoValue(), errnoText());
        return false;
    }
    sockaddr_un address;
    const socklen_t length = listenerAddress(listenerName, &address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        wxLogError("bind unix domain socket server, error %lu (%s)", errnoValue(), errnoText());
        ::close(fd);
        return false;
    }
    if (::listen(fd, 5) != 0) {
        wxLogError("listen unix domain socket server, error %lu (%s)", errnoValue(), errnoText());
        ::close(fd);
        return false;
    }
    usbipListenSocket = fd;
    listenerStopping = false;
    usbipServerThread = std::thread(&LinuxClientDriver::usbipServerThreadRoutine, this);
    return true;
}

void LinuxClientDriver::stop() {
    // Every device in use is detached by the send thread before it ends.
    queueUnbindForAllDevices();
    if (driverTxThread.joinable()) {
        driverTxPut(nullptr, 0);
        driverTxThread.join();
    }
    if (usbipServerThread.joinable()) {
        // shutdown() wakes the blocked accept; the descriptor is closed after
        // the thread has ended, so its number cannot be reused under it.
        listenerStopping = true;
        ::shutdown(usbipListenSocket, SHUT_RDWR);
        usbipServerThread.join();
    }
    if (usbipListenSocket >= 0) {
        ::close(usbipListenSocket);
        usbipListenSocket = -1;
    }
    // The kernel closes each device's connection on detach; a connection it
    // kept (a detach that failed) is shut down here, so no receive thread
    // waits for ever.
    std::list<std::unique_ptr<RxWorker>> workers;
    {
        std::lock_guard<std::mutex> lock(rxThreadGroupMutex);
        workers.swap(rxThreadGroup);
    }
    {
        std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
        for (auto& w : workers)
            if (!w->connection->closed) ::shutdown(w->connection->fd, SHUT_RDWR);
    }
    for (auto& w : workers)
        if (w->thread.joinable()) w->thread.join();
}

void LinuxClientDriver::usbipServerThreadRoutine() {
    for (;;) {
        int fd = ::accept4(usbipListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            if (listenerStopping.load()) return;
            wxLogError("accept unix domain socket server failed, error %lu (%s)", errnoValue(), errnoText());
            return;
        }
        // Only this process hands sockets to the kernel; any other peer of
        // the abstract name is turned away.
        ucred peer{};
        socklen_t peerLength = sizeof peer;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0 || peer.pid != ::getpid()) {
            wxLogWarning("USB/IP listener: refused a connection from process %ld", static_cast<long>(peer.pid));
            ::close(fd);
            continue;
        }
        timeval timeout{SendTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        reapFinishedRxThreads();
        auto worker = std::make_unique<RxWorker>();
        worker->connection = std::make_shared<KernelConnection>(fd);
        RxWorker* w = worker.get();
        std::lock_guard<std::mutex> lock(rxThreadGroupMutex);
        worker->thread = std::thread(&LinuxClientDriver::usbipRxThreadRoutine, this, worker->connection, w);
        rxThreadGroup.push_back(std::move(worker));
    }
}

void LinuxClientDriver::reapFinishedRxThreads() {
    std::list<std::unique_ptr<RxWorker>> done;
    {
        std::lock_guard<std::mutex> lock(rxThreadGroupMutex);
        for (auto it = rxThreadGroup.begin(); it != rxThreadGroup.end();) {
            if ((*it)->finished.load()) {
                done.push_back(std::move(*it));
                it = rxThreadGroup.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& w : done) w->thread.join();
}

void LinuxClientDriver::driverTxThreadRoutine() {
    for (;;) {
        DriverTxEntry e = driverTxBlockingTake();
        if (!e.message) {
            // A bind that was still queued when stop began is undone too.
            std::vector<uint64_t> left;
            {
                std::lock_guard<std::mutex> lock(deviceMapMutex);
                for (const auto& r : deviceRecords) left.push_back(r.first);
            }
            for (uint64_t key : left)
                handleDeviceUnbindAckMsg(static_cast<uint32_t>(key), static_cast<uint16_t>(key >> 32));
            driverTxEnded();
            return;
        }
        if (hubMessageType(e.message) == toByte(HubMessageType::DriverStop)) {
            freeHubMessage(e.message);
            driverTxEnded();
            return;
        }
        handleDriverTxEntry(e);
        freeHubMessage(e.message);
    }
}

void LinuxClientDriver::handleDriverTxEntry(const DriverTxEntry& e) {
    {
        uint8_t* m = e.message;
        const uint32_t argument = hubMessageArgument(m);
        switch (static_cast<HubMessageType>(hubMessageType(m))) {
        case HubMessageType::ConnectionClosed:
            handleConnectionClosedMsg(static_cast<uint16_t>(argument));
            break;
        case HubMessageType::BindAck: {
            uint8_t speed = 0;
            hubwire::getU8(m, hubMessageSize(m), BindAckSpeedOffset, &speed);
            if (isConnectionClosed(e.connectionId)) {
                wxLogInfo("Bind acknowledgement for device %u of closed connection %u not attached", argument,
                          unsigned{e.connectionId});
            } else if (speed == 3 && !vhci.newLayout()) {
                const std::string productBytes =
                    hubwire::getText(m, hubMessageSize(m), BindAckProductOffset, 256);
                const wxString product = textFromHubBytes(productBytes.data(), productBytes.size());
                wxLogMessage("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port, OR use Linux "
                             "kernel 4.13 or later",
                             product);
                requestStopUsing(argument, e.connectionId);
                MessageBoxEvent(wxString::Format("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or "
                                                 "port before using.\nOR use Linux kernel 4.13 or later",
                                                 product),
                                kMessageBoxStyleWarning)
                    .post(ThreadEventId::DisplaySingleMessageBox);
            } else {
                handleBindAckMsg(m, e.connectionId);
            }
            break;
        }
        case HubMessageType::UnbindAck:
            handleDeviceUnbindAckMsg(argument, e.connectionId);
            break;
        default:
            translateToUSBIP(m, e.connectionId);
            break;
        }
    }
}

// ---- binds and unbinds ----------------------------------------------------

void LinuxClientDriver::requestStopUsing(uint32_t address, uint16_t connectionId) {
    postThreadEvent(ThreadEventId::PerformStopUsingDevice, QualifiedAddressPayload(address, connectionId));
}

void LinuxClientDriver::handleBindAckMsg(uint8_t* message, uint16_t connectionId) {
    const uint32_t address = hubMessageArgument(message);
    const uint64_t key = deviceKey(connectionId, address);
    {
        std::lock_guard<std::mutex> lock(deviceMapMutex);
        if (deviceRecords.count(key)) {
            wxLogWarning("Device %u of connection %u is attached already; repeated bind acknowledgement ignored",
                         address, unsigned{connectionId});
            return;
        }
    }
    const int port = bindDevice(message, connectionId);
    if (port >= 0)
        insertDeviceInUse(key);
    else
        requestStopUsing(address, connectionId);
}

int LinuxClientDriver::bindDevice(uint8_t* message, uint16_t connectionId) {
    const uint64_t size = hubMessageSize(message);
    const uint32_t address = hubMessageArgument(message);
    uint8_t speedCode = 0;
    if (size < BindAckDescriptorOffset + 18 || !hubwire::getU8(message, size, BindAckSpeedOffset, &speedCode)) {
        wxLogError("Bind acknowledgement for device %u is too short (%lu bytes)", address,
                   static_cast<unsigned long>(size));
        return -1;
    }
    const uint32_t speed = VhciHcd::kernelSpeed(speedCode);
    const int port = vhci.getFreePort(speed);
    if (port < 0) return -1;

    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        wxLogError("socket create failed, error %lu (%s)", errnoValue(), errnoText());
        return -1;
    }
    int result = -1;
    sockaddr_un listener;
    const socklen_t length = listenerAddress(listenerName, &listener);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&listener), length) != 0) {
        wxLogError("connect failed, error %lu (%s)", errnoValue(), errnoText());
    } else {
        const unsigned devid = compressAddress(address, connectionId);
        // The record is in place before the kernel can send its first request.
        auto record = std::make_unique<DeviceRecord>();
        record->port = port;
        const size_t available = static_cast<size_t>(
            std::min<uint64_t>(size - BindAckDescriptorOffset, EndpointTypeFinder::DescriptorAreaSize));
        record->descriptors.assign(EndpointTypeFinder::DescriptorAreaSize, 0);
        std::memcpy(record->descriptors.data(), message + BindAckDescriptorOffset, available);
        record->productName = hubwire::getText(message, size, BindAckProductOffset, 256);
        const uint64_t key = deviceKey(connectionId, address);
        {
            std::lock_guard<std::mutex> lock(deviceMapMutex);
            deviceRecords[key] = std::move(record);
        }
        if (devid == 0 || vhci.attachDevice(static_cast<uint8_t>(port), fd, devid, speed) < 0) {
            wxLogError("Error attaching remote device %u to vhci_hcd virtual port %d", address, port);
            std::lock_guard<std::mutex> lock(deviceMapMutex);
            deviceRecords.erase(key);
        } else {
            result = port;
        }
    }
    // The kernel holds its own reference to the socket after the attach.
    ::close(fd);
    return result;
}

std::unique_ptr<DeviceRecord> LinuxClientDriver::removeDevice(uint32_t address, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(deviceMapMutex);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    if (it == deviceRecords.end()) return nullptr;
    std::unique_ptr<DeviceRecord> record = std::move(it->second);
    deviceRecords.erase(it);
    return record;
}

void LinuxClientDriver::handleDeviceUnbindAckMsg(uint32_t address, uint16_t connectionId) {
    if (std::unique_ptr<DeviceRecord> record = removeDevice(address, connectionId)) {
        if (vhci.detachDevice(record->port) < 0) wxLogError("%s", "Failed to detach device from vhci_hcd");
    }
    eraseDeviceInUse(deviceKey(connectionId, address));
}

void LinuxClientDriver::handleConnectionClosedMsg(uint16_t connectionId) {
    // In queue order: every bind of this hub handled before now is undone.
    for (uint64_t key : takeDevicesInUseOf(connectionId))
        handleDeviceUnbindAckMsg(static_cast<uint32_t>(key), connectionId);
    releaseConnectionAddresses(connectionId);
}

int LinuxClientDriver::portOf(uint32_t address, uint16_t connectionId) {
    std::lock_guard<std::mutex> lock(deviceMapMutex);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    return it == deviceRecords.end() ? -1 : it->second->port;
}

// ---- debug mode -----------------------------------------------------------

void LinuxClientDriver::setDebugLevel(wxThreadEvent& event) {
    if (const SetDebugLevelPayload* p = takePayload<SetDebugLevelPayload>(event))
        applyDebugLevel(p->level, p->timestamp);
}

void LinuxClientDriver::applyDebugLevel(int level, const wxString& timestamp) {
    const bool on = level == 1;
    const wxString record = wxString::Format(on ? "qvui debug on %s, %d" : "qvui debug off %s, %d", timestamp, level);
    // Run directly: the timestamp is an argument, never shell text.
    platform().runProgram({"logger", std::string(record.utf8_str())});
    platform().writeFile("/sys/module/usbcore/parameters/usbfs_snoop", on ? "Y\n" : "N\n");
}

// ---- USB/IP commands from the kernel --------------------------------------

void LinuxClientDriver::usbipRxThreadRoutine(std::shared_ptr<KernelConnection> connection, RxWorker* worker) {
    const int fd = connection->fd;
    for (;;) {
        uint8_t wire[UsbipHeader::Size];
        ssize_t r = readFully(fd, wire, sizeof wire);
        if (r < 0) {
            wxLogError("Receive usbip header failed, error %lu (%s)", errnoValue(), errnoText());
            break;
        }
        if (r < static_cast<ssize_t>(sizeof wire)) {
            if (errno != 0)
                wxLogError("Received partial usbip header, error %lu (%s)", errnoValue(), errnoText());
            break;
        }
        UsbipHeader header = UsbipHeader::read(wire);
        if (header.command == UsbipHeader::CmdSubmit) {
            if (!handleSubmit(connection, header)) break;
        } else if (header.command == UsbipHeader::CmdUnlink) {
            if (!handleUnlink(connection, header)) break;
        } else {
            wxLogError("Unknown usbip header.base.command %u ", header.command);
        }
    }
    // Records of this connection go before its descriptor does, so no reply
    // can reach a descriptor number that has been handed out again.
    purgePending(connection.get());
    {
        std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
        connection->closed = true;
        ::close(fd);
    }
    worker->finished.store(true);
}

EndpointType LinuxClientDriver::getEndpointType(uint32_t devid, uint32_t direction, uint32_t ep) {
    if (ep == 0) return EndpointType::Control;
    std::lock_guard<std::mutex> lock(deviceMapMutex);
    uint32_t address = devid;
    const uint16_t connectionId = expandAddress(address);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    if (it == deviceRecords.end()) return EndpointType::Unknown;
    DeviceRecord& record = *it->second;
    const uint8_t a = static_cast<uint8_t>(((direction & 1) << 7) | (ep & 0x7F));
    auto cached = record.endpointTypes.find(a);
    if (cached != record.endpointTypes.end()) return cached->second;
    const EndpointType t = EndpointTypeFinder::find(record.activeConfiguration, record.descriptors.data(),
                                                    record.descriptors.size(), a);
    if (t != EndpointType::Unknown) record.endpointTypes[a] = t;
    return t;
}

void LinuxClientDriver::setActiveConfiguration(uint32_t address, uint16_t connectionId, int value) {
    std::lock_guard<std::mutex> lock(deviceMapMutex);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    if (it != deviceRecords.end()) it->second->activeConfiguration = value;
}

bool LinuxClientDriver::handleSubmit(const std::shared_ptr<KernelConnection>& connection, UsbipHeader& h) {
    const int fd = connection->fd;
    const bool out = h.direction == UsbipHeader::Out;
    const uint32_t n = h.numberOfPackets;
    if (h.transferBufferLength > MaxTransferLength || n > MaxIsoPackets) {
        wxLogError("USB/IP request %u asks for %u bytes in %u packets; connection given up", h.seqnum,
                   h.transferBufferLength, n);
        return false;
    }
    const uint32_t outLength = out ? h.transferBufferLength : 0;

    auto request = std::make_unique<PendingRequest>();
    request->header = h;
    request->connection = connection;
    uint32_t address = h.devid;
    request->connectionId = expandAddress(address);
    request->remoteAddress = address;

    EndpointType type = getEndpointType(h.devid, h.direction, h.ep);
    if (type == EndpointType::Unknown && wxLog::GetLogLevel() >= wxLOG_Info)
        wxLogInfo("Unknown endpoint type for device %u, ep %u", h.devid, h.ep);
    const bool iso = n != 0;
    if (iso && type != EndpointType::Isochronous) type = EndpointType::Unknown;

    uint8_t* message = nullptr;
    uint8_t* outData = nullptr;
    std::vector<uint8_t> discard;
    if (iso) {
        if (type == EndpointType::Isochronous) {
            request->isoPackets.resize(n);  // lengths filled below, before the message is made
            message = HubRequest::isoTransfer(h, address, request->isoPackets, outLength);
            if (message) outData = message + HubRequest::isoDataOffset(n);
        }
        if (!message) {
            discard.resize(outLength);
            outData = discard.data();
        }
        if (outLength && !readPart(fd, outData, outLength, "Receive submit usbip (iso out) data failed, error %lu (%s)",
                                   "Received partial usbip (iso out) data, error %lu (%s)")) {
            freeHubMessage(message);
            return false;
        }
        std::vector<uint8_t> wire(static_cast<size_t>(n) * UsbipIsoPacket::Size);
        if (!readPart(fd, wire.data(), wire.size(),
                      "Receive submit usbip (iso in packet setup) data failed, error %lu (%s)",
                      "Received partial usbip (iso packet setup) data, error %lu (%s)")) {
            freeHubMessage(message);
            return false;
        }
        request->isoPackets.resize(n);
        for (uint32_t i = 0; i < n; ++i) {
            request->isoPackets[i] = UsbipIsoPacket::read(&wire[i * UsbipIsoPacket::Size]);
            if (message)
                hubwire::storeLE32(message + HubRequest::IsoEntriesOffset + 12 * i, request->isoPackets[i].length);
        }
    } else {
        if (type == EndpointType::Control) {
            const bool setAddress = h.bmRequestType() == 0 && h.bRequest() == 5;
            const bool clearHalt = h.bmRequestType() == 2 && h.bRequest() == 1 && h.wValue() == 0;
            if (!setAddress && !clearHalt) {
                message = HubRequest::ctrlTransfer(h, address, outLength);
                if (message) outData = message + HubRequest::CtrlDataOffset;
            } else if (clearHalt) {
                message = HubRequest::clearHalt(h, address);
            }
        } else if (type == EndpointType::Bulk || type == EndpointType::Interrupt) {
            message = HubRequest::bulkIntTransfer(h, address, type, outLength);
            if (message) outData = message + HubRequest::BulkDataOffset;
        }
        if (outLength) {
            if (!outData) {
                discard.resize(outLength);
                outData = discard.data();
            }
            if (!readPart(fd, outData, outLength, "Receive submit usbip out data failed, error %lu (%s)",
                          "Received partial usbip out data, error %lu (%s)")) {
                freeHubMessage(message);
                return false;
            }
        }
        if (type == EndpointType::Control && h.bmRequestType() == 0 && h.bRequest() == 5)
            return answerSetAddress(*connection, h);
    }

    if (!message) {
        // An endpoint the device does not list (or no memory): the kernel gets
        // an error rather than waiting for ever.
        sendReply(*connection, UsbipReply::error(*request, -EPIPE));
        return true;
    }
    sendToHub(std::move(request), message);
    return true;
}

void LinuxClientDriver::sendToHub(std::unique_ptr<PendingRequest> request, uint8_t* message) {
    const PendingKey key{deviceKey(request->connectionId, request->remoteAddress), request->header.seqnum};
    const uint16_t connectionId = request->connectionId;
    request->completionType = completionTypeOf(hubMessageType(message));
    // Recorded before it is sent, so a completion always finds its record.
    recordPending(std::move(request));
    if (!handleDriverRxMsg(message, connectionId)) {
        std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
        if (std::unique_ptr<PendingRequest> r = takePending(key))
            writeReply(*r->connection, UsbipReply::error(*r, -ENODEV));
    }
}

bool LinuxClientDriver::answerSetAddress(KernelConnection& connection, const UsbipHeader& h) {
    uint8_t wire[UsbipHeader::Size];
    UsbipHeader::retSubmit(h.seqnum, h.devid, h.direction, h.ep, 0, 0, 0, 0, 0).write(wire);
    std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
    if (connection.closed) return false;
    errno = 0;
    ssize_t r = ::send(connection.fd, wire, sizeof wire, MSG_NOSIGNAL);
    if (r < 0) {
        wxLogError("Sending manual ret_submit for SET_ADDRESS, error %lu (%s)", errnoValue(), errnoText());
        return false;
    }
    if (r != static_cast<ssize_t>(sizeof wire)) {
        wxLogError("Sending entire manual ret_submit for SET_ADDRESS, error %lu (%s)", errnoValue(), errnoText());
        return false;
    }
    return true;
}

bool LinuxClientDriver::handleUnlink(const std::shared_ptr<KernelConnection>& connection, const UsbipHeader& h) {
    uint32_t address = h.devid;
    const uint16_t connectionId = expandAddress(address);
    uint32_t direction = h.direction, ep = h.ep;
    bool cancelled = false;
    {
        // One step against the completion of the same request (see
        // translateToUSBIP): either its reply went out before this answer, or
        // it never will.
        std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
        std::unique_ptr<PendingRequest> record =
            takePending(PendingKey{deviceKey(connectionId, address), h.unlinkSeqnum()});
        if (record) {
            direction = record->header.direction;
            ep = record->header.ep;
            cancelled = true;
        }
        // Already completed: status 0, the kernel has its answer.
        uint8_t wire[UsbipHeader::Size];
        UsbipHeader::retUnlink(h.seqnum, h.devid, direction, ep, cancelled ? -ECONNRESET : 0).write(wire);
        if (connection->closed) return false;
        errno = 0;
        ssize_t r = ::send(connection->fd, wire, sizeof wire, MSG_NOSIGNAL);
        if (r < 0 && errno != EBADF)
            wxLogError("Send manual RET_UNLINK to vhci_hcd (second) failed, error %lu (%s)", errnoValue(),
                       errnoText());
        else if (r >= 0 && r != static_cast<ssize_t>(sizeof wire) && errno != 0)
            wxLogError("Partial manual RET_UNLINK sent to vhci_hcd, error %lu (%s)", errnoValue(), errnoText());
    }
    // The hub is only told to cancel; no lock is held while it is reached.
    if (cancelled)
        if (uint8_t* m = HubRequest::unlink(address, direction, ep)) handleDriverRxMsg(m, connectionId);
    return true;
}

// ---- pending requests -----------------------------------------------------

void LinuxClientDriver::recordPending(std::unique_ptr<PendingRequest> request) {
    const PendingKey key{deviceKey(request->connectionId, request->remoteAddress), request->header.seqnum};
    std::lock_guard<std::mutex> lock(pendingRequestMutex);
    pendingUsbipRequests[key] = std::move(request);
}

std::unique_ptr<PendingRequest> LinuxClientDriver::takePending(const PendingKey& key) {
    std::lock_guard<std::mutex> lock(pendingRequestMutex);
    auto it = pendingUsbipRequests.find(key);
    if (it == pendingUsbipRequests.end()) return nullptr;
    std::unique_ptr<PendingRequest> r = std::move(it->second);
    pendingUsbipRequests.erase(it);
    return r;
}

void LinuxClientDriver::purgePending(const KernelConnection* connection) {
    std::lock_guard<std::mutex> lock(pendingRequestMutex);
    for (auto it = pendingUsbipRequests.begin(); it != pendingUsbipRequests.end();) {
        if (it->second->connection.get() == connection)
            it = pendingUsbipRequests.erase(it);
        else
            ++it;
    }
}

size_t LinuxClientDriver::pendingRequestCount() {
    std::lock_guard<std::mutex> lock(pendingRequestMutex);
    return pendingUsbipRequests.size();
}

// ---- completions from the hub ---------------------------------------------

void LinuxClientDriver::translateToUSBIP(uint8_t* message, uint16_t connectionId) {
    // Only a completion may take a pending request: the relay types carry
    // ids of their own, which can equal a pending sequence number.
    const uint8_t type = hubMessageType(message);
    if (!isCompletionType(type)) return;
    const PendingKey key{deviceKey(connectionId, hubMessageArgument(message)),
                         static_cast<uint32_t>(hubMessageRequestId(message))};
    // Taking the record and writing its reply is one step against an unlink
    // of the same request, so the kernel never sees a reply after it was
    // told the request is gone.
    std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
    std::unique_ptr<PendingRequest> record = takePending(key);
    if (!record) return;  // unlinked, or never sent
    if (type != record->completionType) {
        // A reply of another layout than the request's would leave the
        // kernel misreading every later reply of the device.
        wxLogWarning("Completion of type %u for request %u, which expects type %u; answered with an error",
                     unsigned{type}, record->header.seqnum, unsigned{record->completionType});
        writeReply(*record->connection, UsbipReply::error(*record, -EPROTO));
        return;
    }
    UsbipReply reply = UsbipReply::fromCompletion(*record, message, static_cast<size_t>(hubMessageSize(message)));
    // Before the reply goes out: the kernel's next request may already use
    // the new configuration.
    if (reply.configurationChanged)
        setActiveConfiguration(record->remoteAddress, record->connectionId, reply.configuration);
    writeReply(*record->connection, reply);
}

bool LinuxClientDriver::sendParts(KernelConnection& connection, const std::vector<iovec>& parts,
                                  const char* failText, const char* partialText, bool logBadDescriptor) {
    size_t index = 0;
    std::vector<iovec> iov(parts);
    while (index < iov.size()) {
        msghdr msg{};
        msg.msg_iov = &iov[index];
        msg.msg_iovlen = std::min<size_t>(iov.size() - index, IOV_MAX);
        errno = 0;
        ssize_t r = ::sendmsg(connection.fd, &msg, MSG_NOSIGNAL);
        if (r < 0) {
            if (errno == EINTR) continue;
            if (errno != EBADF || logBadDescriptor) wxLogError(failText, errnoValue(), errnoText());
            return false;
        }
        if (r == 0) {
            if (errno != 0) wxLogError(partialText, errnoValue(), errnoText());
            return false;
        }
        size_t sent = static_cast<size_t>(r);
        while (index < iov.size() && sent >= iov[index].iov_len) {
            sent -= iov[index].iov_len;
            ++index;
        }
        if (index < iov.size()) {
            iov[index].iov_base = static_cast<uint8_t*>(iov[index].iov_base) + sent;
            iov[index].iov_len -= sent;
        }
    }
    return true;
}

void LinuxClientDriver::sendReply(KernelConnection& connection, const UsbipReply& reply) {
    std::lock_guard<std::mutex> lock(kernelSocketSendMutex);
    writeReply(connection, reply);
}

void LinuxClientDriver::writeReply(KernelConnection& connection, const UsbipReply& reply) {
    const bool iso = !reply.isoPackets.empty() || UsbipHeader::read(reply.header).numberOfPackets != 0;
    if (connection.closed) return;
    std::vector<iovec> header{iovec{const_cast<uint8_t*>(reply.header), UsbipHeader::Size}};
    if (!iso) {
        std::vector<iovec> all(header);
        all.insert(all.end(), reply.data.begin(), reply.data.end());
        sendParts(connection, all, "Send RET_SUBMIT to vhci_hcd failed, error %lu (%s)",
                  "Partial RET_SUBMIT sent to vhci_hcd, error %lu (%s)", false);
        return;
    }
    if (!sendParts(connection, header, "Send RET_SUBMIT (ISO_ACK) to vhci_hcd failed, error %lu (%s)",
                   "Partial RET_SUBMIT (ISO_ACK) sent to vhci_hcd, error %lu (%s)", false))
        return;
    if (!reply.data.empty())
        sendParts(connection, reply.data, "Send RET_SUBMIT (ISO_ACK data) to vhci_hcd failed, error %lu (%s)",
                  "Partial RET_SUBMIT (ISO_ACK data) sent to vhci_hcd, error %lu (%s)", false);
    if (!reply.isoPackets.empty()) {
        std::vector<iovec> packets{
            iovec{const_cast<uint8_t*>(reply.isoPackets.data()), reply.isoPackets.size()}};
        sendParts(connection, packets, "Send RET_SUBMIT (ISO_ACK packets) to vhci_hcd failed, error %lu (%s)",
                  "Partial RET_SUBMIT (ISO_ACK packets) sent to vhci_hcd, error %lu (%s)", false);
    }
}
