// Payload of GetPassword: a worker thread (the TLS set-up) asks the main
// thread for the password of an enciphered client key and waits.  The
// payload owns only the prompt; the mutex, condition, done flag and answer
// belong to the asking thread, which stays blocked until done is set under
// its mutex and the condition is signalled.
#pragma once

#include <condition_variable>
#include <mutex>

#include <wx/object.h>
#include <wx/string.h>

class GetPasswordPayload : public wxObject {
public:
    GetPasswordPayload() = default;
    GetPasswordPayload(const wxString& prompt_, std::mutex* mutex_, std::condition_variable* condition_, bool* done_,
                       wxString* answer_)
        : prompt(prompt_), mutex(mutex_), condition(condition_), done(done_), answer(answer_) {}
    GetPasswordPayload(const GetPasswordPayload& other) : wxObject() { *this = other; }
    GetPasswordPayload& operator=(const GetPasswordPayload& other) {
        prompt = other.prompt;
        mutex = other.mutex;
        condition = other.condition;
        done = other.done;
        answer = other.answer;
        return *this;
    }
    ~GetPasswordPayload() override = default;

    // Sets the done flag under the asking thread's mutex and wakes it.
    void release() const {
        if (!mutex || !done) return;
        {
            std::lock_guard<std::mutex> lock(*mutex);
            *done = true;
        }
        if (condition) condition->notify_all();
    }

    wxString prompt;
    std::mutex* mutex = nullptr;
    std::condition_variable* condition = nullptr;
    bool* done = nullptr;
    wxString* answer = nullptr;
};
