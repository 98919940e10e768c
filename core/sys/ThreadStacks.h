// The kinds of thread the client starts, each with the stack it gets
// (core/sys/Thread.h).  A thread reserves its whole stack in the address space
// when it starts, so on a 32-bit target the threads that every hub brings
// decide how many hubs fit: those are sized tight, the few threads of
// their own kind more loosely (room there costs next to nothing).
//
// How the sizes were found: the suite (with the whole-program tests), TLS
// hubs with RSA-4096 and P-256 keys, and the relay and scale benchmarks
// were run on x86-64 and i386, and the fuzz targets with every input on a
// thread of the kind that reads such input in the program, each thread's
// stack filled with a pattern at its start; at its end the part still
// holding the pattern gave its deepest use.  "used" below is the largest
// figure of a plain build (x86-64's; i386 needs less), the thread library's
// own few KiB at the top included.  Each size is at least four times it and
// never under 64 KiB: the C library has paths the tests do not reach (name
// lookups through other resolver modules, locale and error texts).
// Sanitizer and unoptimised builds scale every size up (threadStackBytes()).
//
// Not sized here: the main thread (its stack is the system's limit), where
// the windows' work and the administration dialog's script engine run.  The
// engine's stack guard reads the size of the thread it is on, so it would
// keep within any of these too.
#pragma once

#include <cstddef>

struct ThreadKind {
    const char* name;   // in the error when it cannot start: "cannot start the <name> thread"
    size_t stackBytes;  // what an optimised build needs; threadStackBytes() scales it per build
};

namespace threadkind {

constexpr size_t KiB = 1024;

// ---- one or more per hub ----
// Resolves the hub's name and runs the TLS handshake; used 14 KiB.  Name
// lookups go through whatever resolver modules the system has, so it gets
// more room than the tests show it needs.  It ends once connected.
inline constexpr ThreadKind HubConnect{"hub connect", 256 * KiB};
// Writes queued messages: LZ4's compression state alone is 16 KiB on the
// stack, then the TLS write; used 26 KiB.
inline constexpr ThreadKind HubSend{"hub send", 128 * KiB};
// Reads and decodes frames (TLS read, LZ4 decompression), the hub's hello,
// and handles urgent messages itself, which may send; used 12 KiB.
inline constexpr ThreadKind HubReceive{"hub receive", 128 * KiB};
// The protocol handler's queue: device messages, answers that go to the
// hub through the send path (LZ4 again) and to the kernel; used 12 KiB.
inline constexpr ThreadKind HubProtocol{"hub protocol handler", 128 * KiB};
// Hands the local completions of isochronous transfers on; used 7 KiB.
inline constexpr ThreadKind HubIsoOut{"hub isochronous completion", 64 * KiB};
// Ends a connection's threads and closes its transport (a TLS close
// notice); used 9 KiB.  At exit every hub has one at the same time.
inline constexpr ThreadKind HubShutdown{"hub connection shutdown", 64 * KiB};
// Waits and posts one thread event; used 7 KiB.
inline constexpr ThreadKind HubDelayedClose{"hub delayed close", 64 * KiB};

// ---- one per used device, or a bounded few ----
// Serves the kernel's USB/IP commands of one device and sends them to the
// hub (LZ4, TLS); used 27 KiB.
inline constexpr ThreadKind KernelConnection{"kernel connection", 256 * KiB};
// The TLS handshake with a hub calling in (at most 16 at a time); used
// 13 KiB.
inline constexpr ThreadKind ReverseHandshake{"reverse handshake", 256 * KiB};
// One local client of the control socket (IPC request parsing, XML payloads
// up to the XML parser's depth limit, answers); used 12 KiB.
inline constexpr ThreadKind ControlClient{"control client", 128 * KiB};
// Waits for one hook command's end and posts the result; used 9 KiB.
inline constexpr ThreadKind HookWait{"hook wait", 64 * KiB};

// ---- one of each ----
// Runs every hub's ping tick, which may send a ping itself; used 12 KiB.
inline constexpr ThreadKind PingTimer{"ping timer", 256 * KiB};
inline constexpr ThreadKind LookupRefresh{"lookup refresh", 256 * KiB};                 // used 10 KiB
inline constexpr ThreadKind ManagerShutdown{"connection manager shutdown", 256 * KiB};  // used 9 KiB
inline constexpr ThreadKind ManualRescan{"manual hub scan", 256 * KiB};                 // used 9 KiB
inline constexpr ThreadKind MulticastSearch{"multicast search", 256 * KiB};             // used 11 KiB
inline constexpr ThreadKind ReverseListener{"reverse listener", 256 * KiB};             // used 13 KiB
inline constexpr ThreadKind KernelListener{"kernel link listener", 256 * KiB};          // used 11 KiB
inline constexpr ThreadKind DriverSend{"driver send", 256 * KiB};                       // used 14 KiB
// The control pipe: reads requests and runs them; used 17 KiB.
inline constexpr ThreadKind ControlPipe{"control pipe", 256 * KiB};
inline constexpr ThreadKind ControlListener{"control listener", 256 * KiB};  // used 12 KiB
inline constexpr ThreadKind StatePoll{"service state poll", 256 * KiB};      // used 13 KiB
// These only wait and post; used 8 and 9 KiB.
inline constexpr ThreadKind DelayedPost{"delayed post", 64 * KiB};
inline constexpr ThreadKind SigTermWatch{"SIGTERM watch", 64 * KiB};

}  // namespace threadkind
