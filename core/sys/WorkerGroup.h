// A group of worker threads of one kind, each with its own state: start
// one, reap the ones that have finished, join them all.  The state lives at
// a fixed place until its worker is reaped, so the thread may keep a
// reference to it.
#pragma once

#include <atomic>
#include <list>
#include <system_error>
#include <utility>

#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"

template <class State>
class WorkerGroup {
public:
    explicit WorkerGroup(const ThreadKind& kind) : kind_(kind) {}
    ~WorkerGroup() { joinAll(); }
    WorkerGroup(const WorkerGroup&) = delete;
    WorkerGroup& operator=(const WorkerGroup&) = delete;

    // Runs fn(state) on a new thread; the worker counts as finished when fn
    // returns.  Finished workers are reaped first, so a long-lived group
    // never piles up threads that are done.  When no thread can be made,
    // the state is dropped and std::system_error is thrown.
    template <class Fn>
    void start(State state, Fn fn) {
        reapFinished();
        MutexLock lock(mutex_);
        workers_.emplace_back(std::move(state));
        Worker& w = workers_.back();
        try {
            w.thread = Thread(kind_, [&w, fn = std::move(fn)]() mutable {
                fn(w.state);
                w.finished.store(true);
            });
        } catch (...) {
            // No thread: the state goes now (its socket closes) rather
            // than wait, never finished, for joinAll().
            workers_.pop_back();
            throw;
        }
    }

    // Joins and drops the workers whose function has returned.
    void reapFinished() {
        std::list<Worker> done;
        {
            MutexLock lock(mutex_);
            for (auto it = workers_.begin(); it != workers_.end();) {
                auto next = std::next(it);
                if (it->finished.load()) done.splice(done.end(), workers_, it);
                it = next;
            }
        }
        for (Worker& w : done) w.thread.join();
    }

    // Calls fn(state) for every worker not yet reaped, under the group's
    // lock (for instance to cut their sockets before joinAll()).
    template <class Fn>
    void forEach(Fn fn) {
        MutexLock lock(mutex_);
        for (Worker& w : workers_) fn(w.state);
    }

    // Joins every worker; the caller has made them return.
    void joinAll() {
        std::list<Worker> all;
        {
            MutexLock lock(mutex_);
            all.splice(all.end(), workers_);
        }
        for (Worker& w : all)
            if (w.thread.joinable()) w.thread.join();
    }

    size_t size() {
        MutexLock lock(mutex_);
        return workers_.size();
    }

private:
    struct Worker {
        explicit Worker(State s) : state(std::move(s)) {}
        State state;
        Thread thread;
        std::atomic<bool> finished{false};
    };
    const ThreadKind kind_;
    Mutex mutex_;
    std::list<Worker> workers_ QV_GUARDED_BY(mutex_);
};
