#include "tools/hubsim/SimSharing.h"

#include "tools/hubsim/SimAdmin.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <mbedtls/md5.h>

namespace hubsim {

namespace {

// Offsets count from the start of the message, but p holds the payload alone, hence the
// subtraction of the header size: offset 37 is p[4].
void putText(std::vector<uint8_t>& p, size_t messageOffset, size_t field, const std::string& text) {
    const size_t at = messageOffset - HeaderSize;
    for (size_t i = 0; i < field && i < text.size() && at + i < p.size(); ++i) p[at + i] = uint8_t(text[i]);
}

void putLE16(std::vector<uint8_t>& p, size_t messageOffset, uint16_t v) {
    p[messageOffset - HeaderSize] = uint8_t(v);
    p[messageOffset - HeaderSize + 1] = uint8_t(v >> 8);
}

template <size_t N>
void putBytes(std::vector<uint8_t>& p, size_t messageOffset, const std::array<uint8_t, N>& a) {
    std::memcpy(&p[messageOffset - HeaderSize], a.data(), N);
}

SimMessage statusMessage(uint8_t type, int32_t status, uint32_t argument = 0) {
    std::vector<uint8_t> payload(4);
    // A negative status goes out in two's complement: -7 becomes f9 ff ff ff.
    putLE32(payload.data(), uint32_t(status));
    return SimMessage::make(type, payload, argument);
}

SimMessage textMessage(uint8_t type, const std::string& text) {
    std::vector<uint8_t> payload(text.begin(), text.end());
    // The closing zero is part of the payload, so an empty list is sent as one zero byte.
    payload.push_back(0);
    return SimMessage::make(type, payload);
}

}  // namespace

SimMessage buildDeviceInfo(const DeviceRecordSpec& r) {
    // Filled at full size first, because the number and array writers do not check bounds; the
    // last field, at offset 531, is p[498].
    std::vector<uint8_t> p(std::max<size_t>(499, 0));
    putLE16(p, 33, r.idVendor);
    putLE16(p, 35, r.idProduct);
    // One byte less than the field's 64, so that a zero always ends the text.
    putText(p, 37, 63, r.vendor);
    putText(p, 101, 63, r.product);
    putLE32(&p[165 - HeaderSize], r.address);
    p[169 - HeaderSize] = r.flags;
    putBytes(p, 170, r.boundUuid);
    putBytes(p, 186, r.boundIp);
    putText(p, 190, 63, r.nickname);
    p[254 - HeaderSize] = r.numConfigurations;
    p[255 - HeaderSize] = r.numInterfaces;
    p[256 - HeaderSize] = r.interfaceClass;
    p[257 - HeaderSize] = r.interfaceSubClass;
    p[258 - HeaderSize] = r.interfaceProtocol;
    putText(p, 259, 63, r.clientId);
    putBytes(p, 323, r.boundIp6);
    putText(p, 339, 127, r.serial);
    putText(p, 467, 63, r.boundHostname);
    p[531 - HeaderSize] = r.hideClient;
    // Cutting comes after the writes, so a short record loses its tail fields and a longer one is
    // padded with zeros.
    p.resize(r.payloadLength, 0);
    return SimMessage::make(TypeDeviceInfo, p);
}

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[16];
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        // High half first and in lower case, giving 32 digits. The password check compares this
        // text exactly, so a digest in capitals would not match.
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

SimSharing::SimSharing(HubSim& hub, std::array<uint8_t, 16> helloUuid) : hub_(hub), helloUuid_(helloUuid) {}

SimSharing::~SimSharing() { stop(); }

void SimSharing::start() {
    if (!thread_.joinable()) {
        // Cleared before the thread exists, or serve could see the flag of an earlier stop and
        // return at once. A second start while the thread is joinable does nothing.
        stop_ = false;
        thread_ = std::thread([this] { serve(); });
    }
}

void SimSharing::stop() {
    stop_ = true;
    // Waits for the message in progress and at most one polling interval of serve. The destructor
    // relies on this, since destroying a joinable std::thread ends the program.
    if (thread_.joinable()) thread_.join();
}

// The caller holds mutex_ and uses the result only under it, as addDevice and removeDevice change
// the list. With duplicate addresses the first device wins.
SimSharing::Device* SimSharing::find(uint32_t address) {
    for (Device& d : devices_)
        if (d.record.address == address) return &d;
    return nullptr;
}

DeviceRecordSpec SimSharing::recordOf(const Device& d) {
    // Works on a copy, so the stored record keeps its own flags and user. Flags 1 become 3 while
    // the device is in use, and a stored 3 is reported as 1 once it is free. Needs mutex_.
    DeviceRecordSpec r = d.record;
    if (inUse_[r.address]) {
        r.flags |= 2;
        r.boundUuid = helloUuid_;
        r.clientId = "qvclient-under-test";
    } else {
        r.flags &= uint8_t(~2u);
    }
    return r;
}

void SimSharing::addDevice(const Device& device, bool send) {
    Device d = device;
    if (!d.sim) {
        SimDevice::Options o;
        o.address = d.record.address;
        o.idVendor = d.record.idVendor;
        o.idProduct = d.record.idProduct;
        o.product = d.record.product;
        d.sim = std::make_shared<SimDevice>(o);
    }
    {
        MutexLock l(mutex_);
        devices_.push_back(d);
    }
    // Called after the lock is released, because sendRecord takes mutex_ itself.
    if (send) sendRecord(d.record.address);
}

bool SimSharing::sendRecord(uint32_t address) {
    SimMessage m;
    {
        MutexLock l(mutex_);
        Device* d = find(address);
        if (!d) return false;
        m = buildDeviceInfo(recordOf(*d));
    }
    return hub_.sendMessage(m);
}

bool SimSharing::removeDevice(uint32_t address) {
    DeviceRecordSpec r;
    {
        MutexLock l(mutex_);
        for (auto it = devices_.begin(); it != devices_.end(); ++it) {
            if (it->record.address != address) continue;
            r = it->record;
            devices_.erase(it);
            // The erased iterator may not be advanced, so the loop ends here.
            break;
        }
        inUse_.erase(address);
    }
    // For an unknown address r is still a default record, so the address is set here and the
    // report goes out all the same. Flags 0 clear the present bit, which tells the client that the
    // device is gone.
    r.address = address;
    r.flags = 0;
    return hub_.sendMessage(buildDeviceInfo(r));
}

void SimSharing::setBindStatus(uint32_t address, int32_t status) {
    MutexLock l(mutex_);
    if (Device* d = find(address)) d->bindStatus = status;
}

void SimSharing::releaseAll() {
    MutexLock l(mutex_);
    // Changes the bookkeeping only; unlike kickOff it sends the client nothing.
    inUse_.clear();
}

void SimSharing::setPassword(uint32_t address, const std::string& password) {
    MutexLock l(mutex_);
    if (Device* d = find(address)) d->password = password;
}

bool SimSharing::kickOff(uint32_t address) {
    {
        MutexLock l(mutex_);
        inUse_[address] = false;
    }
    // The in-use mark is already cleared, so the record that follows the UnbindAck shows the
    // device as free. If the first send fails the record is not sent, and for an unknown address
    // the result is false although the UnbindAck went out.
    return hub_.sendMessage(statusMessage(TypeUnbindAck, 2, address)) && sendRecord(address);
}

size_t SimSharing::count(uint8_t type) {
    MutexLock l(mutex_);
    return received_[type].size();
}

SimMessage SimSharing::last(uint8_t type) {
    MutexLock l(mutex_);
    const auto& v = received_[type];
    // With nothing received the result has no bytes, and its type() is then 0, the same as a
    // client hello; test bytes to tell them apart.
    return v.empty() ? SimMessage{} : v.back();
}

bool SimSharing::waitForCount(uint8_t type, size_t n, std::chrono::milliseconds bound) {
    UniqueLock l(mutex_);
    // n is a total since the beginning, not a number of new messages: to wait for one more, take
    // count() before the action and pass that plus one. On a time-out the result is the
    // condition's last value.
    return changed_.wait_for(l.native(), bound, [&]() QV_REQUIRES(mutex_) { return received_[type].size() >= n; });
}

bool SimSharing::inUse(uint32_t address) {
    MutexLock l(mutex_);
    return inUse_[address];
}

std::vector<std::string> SimSharing::reverseClients() {
    MutexLock l(mutex_);
    return reverseClients_;
}

std::string SimSharing::serverName() {
    MutexLock l(mutex_);
    return serverName_;
}

void SimSharing::serve() {
    while (!stop_.load()) {
        // The short wait lets the loop look at stop_ again even when no frame comes.
        auto frame = hub_.waitForFrame(std::chrono::milliseconds(20));
        if (frame) answer(frame->message);
    }
}

void SimSharing::answer(const SimMessage& message) {
    // Handled before it is filed, so when waitForCount sees a message its replies have already
    // been passed to the hub. handle takes mutex_ itself and must run outside the lock below.
    handle(message);
    {
        MutexLock l(mutex_);
        received_[message.type()].push_back(message);
    }
    changed_.notify_all();
}

void SimSharing::answerUse(Device& d, bool passwordOk) {
    int32_t status = d.bindStatus;
    // A bindStatus other than 1 takes precedence over the password. A wrong or absent password
    // gives -7 if the device has no user name and -8 if it has one; a device with an empty
    // password accepts either kind of request.
    if (status == 1 && !d.password.empty() && !passwordOk) status = d.user.empty() ? -7 : -8;
    if (status == 1) {
        // Marked before recordOf runs, so the record after the acknowledgement already names the
        // client. A refusal leaves the mark as it was and sends no record.
        inUse_[d.record.address] = true;
        hub_.sendMessage(d.sim->bindAck(1));
        hub_.sendMessage(buildDeviceInfo(recordOf(d)));
    } else {
        hub_.sendMessage(d.sim->bindAck(status));
    }
}

void SimSharing::handle(const SimMessage& m) {
    UniqueLock l(mutex_);
    Device* d = find(m.argument());
    const std::shared_ptr<SimAdmin> admin = admin_;
    switch (m.type()) {
    case TypeUseDevice:
        if (d) answerUse(*d, false);
        break;
    case TypeUseDeviceWithPassword:
        if (d) {
            const std::string digest = m.text(33, 32);
            const std::string user =
                m.bytes.size() > 65 ? std::string(m.bytes.begin() + 65, m.bytes.end()) : std::string();
            // A hub that asks for a password only (no user name) takes the
            // password whatever user name comes with it: clients of hubs
            // from 4.1.9 on always send their identity before it.
            answerUse(*d, digest == md5Hex(d->password) && (d->user.empty() || user == d->user));
        }
        break;
    case TypeStopUsingDevice:
        if (d) {
            inUse_[d->record.address] = false;
            hub_.sendMessage(d->sim->unbindAck(0));
            hub_.sendMessage(buildDeviceInfo(recordOf(*d)));
        }
        break;
    case TypeCtrlTransfer:
    case TypeBulkIntTransfer:
    case TypeClearHalt:
    case TypeUnlink:
    case TypeIsoTransfer:
    case TypeIsoTransfer2:
        if (d) {
            auto sim = d->sim;
            l.unlock();
            for (const SimMessage& reply : sim->handle(m)) hub_.sendMessage(reply);
        }
        break;
    case TypePowerPort:
        hub_.sendMessage(statusMessage(TypePowerPortAck, 0));
        break;
    case TypeSetDeviceNickname:
        for (Device& each : devices_)
            if (each.record.address == getLE32(&m.bytes[37])) {
                each.record.nickname = m.text(41, 64);
                hub_.sendMessage(buildDeviceInfo(recordOf(each)));
            }
        break;
    case TypeRenameServer: {
        serverName_.assign(m.bytes.begin() + HeaderSize, m.bytes.end());
        std::vector<uint8_t> p(192);
        std::memcpy(p.data(), serverName_.data(), std::min<size_t>(serverName_.size(), 127));
        const std::string serial = "SIM-0001";
        std::memcpy(&p[161 - HeaderSize], serial.data(), serial.size());
        hub_.sendMessage(SimMessage::make(TypeServerConfigChanged, p));
        break;
    }
    case TypeAddReverseClient:
        reverseClients_.push_back(m.text(HeaderSize, m.payloadLength()));
        break;
    case TypeRemoveReverseClient: {
        const std::string entry = m.text(HeaderSize, m.payloadLength());
        for (auto it = reverseClients_.begin(); it != reverseClients_.end(); ++it)
            if (*it == entry) {
                reverseClients_.erase(it);
                break;
            }
        break;
    }
    case TypeListReverseClients: {
        std::string list;
        for (const std::string& c : reverseClients_) list += (list.empty() ? "" : ",") + c;
        hub_.sendMessage(textMessage(TypeListReverseClientsAck, list));
        break;
    }
    case TypeIgnoreDevice: {
        char entry[64];
        std::snprintf(entry, sizeof entry, "%04x/%04x/%s", unsigned(m.bytes[33] | (m.bytes[34] << 8)),
                      unsigned(m.bytes[35] | (m.bytes[36] << 8)), m.bytes[37] ? m.text(38, 128).c_str() : "");
        ignored_.push_back(entry);
        break;
    }
    case TypeListIgnoredDevices: {
        std::string list;
        for (const std::string& c : ignored_) list += (list.empty() ? "" : ",") + c;
        hub_.sendMessage(textMessage(TypeListIgnoredDevicesAck, list));
        break;
    }
    case TypeUnignoreDevice: {
        const std::string entry = m.text(HeaderSize, m.payloadLength());
        for (auto it = ignored_.begin(); it != ignored_.end(); ++it)
            if (*it == entry) {
                ignored_.erase(it);
                break;
            }
        break;
    }
    case TypeRequestServerAdmin:
        if (admin)
            hub_.sendMessage(SimMessage::make(TypeStartServerAdmin, admin->dialogBlock()));
        else
            hub_.sendMessage(SimMessage::make(TypeStartServerAdmin, {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}));
        break;
    case TypeSetAdminPassword:
        if (admin) admin->setPassword(std::vector<uint8_t>(m.bytes.begin() + HeaderSize, m.bytes.end()));
        break;
    case TypeEncryptedRequest: {
        if (admin) {
            const std::vector<uint8_t> reply = admin->answer(std::vector<uint8_t>(m.bytes.begin() + HeaderSize, m.bytes.end()));
            if (!reply.empty()) hub_.sendMessage(SimMessage::make(TypeRemoteExecResponse, reply));
            break;
        }
        // The answer is the request's bytes in reverse order: enough to show
        // that the block went both ways untouched.
        std::vector<uint8_t> p(m.bytes.begin() + HeaderSize, m.bytes.end());
        std::reverse(p.begin(), p.end());
        hub_.sendMessage(SimMessage::make(TypeRemoteExecResponse, p));
        break;
    }
    default:
        break;
    }
}

}  // namespace hubsim

namespace hubsim {

void SimSharing::setAdmin(std::shared_ptr<SimAdmin> admin) {
    MutexLock l(mutex_);
    // Applies from the next message handled. A null pointer brings back the fixed start block and
    // the reversed echo.
    admin_ = std::move(admin);
}

}  // namespace hubsim
