#include "core/sys/Thread.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <exception>
#include <string>
#include <system_error>

namespace {

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QV_STACK_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define QV_STACK_TSAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define QV_STACK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define QV_STACK_TSAN 1
#endif

// The kinds' sizes are what an optimised build needs.  Under
// AddressSanitizer red zones around the locals make the frames larger (the
// suite's deepest uses measured up to 1.6 times those of the plain build);
// ThreadSanitizer and unoptimised code (no frame slots shared, nothing
// inlined) take more too.  The factors multiply.
#if defined(QV_STACK_ASAN) || defined(QV_STACK_TSAN)
constexpr size_t kSanitizerFactor = 2;
#else
constexpr size_t kSanitizerFactor = 1;
#endif
#if defined(__OPTIMIZE__)
constexpr size_t kOptimiseFactor = 1;
#else
constexpr size_t kOptimiseFactor = 2;
#endif
constexpr size_t kBuildFactor = kSanitizerFactor * kOptimiseFactor;

// As with std::thread, an exception out of the thread's function ends the
// process (noexcept: at the throw, with its stack intact for the core).
extern "C" void* runBody(void* arg) noexcept {
    std::unique_ptr<threadstart::Body> body(static_cast<threadstart::Body*>(arg));
    body->run();
    return nullptr;
}

// Destroys the attributes on every way out.
struct Attributes {
    Attributes() { ok = pthread_attr_init(&attr) == 0; }
    ~Attributes() {
        if (ok) pthread_attr_destroy(&attr);
    }
    pthread_attr_t attr;
    bool ok;
};

[[noreturn]] void fail(int error, const ThreadKind& kind) {
    throw std::system_error(error, std::generic_category(), std::string("cannot start the ") + kind.name + " thread");
}

}  // namespace

size_t threadStackBytes(const ThreadKind& kind) {
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pageBytes = page > 0 ? size_t(page) : 4096;
    const long least = sysconf(_SC_THREAD_STACK_MIN);
    const size_t minimum = least > 0 ? size_t(least) : PTHREAD_STACK_MIN;
    size_t bytes = kind.stackBytes > SIZE_MAX / kBuildFactor ? SIZE_MAX : kind.stackBytes * kBuildFactor;
    if (bytes < minimum) bytes = minimum;
    if (bytes > SIZE_MAX - pageBytes) return bytes - bytes % pageBytes;
    return (bytes + pageBytes - 1) / pageBytes * pageBytes;
}

namespace threadstart {

pthread_t start(const ThreadKind& kind, std::unique_ptr<Body> body, bool detached) {
    Attributes a;
    if (!a.ok) fail(ENOMEM, kind);
    int error = pthread_attr_setstacksize(&a.attr, threadStackBytes(kind));
    if (error == 0 && detached) error = pthread_attr_setdetachstate(&a.attr, PTHREAD_CREATE_DETACHED);
    if (error != 0) fail(error, kind);
    pthread_t handle{};
    error = pthread_create(&handle, &a.attr, runBody, body.get());
    if (error != 0) fail(error, kind);
    body.release();  // the thread's now
    return handle;
}

}  // namespace threadstart

Thread::~Thread() {
    if (joinable_) std::terminate();
}

Thread::Thread(Thread&& other) noexcept : handle_(other.handle_), joinable_(other.joinable_) {
    other.joinable_ = false;
}

Thread& Thread::operator=(Thread&& other) noexcept {
    if (joinable_) std::terminate();
    handle_ = other.handle_;
    joinable_ = other.joinable_;
    other.joinable_ = false;
    return *this;
}

void Thread::join() {
    if (!joinable_) throw std::system_error(EINVAL, std::generic_category(), "join: not a joinable thread");
    if (pthread_equal(handle_, pthread_self()))
        throw std::system_error(EDEADLK, std::generic_category(), "join: a thread cannot join itself");
    const int error = pthread_join(handle_, nullptr);
    if (error != 0) throw std::system_error(error, std::generic_category(), "join");
    joinable_ = false;
}

void Thread::detach() {
    if (!joinable_) throw std::system_error(EINVAL, std::generic_category(), "detach: not a joinable thread");
    const int error = pthread_detach(handle_);
    if (error != 0) throw std::system_error(error, std::generic_category(), "detach");
    joinable_ = false;
}
