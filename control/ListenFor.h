// A waiter for a result that a later thread event brings: a device becoming
// used or free (address waiter) or a hub's reverse-client list (serial
// waiter).  Registered by a command on the main thread, released by the
// matching event, awaited by the requesting thread for a bounded time.
#pragma once

#include <condition_variable>
#include <cstdint>

#include <wx/string.h>

#include "core/sys/Mutex.h"

// What a waiter is for (address, connectionId, serverSerial, kind,
// returnsResult) is set before it is registered and only read afterwards.
class ListenFor {
public:
    uint32_t address = 0;       // device address on the hub; 0 for a serial waiter
    uint16_t connectionId = 0;  // hub connection; 0 for a serial waiter
    wxString serverSerial;      // hub serial; empty for an address waiter
    const wxString answer = "FAILED";  // answer when the wait runs out
    Mutex mutex;
    std::condition_variable condition;
    wxString result QV_GUARDED_BY(mutex);      // text the releasing event delivered
    bool done QV_GUARDED_BY(mutex) = false;       // released by its event
    bool cancelled QV_GUARDED_BY(mutex) = false;  // the server stopped: give up at once
    // 0: released when the device is in use by this client; 1: when it is
    // not in use.  A serial waiter has 0.
    int32_t kind = 0;
    // When released, the request answers with result (serial waiters).
    bool returnsResult = false;
};
