#include "hub/ProtocolHandler.h"

#include <cstring>
#include <system_error>

#include <wx/log.h>

#include "core/ClientDriver.h"
#include "hub/Connection.h"
#include "hub/HubEventRouter.h"
#include "hub/MessageHeader.h"
#include "core/ThreadEvents.h"

namespace {

// Layout of a packed isochronous acknowledgement.
constexpr size_t PackedDataLengthOffset = 33;  // i32 P
constexpr size_t IsoDescriptorsOffset = 45;    // n descriptors of 12 bytes
constexpr size_t IsoDescriptorSize = 12;
constexpr uint32_t IsoFixedPayload = 12;       // P, error count, start frame
// The largest unpacked acknowledgement accepted (the slots a hub names can
// add up to far more than any transfer).
constexpr uint64_t MaxUnpackedSize = 64ull * 1024 * 1024;

}  // namespace

ProtocolHandler::ProtocolHandler(Connection* connection_, ClientDriver** clientDriverRef_)
    : connection(connection_), clientDriverRef(clientDriverRef_), connectionId(connection_->getConnectionId()) {
    fillHandlerTable();
    bindGuiEvents();
    if (uint8_t* ready = newHubMessage(HubMessageType::ClientReady, 0)) connection->queueTxMsg(ready);
    // The receive-queue thread starts with the first message that has to
    // wait for it: a hub that only answers pings and carries USB traffic
    // never needs one.
}

ProtocolHandler::~ProtocolHandler() {
    unbindGuiEvents();
    stop();
    for (uint8_t* m : rxQueue)
        if (m) freeHubMessage(m);
    rxQueue.clear();
}

void ProtocolHandler::fillHandlerTable() {
    // Device messages and hub management messages get their entries here
    // as their handlers are added.
    handlerTable[toByte(HubMessageType::IsoTransferAckPacked)] = &ProtocolHandler::unpackIsoAck;
    handlerTable[toByte(HubMessageType::BindAck)] = &ProtocolHandler::handleBindAck;
    handlerTable[toByte(HubMessageType::UnbindAck)] = &ProtocolHandler::handleUnbindDeviceAck;
    handlerTable[toByte(HubMessageType::DeviceInfo)] = &ProtocolHandler::handleDeviceInfoMsg;
    handlerTable[toByte(HubMessageType::UseDeviceRequest)] = &ProtocolHandler::handleUseDeviceRequestMsg;
    handlerTable[toByte(HubMessageType::CtrlTransferAck)] = &ProtocolHandler::handleCtrlTransferAck;
    handlerTable[toByte(HubMessageType::PowerPortAck)] = &ProtocolHandler::handlePowerPortAck;
    handlerTable[toByte(HubMessageType::ServerMessage)] = &ProtocolHandler::handleServerMessageMsg;
    handlerTable[toByte(HubMessageType::ServerMessageBox)] = &ProtocolHandler::handleServerMessageBoxMsg;
    handlerTable[toByte(HubMessageType::ServerConfigChanged)] = &ProtocolHandler::handleServerConfigChangedMsg;
    handlerTable[toByte(HubMessageType::ListReverseClientsAck)] = &ProtocolHandler::handleListReverseClientsAckMsg;
    handlerTable[toByte(HubMessageType::ListIgnoredDevicesAck)] = &ProtocolHandler::handleListIgnoredDevicesAckMsg;
    handlerTable[toByte(HubMessageType::StartServerAdmin)] = &ProtocolHandler::handleStartServerAdminMsg;
    handlerTable[toByte(HubMessageType::RemoteExecResponse)] = &ProtocolHandler::handleRemoteExecResponseMsg;
    for (HubMessageType type :
         {HubMessageType::BulkIntTransferAck, HubMessageType::RelayToDriver21, HubMessageType::RelayToDriver23,
          HubMessageType::ClearHaltAck, HubMessageType::RelayToDriver29, HubMessageType::RelayToDriver31,
          HubMessageType::RelayToDriver32, HubMessageType::RelayToDriver34, HubMessageType::IsoTransferAck,
          HubMessageType::RelayToDriver60, HubMessageType::RelayToDriver71, HubMessageType::RelayToDriver73})
        handlerTable[toByte(type)] = &ProtocolHandler::forwardEntry;
}

void ProtocolHandler::bindGuiEvents() {
    router = HubEventRouter::of(threadEventTarget());
    bindDeviceEvents();
    bindManagementEvents();
}

void ProtocolHandler::bindEvent(ThreadEventId id, EventHandler handler) {
    if (router) router->bind(bindings, id, handler);
}

void ProtocolHandler::unbindGuiEvents() { bindings.clear(); }

void ProtocolHandler::queueRxMsg(uint8_t* message) {
    {
        std::lock_guard<std::mutex> lock(rxQueueMutex);
        if (enqueueLocked(message)) return;
    }
    handleNow(message);
}

bool ProtocolHandler::enqueueLocked(uint8_t* message) {
    if (message && !rxThread.joinable()) {
        try {
            rxThread = std::thread(&ProtocolHandler::rxThreadRoutine, this);
        } catch (const std::system_error& e) {
            // Nothing can be queued: the caller handles the message itself,
            // as the only thread that hands messages over.
            wxLogError("Connection %u: cannot start the protocol handler's thread (%s)",
                       static_cast<unsigned>(connectionId), e.what());
            return false;
        }
    }
    rxQueue.push_back(message);
    rxQueueCondition.notify_one();
    return true;
}

void ProtocolHandler::handleNow(uint8_t* message) {
    if (!message) return;
    const uint8_t type = hubMessageType(message);
    MessageHandler handler = handlerTable[type];
    if (handler) {
        (this->*handler)(message);
    } else {
        wxLogError("(KProtocolHandler) no handler function for msg %d", static_cast<int>(type));
        freeHubMessage(message);
    }
}

void ProtocolHandler::deliverRxMsg(uint8_t* message) {
    if (!message) return;
    MessageHandler handler = handlerTable[hubMessageType(message)];
    const bool dataPlane = handler == &ProtocolHandler::forwardEntry || handler == &ProtocolHandler::unpackIsoAck ||
                           handler == &ProtocolHandler::handleCtrlTransferAck;
    {
        std::unique_lock<std::mutex> lock(rxQueueMutex);
        if (!dataPlane || rxHandling || !rxQueue.empty()) {
            if (enqueueLocked(message)) return;
            lock.unlock();
            handleNow(message);
            return;
        }
        rxHandling = true;
    }
    // Nothing is ahead of it: handled here, without waking the handler's
    // thread, which meanwhile takes nothing off the queue.
    (this->*handler)(message);
    std::lock_guard<std::mutex> lock(rxQueueMutex);
    rxHandling = false;
    if (!rxQueue.empty()) rxQueueCondition.notify_one();
}

void ProtocolHandler::stop() {
    {
        std::lock_guard<std::mutex> lock(rxQueueMutex);
        if (!rxThread.joinable()) return;  // nothing was ever queued
        enqueueLocked(nullptr);
    }
    rxThread.join();
}

void ProtocolHandler::rxThreadRoutine() {
    for (;;) {
        uint8_t* message = nullptr;
        {
            std::unique_lock<std::mutex> lock(rxQueueMutex);
            rxQueueCondition.wait(lock, [this] { return !rxQueue.empty() && !rxHandling; });
            message = rxQueue.front();
            rxQueue.pop_front();
            if (!message) return;
            rxHandling = true;
        }
        handleNow(message);
        std::lock_guard<std::mutex> lock(rxQueueMutex);
        rxHandling = false;
    }
}

void ProtocolHandler::forwardToDriver(uint8_t* message) {
    ClientDriver* driver = clientDriverRef ? *clientDriverRef : nullptr;
    if (driver)
        driver->driverTxPut(message, connectionId);
    else
        freeHubMessage(message);
}

bool ProtocolHandler::isMassStorageAddress(uint32_t address) const {
    std::lock_guard<std::mutex> lock(massStorageMutex);
    return massStorageAddresses.count(address) != 0;
}

void ProtocolHandler::setMassStorageAddress(uint32_t address, bool present) {
    std::lock_guard<std::mutex> lock(massStorageMutex);
    if (present)
        massStorageAddresses.insert(address);
    else
        massStorageAddresses.erase(address);
}

void ProtocolHandler::unpackIsoAck(uint8_t* message) {
    if (uint8_t* unpacked = rewritePackedIsoAck(message)) forwardToDriver(unpacked);
}

uint8_t* ProtocolHandler::rewritePackedIsoAck(uint8_t* message) {
    const uint64_t size = hubMessageSize(message);
    const uint32_t payloadLength = hubMessagePayloadLength(message);
    auto refuse = [&](const char* why) -> uint8_t* {
        wxLogError("Packed isochronous acknowledgement refused: %s", why);
        freeHubMessage(message);
        return nullptr;
    };
    if (payloadLength < IsoFixedPayload) return refuse("shorter than its fixed part");
    const int32_t packed = static_cast<int32_t>(hubwire::loadLE32(message + PackedDataLengthOffset));
    if (packed < 0 || static_cast<uint64_t>(packed) > payloadLength - IsoFixedPayload)
        return refuse("packed data length out of range");
    const uint64_t p = static_cast<uint64_t>(packed);
    const uint64_t n = (payloadLength - IsoFixedPayload - p) / IsoDescriptorSize;
    const uint64_t dataOffset = IsoDescriptorsOffset + IsoDescriptorSize * n;  // where the packed data starts

    // Sums in 64 bits; every packet must fit its slot, all must fit P.
    uint64_t slotTotal = 0;
    uint64_t dataTotal = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* d = message + IsoDescriptorsOffset + IsoDescriptorSize * i;
        const uint32_t slot = hubwire::loadLE32(d);
        const uint32_t data = hubwire::loadLE32(d + 4);
        if (data > slot) return refuse("a packet is longer than its slot");
        slotTotal += slot;
        dataTotal += data;
    }
    // The packed data is exactly the packets' data: any other total leaves
    // no way to tell where each packet starts.
    if (dataTotal != p) return refuse("the packets' data lengths do not add up to the packed data length");
    const uint64_t newSize = dataOffset + slotTotal;
    if (newSize > MaxUnpackedSize) return refuse("the slots add up to too much");

    uint8_t* out = message;
    if (newSize > size) {
        out = newHubMessage(HubMessageType::IsoTransferAck, static_cast<uint32_t>(newSize - MessageHeader::Size));
        if (!out) return refuse("out of memory");
        std::memcpy(out, message, static_cast<size_t>(size));
        freeHubMessage(message);
    }
    uint8_t* data = out + dataOffset;
    // From the last packet down to the second: each moves up to its slot's
    // offset, which is never below where it lies now, so no packet
    // overwrites one that has not moved yet.
    uint64_t source = dataTotal;
    uint64_t target = slotTotal;
    for (uint64_t k = n; k-- > 0;) {
        const uint8_t* d = out + IsoDescriptorsOffset + IsoDescriptorSize * k;
        const uint32_t slot = hubwire::loadLE32(d);
        const uint32_t length = hubwire::loadLE32(d + 4);
        source -= length;
        target -= slot;
        if (target != source && length) std::memmove(data + target, data + source, length);
    }
    out[MessageHeader::TypeOffset] = toByte(HubMessageType::IsoTransferAck);
    hubwire::storeLE32(out + MessageHeader::PayloadLengthOffset,
                       static_cast<uint32_t>(newSize - MessageHeader::Size));
    return out;
}
