#include "hub/ThreadEventKeyPasswordPrompt.h"

#include "core/GetPasswordPayload.h"
#include "core/Language.h"
#include "core/ThreadEvents.h"

wxString ThreadEventKeyPasswordPrompt::askKeyPassword(const wxString& promptKey) {
    Question* q = nullptr;
    {
        MutexLock lock(mutex_);
        if (stopping_) return wxString();
        questions_.emplace_back();
        q = &questions_.back();
    }
    if (!postThreadEvent(
            ThreadEventId::GetPassword,
            GetPasswordPayload(getLanguageString(promptKey), &q->mutex.native(), &q->condition, &q->done, &q->answer)))
        return wxString();
    UniqueLock lock(q->mutex);
    q->condition.wait(lock.native(), [&]() QV_REQUIRES(q->mutex) {
        if (q->done) return true;
        MutexLock l(mutex_);
        return stopping_;
    });
    return q->done ? q->answer : wxString();
}

void ThreadEventKeyPasswordPrompt::stop() {
    MutexLock lock(mutex_);
    stopping_ = true;
    for (Question& q : questions_) {
        MutexLock l(q.mutex);
        q.condition.notify_all();
    }
}
