/*
 * Makes each copy of a device record independent of its source, so that two threads can hold one
 * each. The copy constructor is built on this assignment, so a field added to the class must be
 * added here too; otherwise a new copy shows its default and an assigned one keeps its old value.
 */
#include "core/DeviceEvent.h"

DeviceEvent& DeviceEvent::operator=(const DeviceEvent& other) {
    if (this == &other) return *this;
    // Clone() so that a copy handed to another thread shares no buffer.
    vendor = other.vendor.Clone();
    product = other.product.Clone();
    idVendor = other.idVendor;
    idProduct = other.idProduct;
    address = other.address;
    connectionId = other.connectionId;
    state = other.state;
    serverSerial = other.serverSerial.Clone();
    serverName = other.serverName.Clone();
    serverInterfaceName = other.serverInterfaceName.Clone();
    deviceSerial = other.deviceSerial.Clone();
    // The address and UUID arrays hold their bytes inside the object, so plain assignment copies
    // them fully.
    connectionUUID = other.connectionUUID;
    boundConnectionUUID = other.boundConnectionUUID;
    boundConnectionIp = other.boundConnectionIp;
    boundConnectionIp6 = other.boundConnectionIp6;
    boundClientHostname = other.boundClientHostname.Clone();
    nickname = other.nickname.Clone();
    clientId = other.clientId.Clone();
    numConfigurations = other.numConfigurations;
    numInterfacesInFirstConfiguration = other.numInterfacesInFirstConfiguration;
    firstInterfaceClass = other.firstInterfaceClass;
    firstInterfaceSubClass = other.firstInterfaceSubClass;
    firstInterfaceProtocol = other.firstInterfaceProtocol;
    hideClientInfo = other.hideClientInfo;
    return *this;
}
