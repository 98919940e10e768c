// The layouts of the hub messages that the connection and its protocol
// handler read and build, each written down once: the named byte offsets of
// its fields, and the builder or reader that is the only code touching them.
// Offsets count from the start of the message (the 33-byte MessageHeader),
// so a payload begins at byte 33; every multi-byte field is little-endian.
// Readers go through the bounds-checked hubwire helpers, so a short or
// hostile message is read as far as it reaches and never beyond.
//
// The transfer requests and acknowledgements have their tables in
// hub/TransferLayout.h (shared with the USB bridge, which adds its own in
// usb/HubLayout.h).  The hub simulator in tools/ keeps its own framing on
// purpose, so that both sides cross-check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <wx/string.h>

#include "hub/HubMessageType.h"
#include "hub/MessageHeader.h"

class DeviceEvent;
class ServerConfigChangedEvent;

namespace hubmessages {

constexpr size_t PayloadOffset = MessageHeader::Size;

// ---- hellos, keep-alive, time and debug level ----

// ClientHello: two text fields of 64 bytes, each zero-terminated.
struct ClientHelloLayout {
    static constexpr size_t IdentityOffset = 33;
    static constexpr size_t HostNameOffset = 97;
    static constexpr size_t FieldLength = 64;
    static constexpr uint32_t PayloadLength = 128;
};

// ServerHello.  The later blocks are present only when the payload is
// longer than the threshold beside them.
struct ServerHelloLayout {
    static constexpr size_t VersionOffset = 33;
    static constexpr size_t NameOffset = 34;
    static constexpr size_t NameLength = 128;
    static constexpr size_t SerialOffset = 162;
    static constexpr size_t SerialLength = 37;
    static constexpr size_t UuidOffset = 201;
    static constexpr size_t MajorOffset = 217;
    static constexpr size_t MinorOffset = 218;
    static constexpr size_t RevisionOffset = 219;
    static constexpr uint32_t BasePayloadLength = 187;  // up to the revision
    static constexpr size_t RemoteAdminOffset = 220;    // payload above 187
    static constexpr size_t HostnameOffset = 221;       // payload above 443
    static constexpr uint32_t HostnameAbove = 443;
    static constexpr size_t InterfaceOffset = 477;  // payload above 699
    static constexpr uint32_t InterfaceAbove = 699;
    static constexpr size_t LongTextLength = 256;
    static constexpr size_t VantorelAvailableOffset = 733;  // payload above 717
    static constexpr size_t VantorelEnabledOffset = 734;
    static constexpr size_t VantorelIdOffset = 735;
    static constexpr uint32_t VantorelAbove = 717;
    static constexpr size_t VantorelPinOffset = 751;  // payload above 722
    static constexpr size_t VantorelAuthorizedOffset = 755;
    static constexpr uint32_t VantorelPinAbove = 722;
    static constexpr size_t UaspOffset = 756;  // payload above 723
    static constexpr uint32_t UaspAbove = 723;
};

// GetTimeAck: the low 32 bits of the seconds since the epoch.
struct GetTimeAckLayout {
    static constexpr size_t SecondsOffset = 33;
    static constexpr uint32_t PayloadLength = 4;
};

// SetDebugLevel: the level, then 32 bytes of text with no terminator.
struct SetDebugLevelLayout {
    static constexpr size_t LevelOffset = 33;
    static constexpr size_t TextOffset = 34;
    static constexpr size_t TextLength = 32;
    static constexpr uint32_t PayloadLength = 33;
};

// ---- acknowledgements ----

// BindAck, UnbindAck and PowerPortAck: the hub's status, an i32.
struct AckLayout {
    static constexpr size_t StatusOffset = 33;
};

// The statuses of a BindAck.
enum class BindStatus : int32_t {
    Bound = 1,
    Failed = -1,
    Pending = -6,
    PasswordRequired = -7,
    UserPasswordRequired = -8,
};

// ---- device messages ----

// DeviceInfo: the base record, then blocks present only in longer payloads.
struct DeviceInfoLayout {
    static constexpr size_t VendorIdOffset = 33;
    static constexpr size_t ProductIdOffset = 35;
    static constexpr size_t VendorTextOffset = 37;
    static constexpr size_t ProductTextOffset = 101;
    static constexpr size_t AddressOffset = 165;
    static constexpr size_t FlagsOffset = 169;  // the state in bits 0 and 1
    static constexpr uint8_t StateMask = 3;
    static constexpr size_t BoundUuidOffset = 170;
    static constexpr size_t BoundIpOffset = 186;
    static constexpr size_t NicknameOffset = 190;
    static constexpr size_t NumConfigurationsOffset = 254;
    static constexpr size_t NumInterfacesOffset = 255;
    static constexpr size_t InterfaceClassOffset = 256;
    static constexpr size_t InterfaceSubClassOffset = 257;
    static constexpr size_t InterfaceProtocolOffset = 258;
    static constexpr uint32_t BasePayload = 226;   // bytes 33..258
    static constexpr size_t ClientIdOffset = 259;  // payload of 290 or more
    static constexpr uint32_t ClientIdFrom = 290;
    static constexpr size_t BoundIp6Offset = 323;  // payload above 305
    static constexpr uint32_t BoundIp6Above = 305;
    static constexpr size_t DeviceSerialOffset = 339;  // payload above 433
    static constexpr uint32_t DeviceSerialAbove = 433;
    static constexpr size_t DeviceSerialLength = 128;
    static constexpr size_t BoundHostnameOffset = 467;  // payload above 497
    static constexpr uint32_t BoundHostnameAbove = 497;
    static constexpr size_t HideClientOffset = 531;  // payload above 498
    static constexpr uint32_t HideClientAbove = 498;
    static constexpr size_t TextLength = 64;
};

// UseDeviceWithPassword: the MD5 of the password as 32 lower-case hex
// digits, then the user name (no terminator).
struct PasswordLayout {
    static constexpr size_t DigestOffset = 33;
    static constexpr size_t DigestTextLength = 32;
    static constexpr size_t UserOffset = 65;
};

// SetDeviceNickname.
struct NicknameLayout {
    static constexpr size_t VendorIdOffset = 33;
    static constexpr size_t ProductIdOffset = 35;
    static constexpr size_t AddressOffset = 37;
    static constexpr size_t NicknameOffset = 41;
    static constexpr size_t NicknameLength = 64;
    static constexpr size_t SerialOffset = 105;
    static constexpr size_t SerialLength = 128;
    static constexpr uint32_t PayloadLength = 200;
};

// PowerPort: 1 to switch the port on, 0 off.
struct PowerPortLayout {
    static constexpr size_t OnOffset = 33;
    static constexpr uint32_t PayloadLength = 4;
};

// ---- hub management messages ----

// IgnoreDevice: the ids, whether the serial qualifies the entry, the serial.
struct IgnoreDeviceLayout {
    static constexpr size_t VendorIdOffset = 33;
    static constexpr size_t ProductIdOffset = 35;
    static constexpr size_t BySerialOffset = 37;
    static constexpr size_t SerialOffset = 38;
    static constexpr size_t SerialLength = 128;
    static constexpr uint32_t PayloadLength = 133;
};

// ServerMessageBox: the text starts after 32 bytes the client does not read.
struct ServerMessageBoxLayout {
    static constexpr size_t TextOffset = 65;
};

// ServerConfigChanged: the name and serial, then the finder-service fields
// (payload of 187 or more) and its PIN block (192 or more).
struct ServerConfigChangedLayout {
    static constexpr size_t NameOffset = 33;
    static constexpr size_t NameLength = 128;
    static constexpr size_t SerialOffset = 161;
    static constexpr size_t SerialLength = 37;
    static constexpr uint32_t VantorelFrom = 187;
    static constexpr size_t VantorelAvailableOffset = 202;
    static constexpr size_t VantorelEnabledOffset = 203;
    static constexpr size_t VantorelIdOffset = 204;
    static constexpr uint32_t VantorelPinFrom = 192;
    static constexpr size_t VantorelPinOffset = 220;
    static constexpr size_t VantorelAuthorizedOffset = 224;
};

// ToggleVantorel: 1 to switch the finder service on, 0 off.
struct ToggleVantorelLayout {
    static constexpr size_t OnOffset = 33;
    static constexpr uint32_t PayloadLength = 1;
};

// ---- builders: a zero-filled block from newHubMessage, or nullptr when the
// memory cannot be had ----

// A message with only its header: ClientReady, ServerPing, the list
// requests, RequestServerAdmin.
uint8_t* buildHeaderOnly(HubMessageType type);
// A device request naming the device by its address in the header's
// argument (UseDevice, StopUsingDevice).
uint8_t* buildDeviceRequest(HubMessageType type, uint32_t address);
// ClientHello: each text cut to 63 bytes of whole characters.
uint8_t* buildClientHello(const wxString& identity, const wxString& hostName);
uint8_t* buildServerPing();
// GetTimeAck with the low 32 bits of the given seconds since the epoch.
uint8_t* buildGetTimeAck(uint64_t secondsSinceEpoch);
// SetDebugLevel: the level and the first 32 bytes of the text.
uint8_t* buildSetDebugLevelMsg(uint8_t level, const wxString& text);
// The local completion (IsoTransferAck) of an isochronous OUT request: every
// packet sent whole.  nullptr when the message is not an OUT request or is
// too short for what the completion needs.
uint8_t* buildIsoOutCompletion(const uint8_t* request);
// UseDeviceWithPassword; text is "user\\password" or a password.
uint8_t* buildPasswordMsg(uint32_t address, const wxString& text);
// DeviceCustomEvent: the text and its terminating zero.
uint8_t* buildDeviceCustomEventMsg(const wxString& text);
uint8_t* buildSetDeviceNicknameMsg(uint16_t idVendor, uint16_t idProduct, uint32_t address,
                                   const wxString& deviceSerial, const wxString& nickname);
uint8_t* buildPowerPortMsg(uint32_t address, bool on);
// RenameServer: the name, no terminator.
uint8_t* buildRenameServerMsg(const wxString& name);
// AddReverseClient / RemoveReverseClient: "host:port" and a terminator.
uint8_t* buildReverseClientMsg(bool add, const wxString& host, int port);
uint8_t* buildIgnoreDeviceMsg(uint16_t idVendor, uint16_t idProduct, const wxString& serial, bool qualifyBySerial);
// UnignoreDevice: the list entry and a terminator.
uint8_t* buildUnignoreDeviceMsg(const wxString& entry);
uint8_t* buildToggleVantorelMsg(bool on);
// A message whose payload is the given bytes as they are (the enciphered
// administration blocks).
uint8_t* buildBlockMsg(HubMessageType type, const std::vector<uint8_t>& payload);

// ---- readers of whole message blocks ----

// The status of a BindAck, UnbindAck or PowerPortAck; false when the
// message is too short to hold one.
bool readAckStatus(const uint8_t* message, int32_t* status);
// Fills a device record from a DeviceInfo message (the fields the hub sent;
// the connection's fields are left alone).  False when the message is too
// short for the base part of the record.
bool readDeviceInfo(const uint8_t* message, DeviceEvent* out);
// The name, serial and finder-service fields of a ServerConfigChanged (the
// connection id is left alone).
void readServerConfigChanged(const uint8_t* message, ServerConfigChangedEvent* out);
// The zero-terminated text from `offset` to the end of the message ("" when
// the message ends before it).
std::string textFrom(const uint8_t* message, size_t offset);
// The text of a ServerMessage (the whole payload) or a ServerMessageBox,
// in the system's locale encoding (bytes it cannot read taken as Latin-1).
wxString readServerMessageText(const uint8_t* message);
wxString readServerMessageBoxText(const uint8_t* message);
// A CtrlTransferAck that answers a successful GET_DESCRIPTOR request for a
// configuration descriptor.
bool isConfigurationDescriptorAck(const uint8_t* message);

// ---- rewrites ----

// Rewrites the UAS protocol of mass-storage interfaces to bulk-only in a
// configuration descriptor acknowledgement (in place, bounded by the
// message and its actual length); each rewrite is logged.
void skipUaspInterfaces(uint8_t* message);
// Rewrites a packed isochronous acknowledgement into an IsoTransferAck with
// each packet at its slot's offset.  Takes the message; returns the
// rewritten one (possibly another block), or nullptr, with the message freed
// and the reason logged, when its lengths do not hold together.
uint8_t* rewritePackedIsoAck(uint8_t* message);

}  // namespace hubmessages
