// Payload of IPCRequest: one control request line and the request's
// rendezvous with its waiting transport thread.
#pragma once

#include <memory>

#include <wx/string.h>

#include "control/SyncClass.h"

class IPCRequestPayload {
public:
    IPCRequestPayload() = default;
    IPCRequestPayload(std::shared_ptr<SyncClass> sync_, const wxString& request_)
        : sync(std::move(sync_)), request(request_.Clone()) {}
    IPCRequestPayload(const IPCRequestPayload& other)
        : sync(other.sync), request(other.request.Clone()) {}
    IPCRequestPayload& operator=(const IPCRequestPayload& other) {
        sync = other.sync;
        request = other.request.Clone();
        return *this;
    }

    std::shared_ptr<SyncClass> sync;
    wxString request;  // the line as the transport received it
};
