// A plain TCP stream under a hub transport (TransportSocket): blocking
// reads and writes on the transport's descriptor, gathered writes, reads
// ahead, and a non-waiting look for send room.
#pragma once

#include <atomic>

#include "hub/TransportSocket.h"

class PlainSocket final : public TransportSocket {
public:
    // `socketFd` and `stopping` are the transport's descriptor slot and stop
    // request; both outlive the socket.
    PlainSocket(const std::atomic<int>& socketFd, const std::atomic<bool>& stopping)
        : socketFd(socketFd), stopping(stopping) {}

    int32_t read(uint8_t* buffer, uint32_t n) override;
    int32_t write(const uint8_t* buffer, uint32_t n) override;
    bool readsAhead() const override { return true; }
    int32_t readSome(uint8_t* buffer, uint32_t n) override;
    bool gathersWrites() const override { return true; }
    int32_t writeParts(const iovec* parts, int count) override;
    bool hasRoomToSend() override;
    void shutdown() override;
    int fd() const override { return socketFd.load(); }

private:
    // recv with the given flags, retried a while when the system is short of buffers.
    int32_t receive(uint8_t* buffer, uint32_t n, int flags);

    const std::atomic<int>& socketFd;
    const std::atomic<bool>& stopping;
};
