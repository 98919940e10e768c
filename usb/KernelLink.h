// The bridge's link to the kernel's USB/IP side: the listener on an
// abstract unix name, the ends the bridge connects to it and hands to the
// kernel, one receive worker per accepted connection, exact reads and whole
// vectored writes.  What travels on a connection is the driver's business
// (LinuxClientDriver): the link runs its `serve` on each connection's worker,
// closes the connection when `serve` returns and then calls `ended`.
//
// Threads: start and stop on the main thread; the listener thread; one
// receive worker per connection (reads without a lock); writers of replies
// (the driver's send thread, the receive workers) hold sendMutex for each
// whole reply, so no two replies interleave on any connection.  sendMutex
// guards every connection's descriptor against its close (see
// KernelConnection).  Lock order: the worker group's lock before sendMutex
// (stop); the driver takes its own locks after sendMutex.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/sys/Mutex.h"
#include "core/sys/Thread.h"
#include "core/sys/UniqueFd.h"
#include "core/sys/WorkerGroup.h"
#include "usb/KernelConnection.h"


class KernelLink {
public:
    // The abstract name of the USB/IP listener (its first byte stands for
    // the leading NUL of the abstract namespace).
    static constexpr const char* DefaultListenerName = "usbip_local";

    using Serve = std::function<void(const std::shared_ptr<KernelConnection>&)>;
    using Ended = std::function<void(const KernelConnection&)>;

    KernelLink(Serve serve, Ended ended) : serve_(std::move(serve)), ended_(std::move(ended)) {}
    ~KernelLink() { stop(); }
    KernelLink(const KernelLink&) = delete;
    KernelLink& operator=(const KernelLink&) = delete;

    // Another listener name (before start).
    void setListenerName(const std::string& name) { listenerName_ = name; }

    // Creates, binds and listens on the socket and starts the listener;
    // false (logged) when the name cannot be had.
    bool start();
    // Ends the listener, cuts every connection still open (one whose detach
    // failed keeps the kernel's end) and joins the receive workers.
    void stop();

    // A new end connected to the listener, bound first to a fresh abstract
    // name (returned in *name, "" when none could be had) by which the
    // accepted connection knows it; invalid (logged) on failure.
    UniqueFd connectEnd(std::string* name);

    // Reads exactly n bytes: n; 0 or a short count at the end of the stream
    // (errno 0) or on a failure after some bytes (errno set); -1 on error.
    static ssize_t readFully(int fd, void* buffer, size_t n);
    // readFully on the connection, through its read-ahead: a short read is
    // served from what an earlier receive brought and refills it with one
    // receive of what is there; a long one goes straight into the buffer.
    // The connection's receive worker only.
    static ssize_t readBuffered(KernelConnection& connection, void* buffer, size_t n);
    // Reads n bytes that the connection must deliver into buffer (nullptr:
    // read and dropped) through readBuffered; false, logged with failText
    // (an error) or partialText (a short read) and errno, when they did not
    // come.
    static bool readExact(KernelConnection& connection, void* buffer, size_t n, const char* failText,
                          const char* partialText);

    // Writes every part, whatever the system takes at a time, with no
    // SIGPIPE; nothing when the connection is closed (its descriptor is
    // closed under sendMutex too).  False when the write failed (logged
    // with failText) or stopped short (partialText, when errno says why).
    // The parts are the call's own (a short write moves their starts on).
    bool sendWhole(KernelConnection& connection, std::vector<iovec> parts, const char* failText,
                   const char* partialText) QV_REQUIRES(sendMutex);

    Mutex sendMutex;

private:
    void listen();
    void runWorker(const std::shared_ptr<KernelConnection>& connection);

    Serve serve_;
    Ended ended_;
    std::string listenerName_ = DefaultListenerName;
    UniqueFd listenSocket_;
    Thread listener_;
    // Set before the listener is shut down: its accept then ends quietly.
    std::atomic<bool> stopping_{false};
    WorkerGroup<std::shared_ptr<KernelConnection>> workers_{threadkind::KernelConnection};
};
