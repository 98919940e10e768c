// What the start-up needs of the control channel before and beside its
// server: asking a running instance (the single-instance probe, "SHOW" and
// the one-shot "-t" client), the lock that decides whether another instance
// runs, and making the server.  The application creator supplies the
// implementation; the core never reaches the channel's classes directly.
#pragma once

#include <memory>

#include <wx/string.h>

#include "core/seams/IPCServerInterface.h"

class LocalApplication;

class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;

    // Sends one request to the running instance; true with its answer (end
    // mark removed), false with the reason in error.
    virtual bool request(const wxString& text, wxString& answer, wxString& error) = 0;

    enum class LockResult {
        Acquired,       // this process holds the lock now (kept across the fork into the daemon)
        HeldElsewhere,  // another instance holds it
        Unusable,       // the lock file cannot be used (logged)
    };
    // Takes the single-instance lock for this process.
    virtual LockResult acquireInstanceLock() = 0;
    virtual void releaseInstanceLock() = 0;

    // The server for this application; isService answers "IS SERVICE".
    virtual std::unique_ptr<IPCServerInterface> createServer(LocalApplication& application,
                                                             bool isService) = 0;
};
