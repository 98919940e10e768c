// A hub's enciphered answer to an administration request: carried by thread
// event RemoteExecResponse to the administration dialog waiting for it,
// which deciphers it and accepts it only from its own hub's connection.
// Every copy owns its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

class RemoteExecResponse : public wxObject {
public:
    RemoteExecResponse() = default;
    RemoteExecResponse(const uint8_t* bytes, int32_t count, uint32_t connectionId_ = 0)
        : data(bytes, bytes + (bytes && count > 0 ? count : 0)),
          length(static_cast<int32_t>(data.size())),
          connectionId(connectionId_) {}
    RemoteExecResponse(const RemoteExecResponse& other) : wxObject() { *this = other; }
    RemoteExecResponse& operator=(const RemoteExecResponse& other) {
        data = other.data;
        length = other.length;
        connectionId = other.connectionId;
        return *this;
    }
    ~RemoteExecResponse() override = default;

    std::vector<uint8_t> data;
    int32_t length = 0;         // data.size()
    uint32_t connectionId = 0;  // the connection the answer came in on
};
