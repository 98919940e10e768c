// Payload of StartServerAdmin: the administration dialog a hub sent, still
// enciphered, with the hub it came from.  The object owns its bytes: every
// copy has its own buffer of exactly `length` bytes, so poster and handler
// never share memory across threads.
#pragma once

#include <cstdint>

#include <wx/object.h>
#include <wx/string.h>

class StartServerAdminPayload : public wxObject {
public:
    StartServerAdminPayload() = default;
    // Copies `count` bytes of `bytes` (a negative count is taken as 0).
    StartServerAdminPayload(const uint8_t* bytes, int32_t count, uint32_t connectionId_,
                            const wxString& serverName_);
    StartServerAdminPayload(const StartServerAdminPayload& other);
    StartServerAdminPayload& operator=(const StartServerAdminPayload& other);
    ~StartServerAdminPayload() override;

    // Replaces the bytes with a copy of `count` bytes of `bytes`.
    void setData(const uint8_t* bytes, int32_t count);

    uint8_t* data = nullptr;    // owned; nullptr when length is 0
    int32_t length = 0;         // bytes in data, never negative
    uint32_t connectionId = 0;  // the hub's 16-bit connection id
    wxString serverName;
};
