// The kinds of thread the client starts, each with the stack it gets
// (core/Thread.h).  PROVISIONAL sizes, measured below.
#pragma once

#include <cstddef>

struct ThreadKind {
    const char* name;   // in the error when it cannot start: "cannot start the <name> thread"
    size_t stackBytes;  // what an optimised build needs; threadStackBytes() scales it per build
};

namespace threadkind {

constexpr size_t KiB = 1024;

inline constexpr ThreadKind HubConnect{"hub connect", 256 * KiB};
inline constexpr ThreadKind HubSend{"hub send", 256 * KiB};
inline constexpr ThreadKind HubReceive{"hub receive", 256 * KiB};
inline constexpr ThreadKind HubProtocol{"hub protocol handler", 256 * KiB};
inline constexpr ThreadKind HubIsoOut{"hub isochronous completion", 256 * KiB};
inline constexpr ThreadKind HubShutdown{"hub connection shutdown", 256 * KiB};
inline constexpr ThreadKind HubDelayedClose{"hub delayed close", 256 * KiB};
inline constexpr ThreadKind PingTimer{"ping timer", 256 * KiB};
inline constexpr ThreadKind LookupRefresh{"lookup refresh", 256 * KiB};
inline constexpr ThreadKind ManagerShutdown{"connection manager shutdown", 256 * KiB};
inline constexpr ThreadKind ManualRescan{"manual hub scan", 256 * KiB};
inline constexpr ThreadKind MulticastSearch{"multicast search", 256 * KiB};
inline constexpr ThreadKind ReverseListener{"reverse listener", 256 * KiB};
inline constexpr ThreadKind ReverseHandshake{"reverse handshake", 256 * KiB};
inline constexpr ThreadKind KernelListener{"kernel link listener", 256 * KiB};
inline constexpr ThreadKind KernelConnection{"kernel connection", 256 * KiB};
inline constexpr ThreadKind DriverSend{"driver send", 256 * KiB};
inline constexpr ThreadKind ControlPipe{"control pipe", 256 * KiB};
inline constexpr ThreadKind ControlListener{"control listener", 256 * KiB};
inline constexpr ThreadKind ControlClient{"control client", 256 * KiB};
inline constexpr ThreadKind DelayedPost{"delayed post", 256 * KiB};
inline constexpr ThreadKind HookWait{"hook wait", 256 * KiB};
inline constexpr ThreadKind SigTermWatch{"SIGTERM watch", 256 * KiB};
inline constexpr ThreadKind StatePoll{"service state poll", 256 * KiB};

}  // namespace threadkind
