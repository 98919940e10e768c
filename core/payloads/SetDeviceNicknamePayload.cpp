#include "core/payloads/SetDeviceNicknamePayload.h"

#include "core/text/PayloadXml.h"
#include "core/events/ThreadEvents.h"

using namespace payloadxml;

bool SetDeviceNicknamePayload::post(int eventId) const {
    return postThreadEventWithId(eventId, *this);
}

void SetDeviceNicknamePayload::writeFields(tinyxml2::XMLPrinter& printer) const {
    writeAttribute(printer, "address", address);
    writeAttribute(printer, "connectionId", unsigned{connectionId});
    writeAttribute(printer, "idVendor", unsigned{idVendor});
    writeAttribute(printer, "idProduct", unsigned{idProduct});
    writeAttribute(printer, "deviceSerial", deviceSerial);
    writeAttribute(printer, "nickname", nickname);
}

void SetDeviceNicknamePayload::readFields(const tinyxml2::XMLElement& element) {
    address = readU32(element, "address");
    connectionId = readU16(element, "connectionId");
    idVendor = readU16(element, "idVendor");
    idProduct = readU16(element, "idProduct");
    deviceSerial = readText(element, "deviceSerial");
    nickname = readText(element, "nickname");
}
