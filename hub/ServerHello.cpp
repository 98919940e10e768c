#include "hub/ServerHello.h"

#include "hub/MessageHeader.h"

namespace {

constexpr size_t VersionOffset = 33;
constexpr size_t NameOffset = 34;
constexpr size_t NameLength = 128;
constexpr size_t SerialOffset = 162;
constexpr size_t SerialLength = 37;
constexpr size_t UuidOffset = 201;
constexpr size_t VersionMajorOffset = 217;
constexpr size_t RemoteAdminOffset = 220;
constexpr size_t HostnameOffset = 221;
constexpr size_t InterfaceOffset = 477;
constexpr size_t LongTextLength = 256;
constexpr size_t VantorelAvailableOffset = 733;
constexpr size_t VantorelEnabledOffset = 734;
constexpr size_t VantorelIdOffset = 735;
constexpr size_t VantorelPinOffset = 751;
constexpr size_t VantorelAuthorizedOffset = 755;
constexpr size_t UaspOffset = 756;

}  // namespace

ServerHello::Outcome ServerHello::read(const uint8_t* message, ServerHello* hello) {
    const size_t size = static_cast<size_t>(hubMessageSize(message));
    const uint32_t payloadLength = hubMessagePayloadLength(message);
    *hello = ServerHello();
    if (!hubwire::getU8(message, size, VersionOffset, &hello->protocolVersion)) return Outcome::NoVersion;
    if (hello->protocolVersion != AcceptedProtocolVersion) return Outcome::OtherVersion;
    if (payloadLength < BasePayloadLength) return Outcome::TooShort;

    // The block holds exactly 33 + payloadLength bytes: every offset below
    // lies inside the part its length check admits.
    hello->serial = hubwire::getText(message, size, SerialOffset, SerialLength);
    hubwire::getBytes(message, size, UuidOffset, hello->uuid.data(), hello->uuid.size());
    hello->major = message[VersionMajorOffset];
    hello->minor = message[VersionMajorOffset + 1];
    hello->revision = message[VersionMajorOffset + 2];
    if (message[NameOffset] != 0) hello->name = hubwire::getText(message, size, NameOffset, NameLength);
    if (payloadLength > 187) {
        hello->hasRemoteAdmin = true;
        hello->remoteAdmin = message[RemoteAdminOffset] == 1;
    }
    if (payloadLength > 443) {
        hello->hasHostname = true;
        hello->hostname = hubwire::getText(message, size, HostnameOffset, LongTextLength);
    }
    if (payloadLength > 699) {
        hello->hasInterfaceName = true;
        hello->interfaceName = hubwire::getText(message, size, InterfaceOffset, LongTextLength);
    }
    if (payloadLength > 717) {
        hello->hasVantorel = true;
        hello->vantorelAvailable = message[VantorelAvailableOffset] != 0;
        hello->vantorelEnabled = message[VantorelEnabledOffset] != 0;
        hubwire::getBytes(message, size, VantorelIdOffset, hello->vantorelId.data(), hello->vantorelId.size());
    }
    if (payloadLength > 722) {
        hello->hasVantorelPin = true;
        hubwire::getBytes(message, size, VantorelPinOffset, hello->vantorelPin.data(), hello->vantorelPin.size());
        hello->vantorelAuthorized = message[VantorelAuthorizedOffset];
    }
    if (payloadLength > 723) {
        hello->hasUasp = true;
        hello->uaspSupported = message[UaspOffset] != 0;
    }
    return Outcome::Accepted;
}
