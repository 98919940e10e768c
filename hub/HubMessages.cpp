#include "hub/HubMessages.h"

#include <cstring>

#include <mbedtls/md5.h>
#include <mbedtls/platform_util.h>
#include <wx/log.h>

#include "core/events/DeviceEvent.h"
#include "core/text/Helpers.h"
#include "core/events/ServerConfigChangedEvent.h"
#include "hub/TransferLayout.h"

namespace hubmessages {

namespace {

// The length is passed along with the pointer, so a zero character inside the text does not cut it
// short. A null pointer is turned into an empty string because std::string must not be built from
// one.
std::string utf8Of(const wxString& text) {
    const wxScopedCharBuffer utf8 = text.utf8_str();
    return utf8.data() ? std::string(utf8.data(), utf8.length()) : std::string();
}

// Size of the whole message, header included. It is the bound given to the hubwire calls, whose
// offsets count from the start of the header.
size_t sizeOf(const uint8_t* message) { return static_cast<size_t>(hubMessageSize(message)); }

// A message whose payload is the text, with a terminating zero when asked.
uint8_t* textMessage(HubMessageType type, const std::string& utf8, bool terminator) {
    // The length counts UTF-8 bytes, not characters: "é" with a terminator needs 3. The extra byte
    // is reserved but not written here, so the terminator relies on newHubMessage handing out
    // zeroed memory.
    uint8_t* m = newHubMessage(type, static_cast<uint32_t>(utf8.size() + (terminator ? 1 : 0)));
    if (m) hubwire::putBytes(m, sizeOf(m), PayloadOffset, utf8.data(), utf8.size());
    return m;
}

// Names and other device texts are decoded by textFromHubBytes; localeText below serves the
// server's serial and its messages. The two may read the same bytes differently, so they are not
// interchangeable.
wxString hubTextField(const uint8_t* m, size_t offset, size_t length) {
    const std::string bytes = hubwire::getText(m, sizeOf(m), offset, length);
    return textFromHubBytes(bytes.data(), bytes.size());
}

// Text in the system's locale encoding; bytes it cannot read are taken as
// Latin-1 rather than lost.
wxString localeText(const std::string& bytes) {
    // With empty input out of the way, an empty result from the first conversion can be read as a
    // failure. Latin-1 gives every byte value a character, so the second attempt does not fail in
    // turn. Both conversions stop at the first zero byte.
    if (bytes.empty()) return wxString();
    wxString s(bytes.c_str(), wxConvLibc);
    if (s.empty()) s = wxString(bytes.c_str(), wxConvISO8859_1);
    return s;
}

// N comes from the destination array, so the length read cannot differ from the room there is. The
// result of getBytes is dropped: callers that need to know whether the field was sent compare the
// payload length first.
template <size_t N>
void bytesField(const uint8_t* m, size_t offset, std::array<uint8_t, N>* out) {
    hubwire::getBytes(m, sizeOf(m), offset, out->data(), N);
}

// Any non-zero byte counts as true. When the byte lies outside the message, *out keeps its earlier
// value, so a default set by the caller survives.
bool flagField(const uint8_t* m, size_t offset, bool* out) {
    uint8_t b = 0;
    if (!hubwire::getU8(m, sizeOf(m), offset, &b)) return false;
    *out = b != 0;
    return true;
}

// The parts of a USB descriptor and of a standard request that the UAS
// filter looks at.
constexpr size_t DescriptorLengthAt = 0;
// Offsets from the start of one descriptor. Class and protocol exist at 5 and 7 only in an
// interface descriptor, so the type must be checked before they are read.
constexpr size_t DescriptorTypeAt = 1;
constexpr uint8_t InterfaceDescriptorType = 4;
constexpr size_t InterfaceClassAt = 5;
constexpr size_t InterfaceProtocolAt = 7;
constexpr uint8_t MassStorageClass = 8;
constexpr uint8_t UasProtocol = 0x62;
constexpr uint8_t BulkOnlyProtocol = 0x50;
constexpr size_t SetupRequestTypeAt = 0;
constexpr size_t SetupRequestAt = 1;
// The request's 16-bit value field is little-endian at bytes 2 and 3, and its high byte holds the
// descriptor type. A request for the first configuration descriptor therefore starts 80 06 00 02.
constexpr size_t SetupDescriptorTypeAt = 3;
constexpr uint8_t DeviceToHostStandard = 0x80;
constexpr uint8_t GetDescriptorRequest = 6;
constexpr uint8_t ConfigurationDescriptorType = 2;

// The largest unpacked acknowledgement accepted (the slots a hub names can
// add up to far more than any transfer).
constexpr uint64_t MaxUnpackedSize = 64ull * 1024 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Builders

uint8_t* buildHeaderOnly(HubMessageType type) { return newHubMessage(type, 0); }

// The address travels in the header's argument field, so there is no payload and the header size
// is the whole bound.
uint8_t* buildDeviceRequest(HubMessageType type, uint32_t address) {
    uint8_t* m = newHubMessage(type, 0);
    if (m) hubwire::putU32(m, MessageHeader::Size, MessageHeader::ArgumentOffset, address);
    return m;
}

uint8_t* buildClientHello(const wxString& identity, const wxString& hostName) {
    using L = ClientHelloLayout;
    uint8_t* m = newHubMessage(HubMessageType::ClientHello, L::PayloadLength);
    if (!m) return nullptr;
    const size_t size = sizeOf(m);
    hubwire::putText(m, size, L::IdentityOffset, L::FieldLength, utf8Of(identity), true);
    hubwire::putText(m, size, L::HostNameOffset, L::FieldLength, utf8Of(hostName), true);
    return m;
}

uint8_t* buildServerPing() { return buildHeaderOnly(HubMessageType::ServerPing); }

// Only the low 32 bits are sent, so the count starts again from 0 at 4294967296 seconds.
uint8_t* buildGetTimeAck(uint64_t secondsSinceEpoch) {
    using L = GetTimeAckLayout;
    uint8_t* m = newHubMessage(HubMessageType::GetTimeAck, L::PayloadLength);
    if (m) hubwire::putU32(m, sizeOf(m), L::SecondsOffset, static_cast<uint32_t>(secondsSinceEpoch));
    return m;
}

uint8_t* buildSetDebugLevelMsg(uint8_t level, const wxString& text) {
    using L = SetDebugLevelLayout;
    uint8_t* m = newHubMessage(HubMessageType::SetDebugLevel, L::PayloadLength);
    if (!m) return nullptr;
    const size_t size = sizeOf(m);
    hubwire::putU8(m, size, L::LevelOffset, level);
    hubwire::putText(m, size, L::TextOffset, L::TextLength, utf8Of(text), false);
    return m;
}

// Makes the acknowledgement for an isochronous OUT request locally, reporting every packet as sent
// in full. Returns nullptr for another message type, an IN endpoint, a request too short for its
// descriptors, or when no buffer is available. The request is only read and stays with the caller.
uint8_t* buildIsoOutCompletion(const uint8_t* request) {
    using R = hublayout::IsoTransfer;
    using A = hublayout::IsoTransferAck;
    const uint8_t type = hubMessageType(request);
    if (type != toByte(HubMessageType::IsoTransfer) && type != toByte(HubMessageType::IsoTransfer2)) return nullptr;
    const size_t size = sizeOf(request);
    uint8_t endpoint = 0;
    uint32_t packets = 0;
    if (!hubwire::getU8(request, size, R::Endpoint, &endpoint) || (endpoint & R::DirectionIn) != 0)
        return nullptr;
    if (!hubwire::getU32(request, size, R::Packets, &packets)) return nullptr;
    // Every packet descriptor must lie inside the request.
    if (!hubwire::fits(size, R::Entries, static_cast<uint64_t>(R::EntrySize) * packets)) {
        wxLogWarning("Isochronous OUT request with %u packets does not hold its descriptors",
                     static_cast<unsigned>(packets));
        return nullptr;
    }
    const uint32_t payloadLength = A::FixedPayload + static_cast<uint32_t>(A::EntrySize) * packets;
    uint8_t* m = newHubMessage(HubMessageType::IsoTransferAck, payloadLength);
    if (!m) return nullptr;
    const size_t ackSize = sizeOf(m);
    // The completion answers the request: the same reserved bytes, request
    // id and device address.
    std::memcpy(m + MessageHeader::ReservedOffset, request + MessageHeader::ReservedOffset,
                MessageHeader::PayloadLengthOffset - MessageHeader::ReservedOffset);
    // Sum of the packet lengths, reported as the result. Packets of 192, 192 and 180 bytes give
    // 564, and each entry carries its own length as both requested and actual.
    uint32_t total = 0;
    for (uint32_t i = 0; i < packets; ++i) {
        const size_t from = static_cast<size_t>(R::entry(i));
        const size_t to = static_cast<size_t>(A::entry(i));
        const uint32_t length = hubwire::loadLE32(request + from + R::EntryLength);
        hubwire::putU32(m, ackSize, to + A::EntryLength, length);
        hubwire::putU32(m, ackSize, to + A::EntryActualLength, length);
        total += length;
    }
    hubwire::putU32(m, ackSize, A::Result, total);
    return m;
}

// The text is either a password or user\password, split at the first backslash: "ann\a\b" gives
// user "ann" and password "a\b". The payload is the MD5 of the password's UTF-8 bytes as
// lower-case hex, followed by the user name without a terminator, so the name's end is known from
// the payload length alone.
uint8_t* buildPasswordMsg(uint32_t address, const wxString& text) {
    using L = PasswordLayout;
    const int slash = text.Find('\\');
    const wxString password = slash == wxNOT_FOUND ? text : text.Mid(slash + 1);
    const wxString user = slash == wxNOT_FOUND ? wxString() : text.Left(slash);
    const wxScopedCharBuffer pw = password.utf8_str();
    const wxScopedCharBuffer name = user.utf8_str();
    unsigned char digest[16] = {};
    mbedtls_md5_ret(reinterpret_cast<const unsigned char*>(pw.data()), pw.length(), digest);
    uint8_t* m = newHubMessage(HubMessageType::UseDeviceWithPassword,
                               static_cast<uint32_t>(L::DigestTextLength + name.length()));
    if (!m) return nullptr;
    const size_t size = sizeOf(m);
    static const char hex[] = "0123456789abcdef";
    char digits[L::DigestTextLength];
    // High half of each byte first: 0x3f becomes "3f". The 16 digest bytes fill 32 characters,
    // which DigestTextLength has to match.
    for (size_t i = 0; i < sizeof digest; ++i) {
        digits[2 * i] = hex[digest[i] >> 4];
        digits[2 * i + 1] = hex[digest[i] & 15];
    }
    hubwire::putBytes(m, size, L::DigestOffset, digits, sizeof digits);
    hubwire::putBytes(m, size, L::UserOffset, name.data(), name.length());
    // A plain memset on buffers about to go out of scope could be optimised away; this call is
    // not.
    mbedtls_platform_zeroize(digest, sizeof digest);
    mbedtls_platform_zeroize(digits, sizeof digits);
    hubwire::putU32(m, size, MessageHeader::ArgumentOffset, address);
    return m;
}

uint8_t* buildDeviceCustomEventMsg(const wxString& text) {
    return textMessage(HubMessageType::DeviceCustomEvent, utf8Of(text), true);
}

uint8_t* buildSetDeviceNicknameMsg(uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                   const wxString& deviceSerial, const wxString& nickname) {
    using L = NicknameLayout;
    uint8_t* m = newHubMessage(HubMessageType::SetDeviceNickname, L::PayloadLength);
    if (!m) return nullptr;
    const size_t size = sizeOf(m);
    hubwire::putU16(m, size, L::VendorIdOffset, idVendor);
    hubwire::putU16(m, size, L::ProductIdOffset, idProduct);
    hubwire::putU32(m, size, L::AddressOffset, address);
    hubwire::putText(m, size, L::NicknameOffset, L::NicknameLength, std::string(nickname.utf8_str().data()), true);
    hubwire::putText(m, size, L::SerialOffset, L::SerialLength, std::string(deviceSerial.utf8_str().data()), true);
    return m;
}

// The address goes into the header's argument field and only the switch, as a 32-bit 1 or 0, into
// the payload.
uint8_t* buildPowerPortMsg(uint32_t address, bool on) {
    using L = PowerPortLayout;
    uint8_t* m = newHubMessage(HubMessageType::PowerPort, L::PayloadLength);
    if (!m) return nullptr;
    const size_t size = sizeOf(m);
    hubwire::putU32(m, size, MessageHeader::ArgumentOffset, address);
    hubwire::putU32(m, size, L::OnOffset, on ? 1 : 0);
    return m;
}

// Sent without a terminating zero, unlike the other text messages here: the payload length marks
// the end of the name.
uint8_t* buildRenameServerMsg(const wxString& name) {
    return textMessage(HubMessageType::RenameServer, std::string(name.utf8_str().data()), false);
}

// Host and port travel as one text, such as "office:5000". Adding and removing use the same form
// and differ only in the message type.
uint8_t* buildReverseClientMsg(bool add, const wxString& host, int port) {
    const wxString text = host + wxString::Format(":%d", port);
    return textMessage(add ? HubMessageType::AddReverseClient : HubMessageType::RemoveReverseClient,
                       std::string(text.utf8_str().data()), true);
}

uint8_t* buildIgnoreDeviceMsg(uint16_t idVendor, uint16_t idProduct, const wxString& serial, bool qualifyBySerial) {
    using L = IgnoreDeviceLayout;
    uint8_t* m = newHubMessage(HubMessageType::IgnoreDevice, L::PayloadLength);
    if (!m) return nullptr;
    const size_t size = sizeOf(m);
    hubwire::putU16(m, size, L::VendorIdOffset, idVendor);
    hubwire::putU16(m, size, L::ProductIdOffset, idProduct);
    hubwire::putU8(m, size, L::BySerialOffset, qualifyBySerial ? 1 : 0);
    // Without the qualifier the serial is not sent even if the caller supplied one; the flag byte
    // is then 0.
    if (qualifyBySerial)
        hubwire::putText(m, size, L::SerialOffset, L::SerialLength, std::string(serial.utf8_str().data()), false);
    return m;
}

uint8_t* buildUnignoreDeviceMsg(const wxString& entry) {
    return textMessage(HubMessageType::UnignoreDevice, std::string(entry.utf8_str().data()), true);
}

uint8_t* buildToggleVantorelMsg(bool on) {
    using L = ToggleVantorelLayout;
    uint8_t* m = newHubMessage(HubMessageType::ToggleVantorel, L::PayloadLength);
    if (m) hubwire::putU8(m, sizeOf(m), L::OnOffset, on ? 1 : 0);
    return m;
}

uint8_t* buildBlockMsg(HubMessageType type, const std::vector<uint8_t>& payload) {
    uint8_t* m = newHubMessage(type, static_cast<uint32_t>(payload.size()));
    // An empty vector may have a null data pointer, so nothing is copied then and the message is
    // just a header. The caller keeps its vector.
    if (m && !payload.empty()) hubwire::putBytes(m, sizeOf(m), PayloadOffset, payload.data(), payload.size());
    return m;
}

// ---------------------------------------------------------------------------
// Readers

bool readAckStatus(const uint8_t* message, int32_t* status) {
    // The status is read as raw bits and then taken as signed, so 0xFFFFFFE0 comes out as -32. On
    // a short message *status is left alone.
    uint32_t raw = 0;
    if (!hubwire::getU32(message, sizeOf(message), AckLayout::StatusOffset, &raw)) return false;
    *status = static_cast<int32_t>(raw);
    return true;
}

// A payload below the base length is refused before anything in d is changed. Beyond that, the
// later fields are optional and each is read only when the payload is long enough; an absent one
// keeps the value d already had, so the caller should pass a fresh object.
bool readDeviceInfo(const uint8_t* m, DeviceEvent* d) {
    using L = DeviceInfoLayout;
    const uint32_t payload = hubMessagePayloadLength(m);
    const size_t size = sizeOf(m);
    if (payload < L::BasePayload) return false;
    hubwire::getU16(m, size, L::VendorIdOffset, &d->idVendor);
    hubwire::getU16(m, size, L::ProductIdOffset, &d->idProduct);
    d->vendor = hubTextField(m, L::VendorTextOffset, L::TextLength);
    d->product = hubTextField(m, L::ProductTextOffset, L::TextLength);
    hubwire::getU32(m, size, L::AddressOffset, &d->address);
    uint8_t flags = 0;
    hubwire::getU8(m, size, L::FlagsOffset, &flags);
    // Only the bits in StateMask are the state; the rest of the byte is dropped.
    d->state = flags & L::StateMask;
    bytesField(m, L::BoundUuidOffset, &d->boundConnectionUUID);
    bytesField(m, L::BoundIpOffset, &d->boundConnectionIp);
    d->nickname = hubTextField(m, L::NicknameOffset, L::TextLength);
    hubwire::getU8(m, size, L::NumConfigurationsOffset, &d->numConfigurations);
    hubwire::getU8(m, size, L::NumInterfacesOffset, &d->numInterfacesInFirstConfiguration);
    hubwire::getU8(m, size, L::InterfaceClassOffset, &d->firstInterfaceClass);
    hubwire::getU8(m, size, L::InterfaceSubClassOffset, &d->firstInterfaceSubClass);
    hubwire::getU8(m, size, L::InterfaceProtocolOffset, &d->firstInterfaceProtocol);
    // The thresholds are of two kinds: a "From" value is the smallest length that has the field,
    // an "Above" value is one that still lacks it. Hence >= here and > in the tests below.
    if (payload >= L::ClientIdFrom) d->clientId = hubTextField(m, L::ClientIdOffset, L::TextLength);
    if (payload > L::BoundIp6Above) bytesField(m, L::BoundIp6Offset, &d->boundConnectionIp6);
    if (payload > L::DeviceSerialAbove) d->deviceSerial = hubTextField(m, L::DeviceSerialOffset, L::DeviceSerialLength);
    if (payload > L::BoundHostnameAbove)
        d->boundClientHostname = hubTextField(m, L::BoundHostnameOffset, L::TextLength);
    if (payload > L::HideClientAbove) flagField(m, L::HideClientOffset, &d->hideClientInfo);
    return true;
}

void readServerConfigChanged(const uint8_t* m, ServerConfigChangedEvent* e) {
    using L = ServerConfigChangedLayout;
    const size_t size = sizeOf(m);
    const uint32_t payload = hubMessagePayloadLength(m);
    e->serverName = hubTextField(m, L::NameOffset, L::NameLength);
    e->serverSerial = localeText(hubwire::getText(m, size, L::SerialOffset, L::SerialLength));
    // The two optional groups are tested separately, so a payload that ends between the thresholds
    // fills the first and leaves the pin and authorisation fields as they were.
    if (payload >= L::VantorelFrom) {
        flagField(m, L::VantorelAvailableOffset, &e->vantorelAvailable);
        flagField(m, L::VantorelEnabledOffset, &e->vantorelEnabled);
        bytesField(m, L::VantorelIdOffset, &e->vantorelId);
    }
    if (payload >= L::VantorelPinFrom) {
        bytesField(m, L::VantorelPinOffset, &e->vantorelPin);
        hubwire::getU8(m, size, L::VantorelAuthorizedOffset, &e->vantorelAuthorized);
    }
}

std::string textFrom(const uint8_t* m, size_t offset) {
    const size_t size = sizeOf(m);
    // The test comes before the subtraction because both values are unsigned: size 10 with offset
    // 12 would wrap to a huge length.
    return offset < size ? hubwire::getText(m, size, offset, size - offset) : std::string();
}

wxString readServerMessageText(const uint8_t* message) { return localeText(textFrom(message, PayloadOffset)); }

wxString readServerMessageBoxText(const uint8_t* message) {
    return localeText(textFrom(message, ServerMessageBoxLayout::TextOffset));
}

// The acknowledgement carries the setup bytes of its request, which is how the kind of data is
// recognised. A negative status means failure and gives false, as does a message too short to hold
// the setup bytes.
bool isConfigurationDescriptorAck(const uint8_t* message) {
    using L = hublayout::CtrlTransferAck;
    const size_t size = sizeOf(message);
    uint32_t status = 0;
    uint8_t setup[L::SetupSize] = {};
    return hubwire::getU32(message, size, L::Status, &status) && static_cast<int32_t>(status) >= 0 &&
           hubwire::getBytes(message, size, L::Setup, setup, sizeof setup) &&
           setup[SetupRequestTypeAt] == DeviceToHostStandard && setup[SetupRequestAt] == GetDescriptorRequest &&
           setup[SetupDescriptorTypeAt] == ConfigurationDescriptorType;
}

// ---------------------------------------------------------------------------
// Rewrites

void skipUaspInterfaces(uint8_t* m) {
    using L = hublayout::CtrlTransferAck;
    // Makes a mass-storage interface that offers UAS look like a bulk-only one by changing its
    // protocol byte from 0x62 to 0x50. No length changes, so the message keeps its size and
    // layout.
    const size_t size = sizeOf(m);
    uint32_t actual = 0;
    if (!hubwire::getU32(m, size, L::ActualLength, &actual) || size < L::Data) return;
    const uint64_t available = size - L::Data;
    // The hub's stated length is capped by the bytes really present: 200 stated with 32 received
    // walks 32.
    const uint64_t length = actual < available ? actual : available;
    uint8_t* data = m + L::Data;
    const uint32_t address = hubMessageArgument(m);
    // One descriptor after the other, each led by its length and type.
    for (uint64_t p = 0; p + DescriptorTypeAt < length;) {
        if (data[p + DescriptorTypeAt] == InterfaceDescriptorType) {
            // The protocol byte is the furthest one read, so this test covers the class byte too.
            // With a 9-byte configuration descriptor in front, the interface starts at p = 9 and
            // its class and protocol are at 14 and 16.
            if (p + InterfaceProtocolAt >= length) break;
            if (data[p + InterfaceClassAt] == MassStorageClass && data[p + InterfaceProtocolAt] == UasProtocol) {
                wxLogMessage("Skipping UASP for device %u because server doesnt support it", address);
                data[p + InterfaceProtocolAt] = BulkOnlyProtocol;
            }
        }
        // A zero length would leave p where it is and the loop would never end.
        if (data[p + DescriptorLengthAt] == 0) break;
        p += data[p + DescriptorLengthAt];
    }
}

// Spreads packed packet data out so that each packet starts at the offset of its slot, and turns
// the message into an ordinary IsoTransferAck. It owns the message from the start: a refusal frees
// it and returns nullptr, and growth frees it after copying.
uint8_t* rewritePackedIsoAck(uint8_t* message) {
    using L = hublayout::IsoTransferAck;
    const uint64_t size = hubMessageSize(message);
    const uint32_t payloadLength = hubMessagePayloadLength(message);
    auto refuse = [&](const char* why) -> uint8_t* {
        wxLogError("Packed isochronous acknowledgement refused: %s", why);
        freeHubMessage(message);
        return nullptr;
    };
    // Must come first: the subtractions of FixedPayload below are unsigned and would wrap on a
    // shorter payload.
    if (payloadLength < L::FixedPayload) return refuse("shorter than its fixed part");
    // In the packed form this field holds the byte count of all packet data, and the packet count
    // has to be derived from it.
    const int32_t packed = static_cast<int32_t>(hubwire::loadLE32(message + L::Result));
    if (packed < 0 || static_cast<uint64_t>(packed) > payloadLength - L::FixedPayload)
        return refuse("packed data length out of range");
    const uint64_t p = static_cast<uint64_t>(packed);
    // What remains after the fixed part and the packed data is the descriptor table. The division
    // rounds down, so bytes short of a full entry are not counted as a packet.
    const uint64_t n = (payloadLength - L::FixedPayload - p) / L::EntrySize;
    const uint64_t dataOffset = L::data(n);  // where the packed data starts

    // Sums in 64 bits; every packet must fit its slot, all must fit P.
    uint64_t slotTotal = 0;
    uint64_t dataTotal = 0;
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t* d = message + L::entry(i);
        const uint32_t slot = hubwire::loadLE32(d + L::EntryLength);
        const uint32_t data = hubwire::loadLE32(d + L::EntryActualLength);
        if (data > slot) return refuse("a packet is longer than its slot");
        slotTotal += slot;
        dataTotal += data;
    }
    // The packed data is exactly the packets' data: any other total leaves
    // no way to tell where each packet starts.
    if (dataTotal != p) return refuse("the packets' data lengths do not add up to the packed data length");
    const uint64_t newSize = dataOffset + slotTotal;
    // The cap also keeps the new size well inside 32 bits, which the casts below need.
    if (newSize > MaxUnpackedSize) return refuse("the slots add up to too much");

    uint8_t* out = message;
    // A new buffer is needed only when the slots outgrow the message. If every packet fills its
    // slot, the work is done in the original buffer.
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
    // Both offsets start at the end and step back. With slots of 100, 100, 100 and data of 100,
    // 20, 50, they start at 170 and 300; the last packet moves from 120 to 200, the second stays
    // at 100, the first at 0. memmove is required because a packet's old and new places can
    // overlap.
    uint64_t target = slotTotal;
    for (uint64_t k = n; k-- > 0;) {
        const uint8_t* d = out + L::entry(k);
        const uint32_t slot = hubwire::loadLE32(d + L::EntryLength);
        const uint32_t length = hubwire::loadLE32(d + L::EntryActualLength);
        source -= length;
        target -= slot;
        if (target != source && length) std::memmove(data + target, data + source, length);
    }
    out[MessageHeader::TypeOffset] = toByte(HubMessageType::IsoTransferAck);
    // Written in both cases, since a reused buffer still has the packed length in its header, and
    // a new one has just had its header overwritten by the copy.
    hubwire::storeLE32(out + MessageHeader::PayloadLengthOffset, static_cast<uint32_t>(newSize - MessageHeader::Size));
    return out;
}

}  // namespace hubmessages
