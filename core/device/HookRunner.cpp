#include "core/device/HookRunner.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "core/sys/Mutex.h"
#include "core/device/HookFileCheck.h"
#include "core/sys/Thread.h"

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

constexpr auto kPollPause = std::chrono::milliseconds(10);

}  // namespace

// The hooks that outlived their time limit, watched by one thread for all
// of them (however many there are): it reaps each when it ends, has its
// "Executed" line logged, and ends itself when none is left.  Never
// destroyed, so the detached thread can never outlive it.
class HookRunner::LateHooks {
public:
    struct Late {
        pid_t pid;
        std::shared_ptr<Shared> shared;
        wxString key;
        wxString command;
    };

    static LateHooks& instance() {
        static LateHooks* watcher = new LateHooks;
        return *watcher;
    }

    void add(Late late) {
        MutexLock lock(mutex_);
        hooks_.push_back(std::move(late));
        if (watching_) return;
        watching_ = true;
        startDetached(threadkind::HookWait, [this] { watch(); });
    }

private:
    void watch() {
        for (;;) {
            std::vector<std::pair<Late, int>> ended;
            {
                MutexLock lock(mutex_);
                for (auto it = hooks_.begin(); it != hooks_.end();) {
                    int status = 0;
                    const pid_t r = waitpid(it->pid, &status, WNOHANG);
                    if (r == it->pid || (r < 0 && errno != EINTR)) {
                        ended.emplace_back(std::move(*it), r < 0 ? -1 : status);
                        it = hooks_.erase(it);
                    } else {
                        ++it;
                    }
                }
                if (hooks_.empty() && ended.empty()) {
                    watching_ = false;
                    return;
                }
            }
            for (auto& [late, status] : ended) {
                late.shared->toMainThread([key = late.key, command = late.command, status = status] {
                    wxLogMessage("%s", "Executed " + key + " \"" + command + "\" returned " +
                                           wxString::Format("%d", status));
                });
            }
            std::this_thread::sleep_for(kPollPause);
        }
    }

    Mutex mutex_;
    std::vector<Late> hooks_ QV_GUARDED_BY(mutex_);
    bool watching_ QV_GUARDED_BY(mutex_) = false;
};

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
        int status = 0;
        for (;;) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno != EINTR)) {
                if (r < 0) status = -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                // The use goes on without the hook; the one watcher of all
                // late hooks waits for it from here on, not this thread.
                shared->toMainThread([thenShared, key, limit] {
                    wxLogWarning("%s", wxString::Format("Hook %s is still running after %d seconds; going on without it",
                                                        key, static_cast<int>(limit.count() / 1000)));
                    if (*thenShared) (*thenShared)();
                });
                LateHooks::instance().add(LateHooks::Late{pid, shared, key, command});
                return;
            }
            std::this_thread::sleep_for(kPollPause);
        }
        shared->toMainThread([thenShared, key, command, status] {
            wxLogMessage("%s", "Executed " + key + " \"" + command + "\" returned " + wxString::Format("%d", status));
            if (*thenShared) (*thenShared)();
        });
    });
}
