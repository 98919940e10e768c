// One USB/IP connection from the kernel, as the listener accepted it.  Its
// receive worker reads from `fd` without a lock; every write, and the close,
// happen under the kernel link's sendMutex, so a reply never goes to a
// descriptor number that has been handed out again (closed() is true from
// the close on).
//
// `peerName` is the abstract address the bridge bound its own end to before
// it handed that end to the kernel; the device record of the attach holds
// the same name, so the end of this connection finds its device.
//
// `readAhead` is the receive worker's own: what one receive brought beyond
// the bytes asked for (a request's header and its data, or the next
// requests' headers, come in one call).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "core/sys/UniqueFd.h"

struct KernelConnection {
    KernelConnection(UniqueFd fd_, std::string peerName_) : fd(std::move(fd_)), peerName(std::move(peerName_)) {}
    bool closed() const { return !fd.valid(); }

    struct ReadAhead {
        static constexpr size_t Size = 2048;
        std::array<uint8_t, Size> bytes{};
        size_t begin = 0;
        size_t end = 0;
    };

    UniqueFd fd;
    const std::string peerName;
    ReadAhead readAhead;  // the receive worker's only
};
