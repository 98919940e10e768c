/*
 * Carries USB traffic between hub messages and the kernel's vhci_hcd. Hub messages are handled one
 * at a time: bind acknowledgements attach a device to a port, unbinds and closed connections
 * detach it, and completions become replies. In the other direction, each kernel connection's
 * worker reads submits and unlinks, records a submit as pending and sends the hub message built
 * from it. Whoever takes the pending record answers the request, and does both under the kernel
 * link's sendMutex. deviceRecords, guarded by deviceMapMutex, ties a device to its port,
 * descriptors and kernel connection.
 */
#include "usb/LinuxClientDriver.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <utility>

#include <wx/log.h>

#include "core/sys/ErrnoText.h"
#include "core/text/Helpers.h"
#include "core/events/MessageBoxEvent.h"
#include "core/sys/Platform.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "core/events/ThreadEvents.h"
#include "hub/MessageHeader.h"
#include "usb/HubLayout.h"
#include "usb/HubRequest.h"
#include "usb/UsbSetup.h"

namespace {

// The hub message that completes a request of each type the bridge sends.
uint8_t completionTypeOf(uint8_t requestType) {
    // Both isochronous request numbers are completed by the same acknowledgement type. The result
    // is stored with the pending request, and translateToUSBIP compares it with the type that
    // really arrives.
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

// Picks out the one control request that submitControl answers itself instead of forwarding.
bool isSetAddress(const UsbipHeader& h) {
    return h.bmRequestType() == usbsetup::StandardToDevice && h.bRequest() == usbsetup::SetAddress;
}

// All three fields must match: clearing another feature of an endpoint, or a feature of the
// device, stays an ordinary control transfer.
bool isClearHalt(const UsbipHeader& h) {
    return h.bmRequestType() == usbsetup::StandardToEndpoint && h.bRequest() == usbsetup::ClearFeature &&
           h.wValue() == usbsetup::EndpointHalt;
}

}  // namespace

// The callbacks capture this but cannot run before kernel.start(), since only the listener's
// workers call them.
LinuxClientDriver::LinuxClientDriver(Application* application_, int daemonFlag_, wxEvtHandler* events_)
    : ClientDriverCore(application_, daemonFlag_, events_),
      kernel([this](const std::shared_ptr<KernelConnection>& c) { serveKernelConnection(c); },
             [this](const KernelConnection& c) { kernelConnectionEnded(c); }) {}

// Stopping in the destructor's body joins the threads while the maps and mutexes they use still
// exist.
LinuxClientDriver::~LinuxClientDriver() {
    // stop() has run when start() succeeded; this covers a driver deleted
    // without it.
    stop();
}

// ---- lifecycle ----------------------------------------------------------

bool LinuxClientDriver::start() {
    std::string release;
    if (!platform().kernelRelease(&release)) {
        wxLogError("Error %d calling uname, %s", errno, errnoText());
        return false;
    }
    int major = 0, minor = 0;
    // Only the first two numbers count: "4.13.0-generic" gives 4 and 13. A release that does not
    // parse leaves kernelMajor and kernelMinor as they were.
    if (std::sscanf(release.c_str(), "%d.%d", &major, &minor) == 2) {
        kernelMajor = major;
        kernelMinor = minor;
    }
    vhci = VhciHcd(kernelMajor, kernelMinor);
    // The listener comes first, because a bind handled by the send thread connects to it. If it
    // fails, no send thread exists yet that would have to be ended.
    if (!kernel.start()) return false;
    driverTxThread = Thread(threadkind::DriverSend, &LinuxClientDriver::driverTxThreadRoutine, this);
    allowDirectCompletions();
    return true;
}

void LinuxClientDriver::stop() {
    // Every device in use is detached by the send thread before it ends.
    queueUnbindForAllDevices();
    if (driverTxThread.joinable()) {
        // The null entry queues up behind the unbinds, and the queue is first-in first-out, so the
        // detaches are done before the thread sees its stop entry.
        driverTxPut(nullptr, 0);
        driverTxThread.join();
    }
    // Comes last: the send thread may still attach or detach until it is joined. Connections that
    // outlive their detach are cut here.
    kernel.stop();
}

void LinuxClientDriver::driverTxThreadRoutine() {
    for (;;) {
        // The take also gives back the turn held for the previous entry, so an entry must be
        // finished with before the loop comes round.
        DriverTxEntry e = driverTxBlockingTake();
        if (!e.message) {
            // A bind that was still queued when stop began is undone too.
            std::vector<uint64_t> left;
            {
                MutexLock lock(deviceMapMutex);
                // The keys are copied out first, because handleDeviceUnbindAckMsg locks
                // deviceMapMutex itself and erases from the map being walked.
                for (const auto& r : deviceRecords) left.push_back(r.first);
            }
            for (uint64_t key : left)
                handleDeviceUnbindAckMsg(keyAddress(key), keyConnectionId(key));
            driverTxEnded();
            return;
        }
        // Unlike the null entry, this message ends the thread without detaching the remaining
        // devices, and it has to be freed like other messages.
        if (hubMessageType(e.message) == toByte(HubMessageType::DriverStop)) {
            freeHubMessage(e.message);
            driverTxEnded();
            return;
        }
        // The handlers only borrow the message; it is freed here once they have returned, so none
        // of them may keep a pointer into it.
        handleDriverTxEntry(e);
        freeHubMessage(e.message);
    }
}

void LinuxClientDriver::handleDriverTxEntry(const DriverTxEntry& e) {
    uint8_t* m = e.message;
    // The argument field changes meaning with the type: for ConnectionClosed it is the connection
    // id, for the bind and unbind acknowledgements the device address, whose connection comes from
    // the queue entry. Types without a case reach translateToUSBIP, which ignores whatever is not
    // a completion.
    switch (static_cast<HubMessageType>(hubMessageType(m))) {
    case HubMessageType::ConnectionClosed:
        handleConnectionClosedMsg(static_cast<uint16_t>(hubMessageArgument(m)));
        break;
    case HubMessageType::BindAck:
        handleBindAck(m, e.connectionId);
        break;
    case HubMessageType::UnbindAck:
        handleDeviceUnbindAckMsg(hubMessageArgument(m), e.connectionId);
        break;
    default:
        translateToUSBIP(m, e.connectionId);
        break;
    }
}

// ---- binds and unbinds ----------------------------------------------------

void LinuxClientDriver::requestStopUsing(uint32_t address, uint16_t connectionId) {
    // Only posts an event, so it can be called from the thread handling hub messages as well as
    // from a connection's worker, without either of them waiting for the hub.
    postThreadEvent(ThreadEventId::PerformStopUsingDevice, QualifiedAddressPayload(address, connectionId));
}

void LinuxClientDriver::handleBindAck(uint8_t* m, uint16_t connectionId) {
    using L = hublayout::BindAck;
    const uint32_t address = hubMessageArgument(m);
    const size_t size = static_cast<size_t>(hubMessageSize(m));
    uint8_t speed = 0;
    // In a message too short for this field speed stays 0, the code for low speed. Such a message
    // therefore goes on to bindDevice, which rejects it by its size.
    hubwire::getU8(m, size, L::SpeedCode, &speed);
    // Nobody is asked to stop using the device here, as the hub connection that would carry the
    // request is gone.
    if (isConnectionClosed(connectionId)) {
        wxLogInfo("Bind acknowledgement for device %u of closed connection %u not attached", address,
                  unsigned{connectionId});
    } else if (speed == L::SuperSpeedCode && !vhci.newLayout()) {
        // The name starts at offset 38 + 65553 = 65591 and at most 256 bytes are read, so a
        // message that ends early cannot lead the read outside its block.
        const std::string productBytes = hubwire::getText(m, size, L::Product, L::ProductFieldSize);
        const wxString product = textFromHubBytes(productBytes.data(), productBytes.size());
        wxLogMessage("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or port, OR use Linux "
                     "kernel 4.13 or later",
                     product);
        // The device has not been attached, so the hub is asked to give it up again; this does not
        // wait for the user to answer the message box.
        requestStopUsing(address, connectionId);
        MessageBoxEvent(wxString::Format("\"%s\" is a USB 3.0 device, please plug it into a USB 2.0 hub or "
                                         "port before using.\nOR use Linux kernel 4.13 or later",
                                         product),
                        kMessageBoxStyleWarning)
            .post(ThreadEventId::DisplaySingleMessageBox);
    } else {
        handleBindAckMsg(m, connectionId);
    }
}

void LinuxClientDriver::handleBindAckMsg(uint8_t* message, uint16_t connectionId) {
    const uint32_t address = hubMessageArgument(message);
    const uint64_t key = deviceKey(connectionId, address);
    {
        // The lock is dropped before bindDevice, which takes it again. Hub messages are handled
        // one at a time, so no second bind of the same device can slip in between; a worker can
        // only remove a record.
        MutexLock lock(deviceMapMutex);
        if (deviceRecords.count(key)) {
            wxLogWarning("Device %u of connection %u is attached already; repeated bind acknowledgement ignored",
                         address, unsigned{connectionId});
            return;
        }
    }
    // Port 0 is a valid port, so success is tested with >= 0. On failure bindDevice has left no
    // record behind, and the device counts as in use only after a successful attach.
    const int port = bindDevice(message, connectionId);
    if (port >= 0)
        insertDeviceInUse(key);
    else
        requestStopUsing(address, connectionId);
}

int LinuxClientDriver::bindDevice(uint8_t* message, uint16_t connectionId) {
    using L = hublayout::BindAck;
    const size_t size = static_cast<size_t>(hubMessageSize(message));
    const uint32_t address = hubMessageArgument(message);
    uint8_t speedCode = 0;
    // Only the 18-byte device descriptor is demanded, which makes 38 + 18 = 56 bytes the shortest
    // message accepted. Configuration descriptors may be cut off or absent.
    if (!hubwire::fits(size, L::Descriptors, L::DeviceDescriptorSize) ||
        !hubwire::getU8(message, size, L::SpeedCode, &speedCode)) {
        wxLogError("Bind acknowledgement for device %u is too short (%lu bytes)", address,
                   static_cast<unsigned long>(size));
        return -1;
    }
    const uint32_t speed = VhciHcd::kernelSpeed(speedCode);
    const int port = vhci.getFreePort(speed);
    if (port < 0) return -1;

    // A name of its own lets the listener's end find the device (see
    // kernelConnectionEnded).  The kernel holds its own reference to this
    // end after the attach; ours closes on return.
    std::string kernelEnd;
    const UniqueFd end = kernel.connectEnd(&kernelEnd);
    if (!end) return -1;
    // Address and connection id are packed into one number, which the kernel repeats in each
    // request; expandAddress splits it again in handleSubmit and handleUnlink. A result of 0 is
    // treated below as a failed attach.
    const unsigned devid = compressAddress(address, connectionId);
    // The record is in place before the kernel can send its first request.
    auto record = std::make_unique<DeviceRecord>();
    record->port = port;
    // The area has its full size and is zero-filled first, so what the message lacks reads as
    // zeros. A message of 100 bytes supplies 62 descriptor bytes and leaves 65491 zeros.
    record->descriptors.assign(L::DescriptorAreaSize, 0);
    hubwire::getBytes(message, size, L::Descriptors, record->descriptors.data(),
                      std::min(size - L::Descriptors, L::DescriptorAreaSize));
    record->kernelEnd = kernelEnd;
    const uint64_t key = deviceKey(connectionId, address);
    {
        MutexLock lock(deviceMapMutex);
        // Once stored, the record can be found by the connection's worker, so it is filled in
        // completely before this and touched only under the lock afterwards.
        deviceRecords[key] = std::move(record);
    }
    if (devid != 0 && vhci.attachDevice(static_cast<uint8_t>(port), end.get(), devid, speed) == 0) return port;
    wxLogError("Error attaching remote device %u to vhci_hcd virtual port %d", address, port);
    // The record is erased before end is closed on return. The worker at the other end then finds
    // no device under that name, and the only request to stop using the device is the one
    // handleBindAckMsg makes.
    MutexLock lock(deviceMapMutex);
    deviceRecords.erase(key);
    return -1;
}

// Moves the record out so that the caller can detach without holding deviceMapMutex. Of two
// threads after the same device only one gets the record; the other gets nullptr.
std::unique_ptr<DeviceRecord> LinuxClientDriver::removeDevice(uint32_t address, uint16_t connectionId) {
    MutexLock lock(deviceMapMutex);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    if (it == deviceRecords.end()) return nullptr;
    std::unique_ptr<DeviceRecord> record = std::move(it->second);
    deviceRecords.erase(it);
    return record;
}

void LinuxClientDriver::handleDeviceUnbindAckMsg(uint32_t address, uint16_t connectionId) {
    // The record goes before the detach, which makes the kernel close its connection;
    // kernelConnectionEnded then finds nothing and does not ask the hub again.
    if (std::unique_ptr<DeviceRecord> record = removeDevice(address, connectionId)) {
        if (vhci.detachDevice(record->port) < 0) wxLogError("%s", "Failed to detach device from vhci_hcd");
    }
    // Done even without a record: kernelConnectionEnded drops only the record, and the in-use
    // entry is cleared here when the acknowledgement comes.
    eraseDeviceInUse(deviceKey(connectionId, address));
}

void LinuxClientDriver::handleConnectionClosedMsg(uint16_t connectionId) {
    // In queue order: every bind of this hub handled before now is undone.
    for (uint64_t key : takeDevicesInUseOf(connectionId))
        handleDeviceUnbindAckMsg(keyAddress(key), connectionId);
    releaseConnectionAddresses(connectionId);
}

// Returns -1 for a device that is not attached. The port is copied under the lock, so it may be
// out of date as soon as the caller has it.
int LinuxClientDriver::portOf(uint32_t address, uint16_t connectionId) {
    MutexLock lock(deviceMapMutex);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    return it == deviceRecords.end() ? -1 : it->second->port;
}

// ---- debug mode -----------------------------------------------------------

void LinuxClientDriver::setDebugLevel(wxThreadEvent& event) {
    if (const SetDebugLevelPayload* p = takePayload<SetDebugLevelPayload>(event))
        applyDebugLevel(p->level, p->timestamp);
}

void LinuxClientDriver::applyDebugLevel(int level, const wxString& timestamp) {
    // Level 1 alone switches the snooping on; 0, 2 or any other number switches it off and is
    // still shown in the log record.
    const bool on = level == 1;
    const wxString record = wxString::Format(on ? "qvui debug on %s, %d" : "qvui debug off %s, %d", timestamp, level);
    // Run directly: the timestamp is an argument, never shell text.
    platform().runProgram({"logger", std::string(record.utf8_str())});
    platform().writeFile("/sys/module/usbcore/parameters/usbfs_snoop", on ? "Y\n" : "N\n");
}

// ---- USB/IP commands from the kernel --------------------------------------

void LinuxClientDriver::serveKernelConnection(const std::shared_ptr<KernelConnection>& connection) {
    for (;;) {
        uint8_t wire[UsbipHeader::Size];
        // Headers and the data after them share the connection's read-ahead, so each read of this
        // stream has to go through it; a direct receive would miss bytes already buffered.
        ssize_t r = KernelLink::readBuffered(*connection, wire, sizeof wire);
        if (r < 0) {
            wxLogError("Receive usbip header failed, error %lu (%s)", errnoNumber(), errnoText());
            break;
        }
        // A short count with errno 0 is the end of the stream, the usual result of a detach, and
        // is not logged.
        if (r < static_cast<ssize_t>(sizeof wire)) {
            if (errno != 0)
                wxLogError("Received partial usbip header, error %lu (%s)", errnoNumber(), errnoText());
            break;
        }
        const UsbipHeader header = UsbipHeader::read(wire);
        if (header.command == UsbipHeader::CmdSubmit) {
            // false means the position in the stream is lost or the connection is unusable, so the
            // next bytes could not be read as a header. The connection is given up rather than
            // continued.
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
}

// An unnamed connection is left alone: a record whose end could not be bound also holds "", so
// comparing empty names could remove the wrong device.
void LinuxClientDriver::kernelConnectionEnded(const KernelConnection& connection) {
    // The bridge's own detaches (unbind, hub loss, stop) drop the record
    // before the kernel closes; a record still here means the kernel ended
    // the connection by itself, or the bridge gave it up over a broken
    // command (the kernel then drops the device): either way the port is
    // free and the device gone from this machine.
    if (connection.peerName.empty()) return;
    uint64_t key = 0;
    int port = -1;
    {
        // Finding and erasing happen under one lock, so this and an unbind cannot both claim the
        // device. The search is linear because the map is keyed by device and not by connection
        // name.
        MutexLock lock(deviceMapMutex);
        auto it = std::find_if(deviceRecords.begin(), deviceRecords.end(),
                               [&](const auto& r) { return r.second->kernelEnd == connection.peerName; });
        if (it == deviceRecords.end()) return;
        key = it->first;
        port = it->second->port;
        deviceRecords.erase(it);
    }
    const uint32_t address = keyAddress(key);
    const uint16_t connectionId = keyConnectionId(key);
    wxLogWarning("The kernel's connection for device %u of connection %u (vhci_hcd port %d) has ended; the hub "
                 "is asked to stop using the device",
                 address, unsigned{connectionId}, port);
    // Posted after the lock is released. The in-use entry stays until an unbind acknowledgement or
    // the loss of the hub connection is handled.
    requestStopUsing(address, connectionId);
}

EndpointType LinuxClientDriver::getEndpointType(uint32_t devid, uint32_t direction, uint32_t ep) {
    // Endpoint 0 is the control endpoint of every USB device and has no endpoint descriptor, so it
    // is answered without a look-up.
    if (ep == 0) return EndpointType::Control;
    MutexLock lock(deviceMapMutex);
    uint32_t address = devid;
    // Splits the number in place: the call returns the connection id and leaves the bare device
    // address in address.
    const uint16_t connectionId = expandAddress(address);
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    if (it == deviceRecords.end()) return EndpointType::Unknown;
    DeviceRecord& record = *it->second;
    // Bit 7 is the direction and the low bits the number: an IN request (1) for endpoint 2 gives
    // 0x82, an OUT request 0x02. The masks keep the result within one byte.
    const uint8_t a = static_cast<uint8_t>(hublayout::endpointAddress(direction & 1, ep & 0x7F));
    auto cached = record.endpointTypes.find(a);
    if (cached != record.endpointTypes.end()) return cached->second;
    const EndpointType t = EndpointTypeFinder::find(record.activeConfiguration, record.descriptors.data(),
                                                    record.descriptors.size(), a);
    // Unknown is not remembered, so the descriptors are searched again next time, when another
    // configuration may be active.
    if (t != EndpointType::Unknown) record.endpointTypes[a] = t;
    return t;
}

void LinuxClientDriver::setActiveConfiguration(uint32_t address, uint16_t connectionId, int value) {
    MutexLock lock(deviceMapMutex);
    // The device may have been detached while its completion was on the way; without a record
    // there is nothing to update.
    auto it = deviceRecords.find(deviceKey(connectionId, address));
    if (it != deviceRecords.end()) it->second->activeConfiguration = value;
}

bool LinuxClientDriver::handleSubmit(const std::shared_ptr<KernelConnection>& connection, const UsbipHeader& h) {
    // Checked before anything is allocated, because the buffers below are sized from these two
    // numbers. The data behind a refused header stays unread, so the connection cannot go on.
    if (h.transferBufferLength > MaxTransferLength || h.numberOfPackets > MaxIsoPackets) {
        wxLogError("USB/IP request %u asks for %u bytes in %u packets; connection given up", h.seqnum,
                   h.transferBufferLength, h.numberOfPackets);
        return false;
    }
    auto request = std::make_unique<PendingRequest>();
    // The record keeps the header for building the reply, and a shared reference to the
    // connection, which therefore outlives its worker for as long as a request is pending.
    request->header = h;
    request->connection = connection;
    uint32_t address = h.devid;
    request->connectionId = expandAddress(address);
    request->remoteAddress = address;

    const EndpointType type = getEndpointType(h.devid, h.direction, h.ep);
    if (type == EndpointType::Unknown && wxLog::GetLogLevel() >= wxLOG_Info)
        wxLogInfo("Unknown endpoint type for device %u, ep %u", h.devid, h.ep);
    // The packet count decides how the request is read, not the endpoint type: packet descriptors
    // follow on the stream whenever it is not zero, and they must be consumed even if the endpoint
    // is not isochronous.
    if (h.numberOfPackets != 0) return submitIso(connection, std::move(request), type == EndpointType::Isochronous);
    switch (type) {
    case EndpointType::Control:
        return submitControl(connection, std::move(request));
    case EndpointType::Bulk:
    case EndpointType::Interrupt:
        return submitBulk(connection, std::move(request), type);
    default:
        // An endpoint the device does not list, or an isochronous one asked
        // without packets.
        return readOutAndForward(connection, std::move(request), nullptr, 0);
    }
}

bool LinuxClientDriver::readOutData(KernelConnection& connection, const UsbipHeader& h, uint8_t* destination) {
    // An IN request has no data behind its header; its transfer length only says how much the
    // kernel expects back. A null destination reads the OUT bytes and drops them.
    if (h.direction != UsbipHeader::Out || h.transferBufferLength == 0) return true;
    return KernelLink::readExact(connection, destination, h.transferBufferLength,
                                 "Receive submit usbip out data failed, error %lu (%s)",
                                 "Received partial usbip out data, error %lu (%s)");
}

bool LinuxClientDriver::readOutAndForward(const std::shared_ptr<KernelConnection>& connection,
                                          std::unique_ptr<PendingRequest> request, uint8_t* message,
                                          size_t dataOffset) {
    // Offset 0 stands for a message without room for data. In that case, or without a message, the
    // OUT bytes are dropped but still read, or they would be taken for the next header.
    if (!readOutData(*connection, request->header, message && dataOffset ? message + dataOffset : nullptr)) {
        freeHubMessage(message);
        return false;
    }
    return forward(connection, std::move(request), message);
}

bool LinuxClientDriver::submitControl(const std::shared_ptr<KernelConnection>& connection,
                                      std::unique_ptr<PendingRequest> request) {
    const UsbipHeader& h = request->header;
    // SET_ADDRESS never reaches the hub. Data that came with it is read first, so that the stream
    // stands at the next header when the answer goes out.
    if (isSetAddress(h)) return readOutData(*connection, h, nullptr) && answerSetAddress(*connection, h);
    const uint32_t outLength = h.direction == UsbipHeader::Out ? h.transferBufferLength : 0;
    // Clearing a halt has a hub message of its own, whose payload is a single endpoint word; hence
    // no data offset for it.
    const bool clearHalt = isClearHalt(h);
    uint8_t* message = clearHalt ? HubRequest::clearHalt(h, request->remoteAddress)
                                 : HubRequest::ctrlTransfer(h, request->remoteAddress, outLength);
    const size_t dataOffset = clearHalt ? 0 : hublayout::CtrlTransfer::Data;
    // h refers into the request that is moved away here, so it must not be used after this call.
    return readOutAndForward(connection, std::move(request), message, dataOffset);
}

bool LinuxClientDriver::submitBulk(const std::shared_ptr<KernelConnection>& connection,
                                   std::unique_ptr<PendingRequest> request, EndpointType type) {
    const UsbipHeader& h = request->header;
    const uint32_t outLength = h.direction == UsbipHeader::Out ? h.transferBufferLength : 0;
    // Bulk and interrupt requests share one message layout and differ only in the type it carries.
    // An IN request reserves no data room, as outLength is then 0.
    uint8_t* message = HubRequest::bulkIntTransfer(h, request->remoteAddress, type, outLength);
    return readOutAndForward(connection, std::move(request), message, hublayout::BulkIntTransfer::Data);
}

bool LinuxClientDriver::submitIso(const std::shared_ptr<KernelConnection>& connection,
                                  std::unique_ptr<PendingRequest> request, bool isoEndpoint) {
    const UsbipHeader& h = request->header;
    const uint32_t n = h.numberOfPackets;
    const uint32_t outLength = h.direction == UsbipHeader::Out ? h.transferBufferLength : 0;
    // The message builder needs the number of packets to place the data, but on the stream the OUT
    // data comes before the packet descriptors. So the packets are sized now and their lengths
    // entered after the data has been read.
    request->isoPackets.resize(n);  // lengths filled below, once the descriptors are read
    // For an endpoint that is not isochronous message stays null. The data and descriptors are
    // still read below, and forward then answers with an error.
    uint8_t* message =
        isoEndpoint ? HubRequest::isoTransfer(h, request->remoteAddress, request->isoPackets, outLength) : nullptr;
    if (outLength && !KernelLink::readExact(*connection, message ? message + hublayout::IsoTransfer::data(n) : nullptr,
                                            outLength, "Receive submit usbip (iso out) data failed, error %lu (%s)",
                                            "Received partial usbip (iso out) data, error %lu (%s)")) {
        freeHubMessage(message);
        return false;
    }
    // The count is widened before the multiplication, so the size is computed in size_t.
    std::vector<uint8_t> wire(static_cast<size_t>(n) * UsbipIsoPacket::Size);
    if (!KernelLink::readExact(*connection, wire.data(), wire.size(),
                               "Receive submit usbip (iso in packet setup) data failed, error %lu (%s)",
                               "Received partial usbip (iso packet setup) data, error %lu (%s)")) {
        freeHubMessage(message);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        // The lengths go to two places: the pending request, where they serve the reply, and the
        // hub message, if there is one.
        request->isoPackets[i] = UsbipIsoPacket::read(&wire[i * UsbipIsoPacket::Size]);
        if (message) HubRequest::setIsoPacketLength(message, i, request->isoPackets[i].length);
    }
    return forward(connection, std::move(request), message);
}

bool LinuxClientDriver::forward(const std::shared_ptr<KernelConnection>& connection,
                                std::unique_ptr<PendingRequest> request, uint8_t* message) {
    // No message means either that none could be allocated or that the endpoint is unsuitable. The
    // request's bytes have all been read by now, so true is returned and the connection goes on
    // with the next header.
    if (!message) {
        // The kernel gets an error rather than waiting for ever.
        sendReply(*connection, UsbipReply::error(*request, -EPIPE));
        return true;
    }
    sendToHub(std::move(request), message);
    return true;
}

void LinuxClientDriver::sendToHub(std::unique_ptr<PendingRequest> request, uint8_t* message) {
    // The key and the connection id are copied because the request is moved into the pending map
    // before they are needed again.
    const PendingKey key{deviceKey(request->connectionId, request->remoteAddress), request->header.seqnum};
    const uint16_t connectionId = request->connectionId;
    request->completionType = completionTypeOf(hubMessageType(message));
    // Recorded before it is sent, so a completion always finds its record.
    recordPending(std::move(request));
    // Called without sendMutex, since handing the message on may wait for the network. If no
    // connection takes it, the record is taken back and answered with -ENODEV; if the record has
    // gone meanwhile, no second answer is written.
    if (!handleDriverRxMsg(message, connectionId)) {
        MutexLock lock(kernel.sendMutex);
        if (std::unique_ptr<PendingRequest> r = takePending(key))
            writeReply(*r->connection, UsbipReply::error(*r, -ENODEV));
    }
}

bool LinuxClientDriver::answerSetAddress(KernelConnection& connection, const UsbipHeader& h) {
    uint8_t wire[UsbipHeader::Size];
    UsbipHeader::retSubmit(h.seqnum, h.devid, h.direction, h.ep, 0, 0, 0, 0, 0).write(wire);
    MutexLock lock(kernel.sendMutex);
    // The reply is a header without data. A failed write returns false through handleSubmit and so
    // ends the connection.
    return kernel.sendWhole(connection, {iovec{wire, sizeof wire}},
                            "Sending manual ret_submit for SET_ADDRESS, error %lu (%s)",
                            "Sending entire manual ret_submit for SET_ADDRESS, error %lu (%s)");
}

// Answers the unlink at once instead of waiting for the hub. If unlink 12 names request 7 and that
// is still pending, 7 loses its record and 12 is answered with -ECONNRESET; if 7 was answered
// before, 12 gets status 0 and the hub is not told.
bool LinuxClientDriver::handleUnlink(const std::shared_ptr<KernelConnection>& connection, const UsbipHeader& h) {
    uint32_t address = h.devid;
    const uint16_t connectionId = expandAddress(address);
    uint32_t direction = h.direction, ep = h.ep;
    bool cancelled = false;
    {
        // One step against the completion of the same request (see
        // translateToUSBIP): either its reply went out before this answer, or
        // it never will.
        MutexLock lock(kernel.sendMutex);
        // The key uses the sequence number of the request to be cancelled, not the unlink's own,
        // which serves only for the answer.
        std::unique_ptr<PendingRequest> record =
            takePending(PendingKey{deviceKey(connectionId, address), h.unlinkSeqnum()});
        if (record) {
            // The endpoint comes from the cancelled request, so that the hub is told to cancel on
            // the endpoint that request was meant for.
            direction = record->header.direction;
            ep = record->header.ep;
            cancelled = true;
        }
        // Already completed: status 0, the kernel has its answer.
        uint8_t wire[UsbipHeader::Size];
        UsbipHeader::retUnlink(h.seqnum, h.devid, direction, ep, cancelled ? -ECONNRESET : 0).write(wire);
        kernel.sendWhole(*connection, {iovec{wire, sizeof wire}},
                         "Send manual RET_UNLINK to vhci_hcd (second) failed, error %lu (%s)",
                         "Partial manual RET_UNLINK sent to vhci_hcd, error %lu (%s)");
    }
    // The hub is only told to cancel; no lock is held while it is reached.
    if (cancelled)
        if (uint8_t* m = HubRequest::unlink(address, direction, ep)) handleDriverRxMsg(m, connectionId);
    return true;
}

// ---- pending requests -----------------------------------------------------

void LinuxClientDriver::recordPending(std::unique_ptr<PendingRequest> request) {
    // Sequence number and device together form the key, so equal numbers used for different
    // devices do not collide.
    const PendingKey key{deviceKey(request->connectionId, request->remoteAddress), request->header.seqnum};
    MutexLock lock(pendingRequestMutex);
    pendingUsbipRequests[key] = std::move(request);
}

// Removes the record as it hands it over. A completion, an unlink and a failed send can compete
// for one request, and only the one that gets a non-null result may answer it.
std::unique_ptr<PendingRequest> LinuxClientDriver::takePending(const PendingKey& key) {
    MutexLock lock(pendingRequestMutex);
    auto it = pendingUsbipRequests.find(key);
    if (it == pendingUsbipRequests.end()) return nullptr;
    std::unique_ptr<PendingRequest> r = std::move(it->second);
    pendingUsbipRequests.erase(it);
    return r;
}

// Drops the records without answering them, since their connection is about to close. Completions
// that arrive later find no record and are ignored.
void LinuxClientDriver::purgePending(const KernelConnection* connection) {
    MutexLock lock(pendingRequestMutex);
    for (auto it = pendingUsbipRequests.begin(); it != pendingUsbipRequests.end();) {
        if (it->second->connection.get() == connection)
            it = pendingUsbipRequests.erase(it);
        else
            ++it;
    }
}

size_t LinuxClientDriver::pendingRequestCount() {
    MutexLock lock(pendingRequestMutex);
    return pendingUsbipRequests.size();
}

// ---- completions from the hub ---------------------------------------------

void LinuxClientDriver::translateToUSBIP(uint8_t* message, uint16_t connectionId) {
    // Only a completion may take a pending request: the relay types carry
    // ids of their own, which can equal a pending sequence number.
    const uint8_t type = hubMessageType(message);
    // Without this test, a relay message whose id happened to be 7 would use up the record of
    // request 7, and the real completion would be dropped.
    if (!isCompletionType(type)) return;
    // The hub echoes the sequence number as the request id; it is narrowed to 32 bits to match the
    // key that recordPending built.
    const PendingKey key{deviceKey(connectionId, hubMessageArgument(message)),
                         static_cast<uint32_t>(hubMessageRequestId(message))};
    // Taking the record and writing its reply is one step against an unlink
    // of the same request, so the kernel never sees a reply after it was
    // told the request is gone.
    MutexLock lock(kernel.sendMutex);
    // Lock order is sendMutex, then the pending map's mutex, as in sendToHub and handleUnlink;
    // taking them the other way round could deadlock.
    std::unique_ptr<PendingRequest> record = takePending(key);
    if (!record) return;  // unlinked, or never sent
    if (type != record->completionType) {
        // A reply of another layout than the request's would leave the
        // kernel misreading every later reply of the device.
        wxLogWarning("Completion of type %u for request %u, which expects type %u; answered with an error",
                     unsigned{type}, record->header.seqnum, unsigned{record->completionType});
        // The record is already taken, so this error is the request's only answer, and the kernel
        // is not left waiting.
        writeReply(*record->connection, UsbipReply::error(*record, -EPROTO));
        return;
    }
    UsbipReply reply = UsbipReply::fromCompletion(*record, message, static_cast<size_t>(hubMessageSize(message)));
    // Before the reply goes out: the kernel's next request may already use
    // the new configuration.
    if (reply.configurationChanged)
        setActiveConfiguration(record->remoteAddress, record->connectionId, reply.configuration);
    // The connection may have closed meanwhile; the record keeps the object alive, and sendWhole
    // writes nothing to a closed one.
    writeReply(*record->connection, reply);
}

// For callers that do not hold sendMutex. Those that do, because they have just taken a pending
// record, call writeReply directly.
void LinuxClientDriver::sendReply(KernelConnection& connection, const UsbipReply& reply) {
    MutexLock lock(kernel.sendMutex);
    writeReply(connection, reply);
}

void LinuxClientDriver::writeReply(KernelConnection& connection, const UsbipReply& reply) {
    // The header's packet count is checked too, so a reply that announces packets but carries no
    // descriptors also takes the isochronous path.
    const bool iso = !reply.isoPackets.empty() || UsbipHeader::read(reply.header).numberOfPackets != 0;
    const iovec header{const_cast<uint8_t*>(reply.header), UsbipHeader::Size};
    if (!iso) {
        // Header and data go out in one vectored write, without copying the data together first.
        std::vector<iovec> all;
        all.reserve(1 + reply.data.size());
        all.push_back(header);
        all.insert(all.end(), reply.data.begin(), reply.data.end());
        kernel.sendWhole(connection, std::move(all), "Send RET_SUBMIT to vhci_hcd failed, error %lu (%s)",
                         "Partial RET_SUBMIT sent to vhci_hcd, error %lu (%s)");
        return;
    }
    // An isochronous reply is up to three writes in the order header, data, packet descriptors.
    // The caller holds sendMutex throughout, so no other reply can come between them; without the
    // header nothing else is sent.
    if (!kernel.sendWhole(connection, {header}, "Send RET_SUBMIT (ISO_ACK) to vhci_hcd failed, error %lu (%s)",
                          "Partial RET_SUBMIT (ISO_ACK) sent to vhci_hcd, error %lu (%s)"))
        return;
    if (!reply.data.empty())
        kernel.sendWhole(connection, reply.data, "Send RET_SUBMIT (ISO_ACK data) to vhci_hcd failed, error %lu (%s)",
                         "Partial RET_SUBMIT (ISO_ACK data) sent to vhci_hcd, error %lu (%s)");
    if (!reply.isoPackets.empty())
        kernel.sendWhole(connection, {iovec{const_cast<uint8_t*>(reply.isoPackets.data()), reply.isoPackets.size()}},
                         "Send RET_SUBMIT (ISO_ACK packets) to vhci_hcd failed, error %lu (%s)",
                         "Partial RET_SUBMIT (ISO_ACK packets) sent to vhci_hcd, error %lu (%s)");
}
