// The device-sharing side of a simulated hub: device records, use and stop
// with their acknowledgements, device passwords and the hub management
// messages, served over a HubSim connection by one thread.
//
//   hubsim::SimSharing sharing(hub);           // hub: a connected HubSim
//   auto& d = sharing.addDevice(record);       // sends its DeviceInfo (16)
//   sharing.start();                           // answers the client from now on
//
// UseDevice (25) is answered with the device's bind status (BindAck, 39;
// status 1 attaches), then a fresh record showing the device in use by
// the client (its bound identifier is the hub's hello identifier).  A
// device with a password answers -7 (-8 when it wants a user name too)
// until UseDeviceWithPassword (66) brings the right MD5 digest (and user).
// StopUsingDevice (35) gives UnbindAck (7) with status 0 and a free record.
// Device requests (13, 18, 26, 30, 36, 77) go to the device's SimDevice.
// Management requests are answered as a hub would; everything received is
// counted by type and kept for the tests.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/sys/Mutex.h"
#include "tools/hubsim/HubSim.h"
#include "tools/hubsim/SimDevice.h"

namespace hubsim {

enum : uint8_t {
    TypeDeviceInfo = 16,
    TypeServerMessage = 24,
    TypeUseDevice = 25,
    TypeStopUsingDevice = 35,
    TypeRenameServer = 40,
    TypeServerConfigChanged = 41,
    TypeSetDeviceNickname = 42,
    TypeServerMessageBox = 45,
    TypeDeviceCustomEvent = 47,
    TypePowerPort = 48,
    TypePowerPortAck = 49,
    TypeRequestServerAdmin = 54,
    TypeStartServerAdmin = 55,
    TypeEncryptedRequest = 56,
    TypeRemoteExecResponse = 57,
    TypeIgnoreDevice = 61,
    TypeAddReverseClient = 62,
    TypeRemoveReverseClient = 63,
    TypeListReverseClients = 64,
    TypeListReverseClientsAck = 65,
    TypeUseDeviceWithPassword = 66,
    TypeUseDeviceRequest = 67,
    TypeSetAdminPassword = 69,
    TypeToggleVantorel = 75,
    TypeListIgnoredDevices = 78,
    TypeListIgnoredDevicesAck = 79,
    TypeUnignoreDevice = 80,
};

// One device record as the hub reports it (DeviceInfo, 16).
struct DeviceRecordSpec {
    uint16_t idVendor = 0x1209;
    uint16_t idProduct = 0x0001;
    std::string vendor = "Sim Vendor";
    std::string product = "Simulated Loopback";
    uint32_t address = 1;
    uint8_t flags = 1;  // bit 0 present, bit 1 in use
    std::array<uint8_t, 16> boundUuid{};
    std::array<uint8_t, 4> boundIp{};
    std::string nickname;
    uint8_t numConfigurations = 2;
    uint8_t numInterfaces = 1;
    uint8_t interfaceClass = 0xff, interfaceSubClass = 0, interfaceProtocol = 0;
    std::string clientId;
    std::array<uint8_t, 16> boundIp6{};
    std::string serial;
    std::string boundHostname;
    uint8_t hideClient = 0;
    // The payload length written (499 for the full record); shorter cuts
    // the record, longer pads it with zeros.
    uint32_t payloadLength = 499;
};
SimMessage buildDeviceInfo(const DeviceRecordSpec& record);

// The MD5 digest of the bytes as 32 lower-case hexadecimal digits.
std::string md5Hex(const std::string& bytes);

class SimSharing {
public:
    struct Device {
        DeviceRecordSpec record;
        std::shared_ptr<SimDevice> sim;
        // Status of the bind acknowledgement for a use (1 binds).
        int32_t bindStatus = 1;
        // Wanted password ("" none) and user name ("" none).
        std::string password;
        std::string user;
    };

    // helloUuid: the identifier the hub gave the client in its hello.
    explicit SimSharing(HubSim& hub, std::array<uint8_t, 16> helloUuid = {});
    ~SimSharing();
    SimSharing(const SimSharing&) = delete;
    SimSharing& operator=(const SimSharing&) = delete;

    // Adds a device and sends its record (when sendRecord).
    void addDevice(const Device& device, bool sendRecord = true);
    // Sends the device's current record.
    bool sendRecord(uint32_t address);
    // The device is unplugged: a record with flags 0.
    bool removeDevice(uint32_t address);
    void setBindStatus(uint32_t address, int32_t status);
    // The client went away: every device is free again (nothing is sent).
    void releaseAll();
    void setPassword(uint32_t address, const std::string& password);
    // The hub ends the client's use on its own (UnbindAck status 2).
    bool kickOff(uint32_t address);

    // Serving: start() runs its own thread over hub.waitForFrame; a caller
    // that reads the frames itself hands each one to answer() instead.
    void start();
    void stop();
    void answer(const SimMessage& message);

    // How many messages of the type arrived; the last one of the type.
    size_t count(uint8_t type);
    SimMessage last(uint8_t type);
    bool waitForCount(uint8_t type, size_t n, std::chrono::milliseconds bound = 10s);
    bool inUse(uint32_t address);

    // Plays a hub with remote administration: the dialog block goes out on
    // RequestServerAdmin and requests are answered by the administration
    // side (without one, the old echo of the request's bytes stays).
    void setAdmin(std::shared_ptr<class SimAdmin> admin);

    // Management state the tests look at.
    std::vector<std::string> reverseClients();
    std::string serverName();

private:
    void serve();
    void handle(const SimMessage& m);
    void answerUse(Device& d, bool passwordOk) QV_REQUIRES(mutex_);
    Device* find(uint32_t address) QV_REQUIRES(mutex_);
    DeviceRecordSpec recordOf(const Device& d) QV_REQUIRES(mutex_);

    HubSim& hub_;
    std::shared_ptr<SimAdmin> admin_;
    std::array<uint8_t, 16> helloUuid_;
    Mutex mutex_;
    std::condition_variable changed_;
    std::vector<Device> devices_ QV_GUARDED_BY(mutex_);
    std::map<uint32_t, bool> inUse_ QV_GUARDED_BY(mutex_);
    std::map<uint8_t, std::vector<SimMessage>> received_ QV_GUARDED_BY(mutex_);
    std::vector<std::string> reverseClients_ QV_GUARDED_BY(mutex_);
    std::vector<std::string> ignored_ QV_GUARDED_BY(mutex_);
    std::string serverName_ QV_GUARDED_BY(mutex_) = "hubsim";
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace hubsim
