// One control request handed from a transport thread to the main thread.
// The requesting thread waits on the condition until the main thread (or the
// server's stop) has set done; the object is shared between both sides, so a
// late thread event can never reach a request that is already gone.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/string.h>

class ListenFor;

class SyncClass {
public:
    wxString answer;
    std::mutex mutex;
    std::condition_variable condition;
    bool done = false;
    // The waiter the command registered, or null.  Set before done.
    std::shared_ptr<ListenFor> listenFor;
};
