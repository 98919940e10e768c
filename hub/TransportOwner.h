// What a Transport needs of the connection that owns it.  Connection
// implements it; the transport reads the flags from its send and receive
// threads, so an implementation keeps them in atomics.
#pragma once

#include <cstdint>

class TransportOwner {
public:
    virtual ~TransportOwner() = default;

    // The receive side was asked to stop: an exact read gives up (result 0).
    virtual bool isRxStopRequested() const = 0;
    // The receive / send thread has ended.  A broken stream is logged only by
    // the first of the two threads that sees it.
    virtual bool isRxEnded() const = 0;
    virtual bool isTxEnded() const = 0;
    // The 16-bit connection id, printed in the transport's log lines.
    virtual uint16_t getConnectionId() const = 0;
    // A message was too big to send: the hub record reports an error.
    virtual void setTransportError() = 0;
};
