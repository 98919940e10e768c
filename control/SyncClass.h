// One control request handed from a transport thread to the main thread.
// The requesting thread waits on the condition until the main thread (or the
// server's stop) has set done; the object is shared between both sides, so a
// late thread event can never reach a request that is already gone.
#pragma once

#include <condition_variable>
#include <memory>

#include <wx/string.h>

#include "core/sys/Mutex.h"

class ListenFor;

class SyncClass {
public:
    Mutex mutex;
    std::condition_variable condition;
    wxString answer QV_GUARDED_BY(mutex);
    bool done QV_GUARDED_BY(mutex) = false;
    // The waiter the command registered, or null.  Set before done.
    std::shared_ptr<ListenFor> listenFor QV_GUARDED_BY(mutex);
};
