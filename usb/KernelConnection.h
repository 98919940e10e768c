// One USB/IP connection from the kernel, as the listener accepted it.  The
// descriptor is written only under the driver's kernel send lock, which also
// guards `closed`: the receive thread closes the descriptor under that lock,
// so a reply never goes to a descriptor number that has been reused.
#pragma once

struct KernelConnection {
    explicit KernelConnection(int fd_) : fd(fd_) {}
    int fd;
    bool closed = false;
};
