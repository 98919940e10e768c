// The control-channel server as the client core uses it: started once the
// configuration is loaded, stopped first at shutdown and then deleted.
#pragma once

class IPCServerInterface {
public:
    virtual ~IPCServerInterface() = default;

    // Opens the transports and starts their threads; false (cause logged)
    // when the channel cannot be served.
    virtual bool start() = 0;
    // Answers every request still waiting, ends every transport thread and
    // removes the channel's nodes.  Bounded: never waits for a client.
    virtual void stop() = 0;
};
