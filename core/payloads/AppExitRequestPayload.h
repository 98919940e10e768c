// Payload of AppExitRequest: a request to quit, asking first or not.
#pragma once

#include <wx/object.h>

class AppExitRequestPayload : public wxObject {
public:
    AppExitRequestPayload() = default;
    explicit AppExitRequestPayload(bool confirmIfInUse_) : confirmIfInUse(confirmIfInUse_) {}
    AppExitRequestPayload(const AppExitRequestPayload& other)
        : wxObject(), confirmIfInUse(other.confirmIfInUse) {}
    AppExitRequestPayload& operator=(const AppExitRequestPayload& other) {
        confirmIfInUse = other.confirmIfInUse;
        return *this;
    }

    // true: ask the user first when devices are in use; false: quit at once.
    bool confirmIfInUse = false;
};
