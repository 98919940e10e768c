#include "core/events/DeviceEvent.h"

#include <tinyxml2.h>

#include "core/text/PayloadXml.h"

using namespace payloadxml;

void DeviceEvent::writeFields(tinyxml2::XMLElement& e) const {
    setAttribute(e, "vendor", vendor);
    setAttribute(e, "product", product);
    setAttribute(e, "idVendor", static_cast<unsigned>(idVendor));
    setAttribute(e, "idProduct", static_cast<unsigned>(idProduct));
    setAttribute(e, "address", static_cast<unsigned>(address));
    setAttribute(e, "connectionId", static_cast<unsigned>(connectionId));
    setAttribute(e, "state", static_cast<unsigned>(state));
    setAttribute(e, "serverSerial", serverSerial);
    setAttribute(e, "serverName", serverName);
    setAttribute(e, "serverInterfaceName", serverInterfaceName);
    setAttribute(e, "deviceSerial", deviceSerial);
    setBase64(e, "connectionUUID", connectionUUID);
    setBase64(e, "boundConnectionUUID", boundConnectionUUID);
    setBase64(e, "boundConnectionIp", boundConnectionIp);
    setBase64(e, "boundConnectionIp6", boundConnectionIp6);
    setAttribute(e, "boundClientHostname", boundClientHostname);
    setAttribute(e, "nickname", nickname);
    setAttribute(e, "clientId", clientId);
    setAttribute(e, "numConfigurations", static_cast<unsigned>(numConfigurations));
    setAttribute(e, "numInterfacesInFirstConfiguration", static_cast<unsigned>(numInterfacesInFirstConfiguration));
    setAttribute(e, "firstInterfaceClass", static_cast<unsigned>(firstInterfaceClass));
    setAttribute(e, "firstInterfaceSubClass", static_cast<unsigned>(firstInterfaceSubClass));
    setAttribute(e, "firstInterfaceProtocol", static_cast<unsigned>(firstInterfaceProtocol));
    setAttribute(e, "hideClientInfo", hideClientInfo);
}

void DeviceEvent::readFields(const tinyxml2::XMLElement& e) {
    vendor = readText(e, "vendor");
    product = readText(e, "product");
    idVendor = readU16(e, "idVendor");
    idProduct = readU16(e, "idProduct");
    address = readU32(e, "address");
    connectionId = readU16(e, "connectionId");
    state = readU8(e, "state");
    serverSerial = readText(e, "serverSerial");
    serverName = readText(e, "serverName");
    serverInterfaceName = readText(e, "serverInterfaceName");
    deviceSerial = readText(e, "deviceSerial");
    connectionUUID = {};
    readBase64(e, "connectionUUID", connectionUUID);
    boundConnectionUUID = {};
    readBase64(e, "boundConnectionUUID", boundConnectionUUID);
    boundConnectionIp = {};
    readBase64(e, "boundConnectionIp", boundConnectionIp);
    boundConnectionIp6 = {};
    readBase64(e, "boundConnectionIp6", boundConnectionIp6);
    boundClientHostname = readText(e, "boundClientHostname");
    nickname = readText(e, "nickname");
    clientId = readText(e, "clientId");
    numConfigurations = readU8(e, "numConfigurations");
    numInterfacesInFirstConfiguration = readU8(e, "numInterfacesInFirstConfiguration");
    firstInterfaceClass = readU8(e, "firstInterfaceClass");
    firstInterfaceSubClass = readU8(e, "firstInterfaceSubClass");
    firstInterfaceProtocol = readU8(e, "firstInterfaceProtocol");
    hideClientInfo = readBool(e, "hideClientInfo");
}
