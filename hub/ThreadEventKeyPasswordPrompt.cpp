/*
 * Turns a key-password request into a question posted to the main thread and blocks the asking
 * thread until it is answered or stop() is called.
 */
#include "hub/ThreadEventKeyPasswordPrompt.h"

#include "core/payloads/GetPasswordPayload.h"
#include "core/text/Language.h"
#include "core/events/ThreadEvents.h"

wxString ThreadEventKeyPasswordPrompt::askKeyPassword(const wxString& promptKey) {
    auto q = std::make_shared<PasswordQuestion>();
    {
        MutexLock lock(mutex_);
        if (stopping_) return wxString();
        // Listed before it is posted, so that a stop() from here on finds it.
        questions_.push_back(q);
    }
    const bool asked = postThreadEvent(ThreadEventId::GetPassword, GetPasswordPayload(getLanguageString(promptKey), q));
    const bool answered = asked && q->wait([this] {
        MutexLock lock(mutex_);
        return stopping_;
    });
    {
        MutexLock lock(mutex_);
        questions_.remove(q);
    }
    return answered ? q->text() : wxString();
}

void ThreadEventKeyPasswordPrompt::stop() {
    std::list<std::shared_ptr<PasswordQuestion>> waiting;
    {
        MutexLock lock(mutex_);
        stopping_ = true;
        // Copied so that the wake-ups run without mutex_, which the waiting threads' predicate
        // takes.
        waiting = questions_;
    }
    for (const auto& q : waiting) q->wake();
}
