// Threads with a stack of the size their kind needs.  std::thread takes the
// process default (the stack limit, commonly 8 MiB, reserved per thread):
// on a 32-bit target a few hundred of those fill the address space.  Every
// thread the client starts itself goes through here with one of the kinds
// of core/sys/ThreadStacks.h; the toolkit's own threads are not ours to size.
//
// Thread is std::thread with a kind: joinable until joined or detached,
// and, like std::thread, the process ends (std::terminate) when a joinable
// one is destroyed or assigned over, or when the function throws.
// startDetached() starts a thread that nobody joins.  Both throw
// std::system_error when no thread can be made, as std::thread does.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/sys/ThreadStacks.h"

namespace threadstart {

// The function and its arguments, copied for the new thread.
struct Body {
    virtual ~Body() = default;
    virtual void run() = 0;
};

template <class Fn, class... Args>
struct BoundBody final : Body {
    template <class F, class... A>
    explicit BoundBody(F&& f, A&&... a) : call(std::forward<F>(f), std::forward<A>(a)...) {}
    void run() override {
        std::apply([](auto&&... c) { std::invoke(std::move(c)...); }, std::move(call));
    }
    std::tuple<Fn, Args...> call;
};

template <class Fn, class... Args>
std::unique_ptr<Body> bind(Fn&& fn, Args&&... args) {
    return std::make_unique<BoundBody<std::decay_t<Fn>, std::decay_t<Args>...>>(std::forward<Fn>(fn),
                                                                                std::forward<Args>(args)...);
}

// Starts body on a new thread of the kind's stack size; the thread owns
// body from then on.  Throws std::system_error, body freed, when no thread
// can be made.
pthread_t start(const ThreadKind& kind, std::unique_ptr<Body> body, bool detached);

}  // namespace threadstart

// The stack a thread of this kind gets: the kind's size, scaled for the
// build (sanitizers and unoptimised code take larger frames), page-rounded
// and at least the system's minimum.
size_t threadStackBytes(const ThreadKind& kind);

class Thread {
public:
    Thread() noexcept = default;
    // Runs fn(args...) on a new thread; the arguments are copied (moved)
    // as std::thread copies them.
    template <class Fn, class... Args>
    explicit Thread(const ThreadKind& kind, Fn&& fn, Args&&... args)
        : handle_(
              threadstart::start(kind, threadstart::bind(std::forward<Fn>(fn), std::forward<Args>(args)...), false)),
          joinable_(true) {}
    ~Thread();
    Thread(Thread&& other) noexcept;
    Thread& operator=(Thread&& other) noexcept;
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool joinable() const noexcept { return joinable_; }
    // Waits for the thread's end.  std::system_error when it is not
    // joinable or is the calling thread itself.
    void join();
    void detach();

private:
    pthread_t handle_{};
    bool joinable_ = false;
};

// Runs fn(args...) on a new thread that nobody joins.
template <class Fn, class... Args>
void startDetached(const ThreadKind& kind, Fn&& fn, Args&&... args) {
    threadstart::start(kind, threadstart::bind(std::forward<Fn>(fn), std::forward<Args>(args)...), true);
}
