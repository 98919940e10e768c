// The local USB driver as the client core and the hub layer see it.
//
// The client core creates the concrete driver on first need (the application
// creator knows the class), calls start() at once and deletes the driver when
// start() fails or at the very end of shutdown.  The driver binds its own
// thread-event handlers (StopClientDriver, ConnectionChanged,
// SetDriverDebugLevel, DriverCommand) on the thread-event target.
//
// Hub messages are single heap blocks made by newHubMessage (a 33-byte
// header and its payload); a message handed to driverTxPut belongs to the
// driver from then on.
#pragma once

#include <cstdint>

#include <wx/event.h>
#include <wx/object.h>

class ClientDriver : public wxObject {
public:
    ~ClientDriver() override = default;

    // Reads the kernel version, opens the local USB/IP listener and starts
    // the driver's threads; false (cause logged) when the driver cannot run.
    virtual bool start() = 0;
    // Detaches every device in use and ends the driver's threads.  Bounded:
    // never waits for the kernel or a hub.
    virtual void stop() = 0;
    // The number of devices attached through this driver.
    virtual int getDevicesInUseCount() = 0;
    // SetDriverDebugLevel handler (payload SetDebugLevelPayload).
    virtual void setDebugLevel(wxThreadEvent& event) = 0;
    // DriverCommand handler (event string: the text after "DRIVER,").
    virtual void handleDriverCommand(wxThreadEvent& event) = 0;
    // Called by the protocol handler just before it asks the hub to stop
    // using a device.
    virtual void notifyStopUsingDevice(uint32_t address, uint16_t connectionId) = 0;
    // Hands a hub message to the driver (any thread; never blocks beyond a
    // queue lock).  The driver owns the message afterwards.
    virtual void driverTxPut(uint8_t* message, uint16_t connectionId) = 0;
};
