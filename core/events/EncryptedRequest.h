// An administration request for one hub, already enciphered by the hub
// administration dialog: carried by thread events EncryptedRequest and
// SetAdminPassword to that hub's protocol handler, which sends the bytes as
// they are.  Every copy owns its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

class EncryptedRequest : public wxObject {
public:
    EncryptedRequest() = default;
    EncryptedRequest(const uint8_t* bytes, int32_t count, uint32_t connectionId_)
        : data(bytes, bytes + (bytes && count > 0 ? count : 0)),
          length(static_cast<int32_t>(data.size())),
          connectionId(connectionId_) {}
    EncryptedRequest(const EncryptedRequest& other) : wxObject() { *this = other; }
    EncryptedRequest& operator=(const EncryptedRequest& other) {
        data = other.data;
        length = other.length;
        connectionId = other.connectionId;
        return *this;
    }
    ~EncryptedRequest() override = default;

    std::vector<uint8_t> data;
    int32_t length = 0;         // data.size()
    uint32_t connectionId = 0;  // the hub's 16-bit connection id
};
