#include "core/payloads/StartServerAdminPayload.h"

#include <cstring>

StartServerAdminPayload::StartServerAdminPayload(const uint8_t* bytes, int32_t count,
                                                 uint32_t connectionId_, const wxString& serverName_)
    : connectionId(connectionId_), serverName(serverName_.Clone()) {
    setData(bytes, count);
}

StartServerAdminPayload::StartServerAdminPayload(const StartServerAdminPayload& other)
    : wxObject(), connectionId(other.connectionId), serverName(other.serverName.Clone()) {
    setData(other.data, other.length);
}

StartServerAdminPayload& StartServerAdminPayload::operator=(const StartServerAdminPayload& other) {
    if (this != &other) {
        setData(other.data, other.length);
        connectionId = other.connectionId;
        serverName = other.serverName.Clone();
    }
    return *this;
}

StartServerAdminPayload::~StartServerAdminPayload() { delete[] data; }

void StartServerAdminPayload::setData(const uint8_t* bytes, int32_t count) {
    uint8_t* copy = nullptr;
    if (count > 0 && bytes) {
        copy = new uint8_t[static_cast<size_t>(count)];
        std::memcpy(copy, bytes, static_cast<size_t>(count));
    } else {
        count = 0;
    }
    delete[] data;
    data = copy;
    length = count;
}
