// Payload of GetPassword: a worker thread (the TLS set-up) asks the main
// thread for the password of an enciphered client key and waits.  The
// question is shared by both sides, so an answer that comes after the
// asker has given up writes into an object that is still there.
#pragma once

#include <condition_variable>
#include <memory>

#include <wx/object.h>
#include <wx/string.h>

#include "core/sys/Mutex.h"

// One question: the asker waits until the main thread has answered it
// (also on Cancel, with nothing typed).
class PasswordQuestion {
public:
    // `answer` is the text the typed password is appended to.
    explicit PasswordQuestion(const wxString& answer = wxString()) : answer_(answer) {}

    // The main thread: appends `typed` when there is one, marks the
    // question answered and wakes the asker.
    void answer(const wxString* typed) QV_EXCLUDES(mutex_) {
        {
            MutexLock lock(mutex_);
            if (typed) answer_ += *typed;
            done_ = true;
        }
        condition_.notify_all();
    }

    // The asker: waits until the question is answered or stopped() (asked
    // with the question's lock held, after each wake()) is true.  True when
    // it was answered.
    template <class Stopped>
    bool wait(Stopped stopped) QV_EXCLUDES(mutex_) {
        UniqueLock lock(mutex_);
        condition_.wait(lock.native(), [&]() QV_REQUIRES(mutex_) { return done_ || stopped(); });
        return done_;
    }

    // Wakes a waiting asker so that it asks stopped() again.
    void wake() QV_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        condition_.notify_all();
    }

    bool answered() QV_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return done_;
    }
    wxString text() QV_EXCLUDES(mutex_) {
        MutexLock lock(mutex_);
        return answer_;
    }

private:
    Mutex mutex_;
    std::condition_variable condition_;
    bool done_ QV_GUARDED_BY(mutex_) = false;
    wxString answer_ QV_GUARDED_BY(mutex_);
};

class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;
    GetPasswordPayload(const wxString& prompt_, std::shared_ptr<PasswordQuestion> question_)
        : prompt(prompt_), question(std::move(question_)) {}
    GetPasswordPayload(const GetPasswordPayload&) = default;
    GetPasswordPayload& operator=(const GetPasswordPayload&) = default;
    ~GetPasswordPayload() override = default;

    wxString prompt;
    std::shared_ptr<PasswordQuestion> question;
};
