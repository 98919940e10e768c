#include "hub/ThreadEventKeyPasswordPrompt.h"

#include "core/GetPasswordPayload.h"
#include "core/Language.h"
#include "core/ThreadEvents.h"

wxString ThreadEventKeyPasswordPrompt::askKeyPassword(const wxString& promptKey) {
    Question* q = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return wxString();
        questions_.emplace_back();
        q = &questions_.back();
    }
    if (!postThreadEvent(ThreadEventId::GetPassword,
                         GetPasswordPayload(getLanguageString(promptKey), &q->mutex, &q->condition, &q->done,
                                            &q->answer)))
        return wxString();
    std::unique_lock<std::mutex> lock(q->mutex);
    q->condition.wait(lock, [&] {
        if (q->done) return true;
        std::lock_guard<std::mutex> l(mutex_);
        return stopping_;
    });
    return q->done ? q->answer : wxString();
}

void ThreadEventKeyPasswordPrompt::stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    for (Question& q : questions_) {
        std::lock_guard<std::mutex> l(q.mutex);
        q.condition.notify_all();
    }
}
