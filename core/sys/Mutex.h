// Mutexes that a clang build checks: members marked QV_GUARDED_BY(m) may
// only be touched with m held, functions marked QV_REQUIRES(m) only called
// with it held (-Wthread-safety).  Other compilers see plain std mutexes.
#pragma once

#include <mutex>

#if defined(__clang__)
#define QV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define QV_THREAD_ANNOTATION(x)
#endif

#define QV_CAPABILITY(x) QV_THREAD_ANNOTATION(capability(x))
#define QV_SCOPED_CAPABILITY QV_THREAD_ANNOTATION(scoped_lockable)
#define QV_GUARDED_BY(x) QV_THREAD_ANNOTATION(guarded_by(x))
#define QV_PT_GUARDED_BY(x) QV_THREAD_ANNOTATION(pt_guarded_by(x))
#define QV_ACQUIRED_BEFORE(...) QV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define QV_ACQUIRED_AFTER(...) QV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define QV_REQUIRES(...) QV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define QV_EXCLUDES(...) QV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define QV_ACQUIRE(...) QV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define QV_RELEASE(...) QV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define QV_TRY_ACQUIRE(...) QV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define QV_RETURN_CAPABILITY(x) QV_THREAD_ANNOTATION(lock_returned(x))
#define QV_NO_THREAD_SAFETY_ANALYSIS QV_THREAD_ANNOTATION(no_thread_safety_analysis)

// std::mutex (or std::recursive_mutex) under the analysis.
template <class Native>
class QV_CAPABILITY("mutex") BasicMutex {
public:
    void lock() QV_ACQUIRE() { m_.lock(); }
    void unlock() QV_RELEASE() { m_.unlock(); }
    bool try_lock() QV_TRY_ACQUIRE(true) { return m_.try_lock(); }
    // For a condition variable's wait, through UniqueLock::native().
    Native& native() { return m_; }

private:
    Native m_;
};
using Mutex = BasicMutex<std::mutex>;
// Re-entrant: the thread that holds it may take it again.
using RecursiveMutex = BasicMutex<std::recursive_mutex>;

// Holds a mutex for the life of the scope (std::lock_guard).
template <class M>
class QV_SCOPED_CAPABILITY BasicMutexLock {
public:
    explicit BasicMutexLock(M& m) QV_ACQUIRE(m) : m_(m) { m_.lock(); }
    ~BasicMutexLock() QV_RELEASE() { m_.unlock(); }
    BasicMutexLock(const BasicMutexLock&) = delete;
    BasicMutexLock& operator=(const BasicMutexLock&) = delete;

private:
    M& m_;
};
using MutexLock = BasicMutexLock<Mutex>;
using RecursiveMutexLock = BasicMutexLock<RecursiveMutex>;

// Holds a Mutex for the scope, for waits on a std::condition_variable:
// cv.wait(lock.native(), ...) gives it up while waiting and has it back
// before returning, so the analysis may treat it as held throughout.
class QV_SCOPED_CAPABILITY UniqueLock {
public:
    explicit UniqueLock(Mutex& m) QV_ACQUIRE(m) : lock_(m.native()) {}
    ~UniqueLock() QV_RELEASE() {}
    UniqueLock(const UniqueLock&) = delete;
    UniqueLock& operator=(const UniqueLock&) = delete;
    // Gives the mutex up for a while inside the scope (for a call that must
    // not run under it) and takes it back.
    void unlock() QV_RELEASE() { lock_.unlock(); }
    void lock() QV_ACQUIRE() { lock_.lock(); }
    std::unique_lock<std::mutex>& native() { return lock_; }

private:
    std::unique_lock<std::mutex> lock_;
};
