// One USB/IP connection from the kernel, as the listener accepted it.  The
// descriptor is written only under the driver's kernel send lock, which also
// guards `closed`: the receive thread closes the descriptor under that lock,
// so a reply never goes to a descriptor number that has been reused.
//
// `peerName` is the abstract address the bridge bound its own end to before
// it handed that end to the kernel; the device record of the attach holds
// the same name, so the end of this connection finds its device.
#pragma once

#include <string>
#include <utility>

struct KernelConnection {
    KernelConnection(int fd_, std::string peerName_) : fd(fd_), peerName(std::move(peerName_)) {}
    int fd;
    bool closed = false;
    const std::string peerName;
};
