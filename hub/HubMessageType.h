// The type numbers of hub messages: byte 0 of every MessageHeader.  One
// numbering serves the hub protocol and the local queue between the hub layer
// and the client driver, so the values must never change.
#pragma once

#include <cstdint>

enum class HubMessageType : uint8_t {
    // Client to hub, built by the hub layer.
    ClientHello = 0,
    ClientReady = 9,
    ServerPing = 10,
    GetTimeAck = 15,
    UseDevice = 25,
    StopUsingDevice = 35,
    RenameServer = 40,
    SetDeviceNickname = 42,
    SetDebugLevel = 46,
    DeviceCustomEvent = 47,
    PowerPort = 48,
    RequestServerAdmin = 54,
    EncryptedRequest = 56,
    IgnoreDevice = 61,
    AddReverseClient = 62,
    RemoveReverseClient = 63,
    ListReverseClients = 64,
    UseDeviceWithPassword = 66,
    SetAdminPassword = 69,
    ToggleVantorel = 75,
    ListIgnoredDevices = 78,
    UnignoreDevice = 80,

    // Hub to client, handled inside the hub layer.
    ServerHello = 1,
    ServerPingAck = 11,
    GetTime = 12,
    DeviceInfo = 16,
    ServerMessage = 24,
    ServerConfigChanged = 41,
    ServerMessageBox = 45,
    PowerPortAck = 49,
    StartServerAdmin = 55,
    RemoteExecResponse = 57,
    ListReverseClientsAck = 65,
    UseDeviceRequest = 67,
    IsoTransferAckPacked = 76,
    ListIgnoredDevicesAck = 79,

    // Hub to client, then handed to the client driver.
    UnbindAck = 7,
    CtrlTransferAck = 14,
    BulkIntTransferAck = 19,
    RelayToDriver21 = 21,
    RelayToDriver23 = 23,
    ClearHaltAck = 27,
    RelayToDriver29 = 29,
    RelayToDriver31 = 31,
    RelayToDriver32 = 32,
    RelayToDriver34 = 34,
    IsoTransferAck = 37,
    BindAck = 39,
    RelayToDriver60 = 60,
    RelayToDriver71 = 71,
    RelayToDriver73 = 73,

    // Client driver to hub.
    CtrlTransfer = 13,
    BulkIntTransfer = 18,
    RelayToHub20 = 20,
    RelayToHub22 = 22,
    ClearHalt = 26,
    RelayToHub28 = 28,
    Unlink = 30,
    RelayToHub33 = 33,
    IsoTransfer = 36,
    RelayToHub50 = 50,
    RelayToHub51 = 51,
    RelayToHub59 = 59,
    RelayToHub70 = 70,
    RelayToHub72 = 72,
    RelayToHub74 = 74,
    IsoTransfer2 = 77,

    // Local only: never on the wire.
    HubLoginAck = 4,
    DriverStop = 5,
    DriverDiscard6 = 6,
    ConnectionClosed = 38,
    DriverDiscard53 = 53,
};

constexpr uint8_t toByte(HubMessageType t) { return static_cast<uint8_t>(t); }

// The type's name ("ServerHello"), or nullptr for a number the system does not
// use.  For log lines and message traces.
const char* hubMessageTypeName(uint8_t type);
