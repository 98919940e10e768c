/*
 * Decodes a hub's hello message into a plain struct in one pass. The version is checked first,
 * then the base length, and only then are the fields copied. Each later block is read once the
 * payload length passes that block's own threshold, so a shorter hello still decodes and leaves
 * the matching "has" flags false.
 */
#include "hub/ServerHello.h"

#include "hub/HubMessages.h"

using L = hubmessages::ServerHelloLayout;

// The message must really be as long as its own header says, because both lengths are taken from
// it. After OtherVersion or TooShort, *hello holds defaults apart from the protocol version.
ServerHello::Outcome ServerHello::read(const uint8_t* message, ServerHello* hello) {
    const size_t size = static_cast<size_t>(hubMessageSize(message));
    const uint32_t payloadLength = hubMessagePayloadLength(message);
    *hello = ServerHello();
    if (!hubwire::getU8(message, size, L::VersionOffset, &hello->protocolVersion)) return Outcome::NoVersion;
    if (hello->protocolVersion != AcceptedProtocolVersion) return Outcome::OtherVersion;
    if (payloadLength < L::BasePayloadLength) return Outcome::TooShort;

    // The block holds exactly 33 + payloadLength bytes: every offset below
    // lies inside the part its length check admits.
    hello->serial = hubwire::getText(message, size, L::SerialOffset, L::SerialLength);
    hubwire::getBytes(message, size, L::UuidOffset, hello->uuid.data(), hello->uuid.size());
    hello->major = message[L::MajorOffset];
    hello->minor = message[L::MinorOffset];
    hello->revision = message[L::RevisionOffset];
    if (message[L::NameOffset] != 0) hello->name = hubwire::getText(message, size, L::NameOffset, L::NameLength);
    // The comparison is strict: a payload of exactly BasePayloadLength is accepted without this
    // flag, and one byte more brings it in.
    if (payloadLength > L::BasePayloadLength) {
        hello->hasRemoteAdmin = true;
        // A value of 2 gives false here, while the Vantorel and UASP flags below take any nonzero
        // byte as true.
        hello->remoteAdmin = message[L::RemoteAdminOffset] == 1;
    }
    if (payloadLength > L::HostnameAbove) {
        hello->hasHostname = true;
        hello->hostname = hubwire::getText(message, size, L::HostnameOffset, L::LongTextLength);
    }
    if (payloadLength > L::InterfaceAbove) {
        hello->hasInterfaceName = true;
        hello->interfaceName = hubwire::getText(message, size, L::InterfaceOffset, L::LongTextLength);
    }
    if (payloadLength > L::VantorelAbove) {
        hello->hasVantorel = true;
        hello->vantorelAvailable = message[L::VantorelAvailableOffset] != 0;
        hello->vantorelEnabled = message[L::VantorelEnabledOffset] != 0;
        hubwire::getBytes(message, size, L::VantorelIdOffset, hello->vantorelId.data(), hello->vantorelId.size());
    }
    if (payloadLength > L::VantorelPinAbove) {
        hello->hasVantorelPin = true;
        hubwire::getBytes(message, size, L::VantorelPinOffset, hello->vantorelPin.data(), hello->vantorelPin.size());
        // Kept as the raw byte, so values other than 0 and 1 reach the caller.
        hello->vantorelAuthorized = message[L::VantorelAuthorizedOffset];
    }
    if (payloadLength > L::UaspAbove) {
        hello->hasUasp = true;
        hello->uaspSupported = message[L::UaspOffset] != 0;
    }
    return Outcome::Accepted;
}
