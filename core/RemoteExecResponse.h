// A hub's enciphered answer to an administration request: carried by thread
// event RemoteExecResponse to the administration dialog waiting for it,
// which deciphers it.  Every copy owns its bytes.
#pragma once

#include <cstdint>
#include <vector>

#include <wx/object.h>

class RemoteExecResponse : public wxObject {
public:
    RemoteExecResponse() = default;
    RemoteExecResponse(const uint8_t* bytes, int32_t count)
        : data(bytes, bytes + (bytes && count > 0 ? count : 0)), length(static_cast<int32_t>(data.size())) {}
    RemoteExecResponse(const RemoteExecResponse& other) : wxObject() { *this = other; }
    RemoteExecResponse& operator=(const RemoteExecResponse& other) {
        data = other.data;
        length = other.length;
        return *this;
    }
    ~RemoteExecResponse() override = default;

    std::vector<uint8_t> data;
    int32_t length = 0;  // data.size()
};
