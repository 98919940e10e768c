// The key-password prompt of the desktop program: the thread that loads an
// enciphered client key posts GetPassword with the question and waits until
// the main thread's dialog has answered (the core releases it in every
// case, also on Cancel).  stop() releases every waiting thread at once with
// no password, so nothing waits past the start of the shutdown.  The
// objects a waiting thread hands to the main thread live as long as the
// prompt, so a late answer never writes into a thread that has gone.
#pragma once

#include <condition_variable>
#include <list>

#include <wx/string.h>

#include "core/Mutex.h"
#include "hub/KeyPasswordPrompt.h"

class ThreadEventKeyPasswordPrompt : public KeyPasswordPrompt {
public:
    ThreadEventKeyPasswordPrompt() = default;
    ~ThreadEventKeyPasswordPrompt() override = default;

    wxString askKeyPassword(const wxString& promptKey) override;
    void stop();

private:
    struct Question {
        Mutex mutex;
        std::condition_variable condition;
        bool done QV_GUARDED_BY(mutex) = false;
        wxString answer QV_GUARDED_BY(mutex);
    };

    Mutex mutex_;
    bool stopping_ QV_GUARDED_BY(mutex_) = false;
    std::list<Question> questions_ QV_GUARDED_BY(mutex_);
};
