// The key-password prompt of the desktop program: the thread that loads an
// enciphered client key posts GetPassword with the question and waits until
// the main thread's dialog has answered (the core releases it in every
// case, also on Cancel).  stop() releases every waiting thread at once with
// no password, so nothing waits past the start of the shutdown.  The
// question is shared with the main thread, so a late answer never writes
// into a thread that has gone.
#pragma once

#include <list>
#include <memory>

#include <wx/string.h>

#include "core/payloads/GetPasswordPayload.h"
#include "core/sys/Mutex.h"
#include "hub/KeyPasswordPrompt.h"

class ThreadEventKeyPasswordPrompt : public KeyPasswordPrompt {
public:
    ThreadEventKeyPasswordPrompt() = default;
    ~ThreadEventKeyPasswordPrompt() override = default;

    wxString askKeyPassword(const wxString& promptKey) override;
    void stop();

private:
    Mutex mutex_;
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    // The questions being waited on, for stop() to wake.
    std::list<std::shared_ptr<PasswordQuestion>> questions_ QV_GUARDED_BY(mutex_);
};
