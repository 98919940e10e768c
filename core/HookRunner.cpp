#include "core/HookRunner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <thread>

#include <wx/log.h>

#include "core/Mutex.h"
#include "core/HookFileCheck.h"
#include "core/Thread.h"

extern char** environ;

struct HookRunner::Shared {
    Mutex mutex;
    wxEvtHandler* target QV_GUARDED_BY(mutex) = nullptr;  // null once the runner is gone

    // Queues fn to the main thread unless the runner is gone.
    void toMainThread(std::function<void()> fn) {
        MutexLock lock(mutex);
        if (target) target->CallAfter(std::move(fn));
    }
};

HookRunner::HookRunner(wxEvtHandler* mainThreadTarget, std::chrono::milliseconds timeLimit)
    : shared_(std::make_shared<Shared>()), timeLimit_(timeLimit) {
    MutexLock lock(shared_->mutex);
    shared_->target = mainThreadTarget;
}

HookRunner::~HookRunner() {
    // Taking the lock waits for a worker that is just queuing, so no worker touches the target
    // once the destructor returns.
    MutexLock lock(shared_->mutex);
    shared_->target = nullptr;
}

namespace {

pid_t spawnShell(const std::string& command) {
    pid_t pid = -1;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return -1;
    return pid;
}

}  // namespace

void HookRunner::run(const wxString& key, const wxString& command, std::function<void()> then) {
    const std::string narrow(command.mb_str(wxConvLibc));
    // A hook whose files another user could change would run that user's
    // commands with ours.
    const std::string unsafe = unsafeHookFile(narrow);
    if (!unsafe.empty()) {
        wxLogWarning("%s", "Hook " + key + " \"" + command + "\" refused: " + wxString(unsafe));
        if (then) then();
        return;
    }
    const pid_t pid = spawnShell(narrow);
    if (pid < 0) {
        wxLogMessage("%s", "Executed " + key + " \"" + command + "\" returned -1");
        if (then) then();
        return;
    }
    auto shared = shared_;
    auto thenShared = std::make_shared<std::function<void()>>(std::move(then));
    const auto limit = timeLimit_;
    startDetached(threadkind::HookWait, [shared, thenShared, pid, limit, key = key.Clone(), command = command.Clone()] {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        bool continued = false;
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                if (r < 0) status = -1;
                break;
            }
            if (!continued && std::chrono::steady_clock::now() >= deadline) {
                continued = true;
                shared->toMainThread([thenShared, key, limit] {
                    wxLogWarning("%s", wxString::Format("Hook %s is still running after %d seconds; going on without it",
                                                        key, static_cast<int>(limit.count() / 1000)));
                    if (*thenShared) (*thenShared)();
                });
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        shared->toMainThread([thenShared, key, command, status, continued] {
            wxLogMessage("%s", "Executed " + key + " \"" + command + "\" returned " + wxString::Format("%d", status));
            if (!continued && *thenShared) (*thenShared)();
        });
    });
}
