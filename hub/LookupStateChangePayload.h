// The payload of LookupStateChange: a hub a lookup service found, as a
// transport that has still to connect or that holds a socket a listener
// accepted, with the name the lookup knows the hub by.
//
// The transport travels with the event: every copy of the payload shares
// one holder, and exactly one taker (the connection manager) gets it with
// takeTransport().  A transport that nobody took (the event was dropped,
// refused or never handled) is closed, released and deleted with the last
// copy, so a found hub never leaks a socket or a TLS session.
#pragma once

#include <atomic>
#include <memory>

#include <wx/object.h>
#include <wx/string.h>

#include "hub/Transport.h"

class LookupService;

class LookupStateChangePayload : public wxObject {
public:
    LookupStateChangePayload(Transport* transport_, LookupService* lookupService_, const wxString& name_)
        : lookupService(lookupService_), name(name_.Clone()), transport(std::make_shared<Holder>(transport_)) {}
    LookupStateChangePayload(const LookupStateChangePayload& other)
        : wxObject(), lookupService(other.lookupService), name(other.name.Clone()), transport(other.transport) {}
    LookupStateChangePayload& operator=(const LookupStateChangePayload& other) {
        lookupService = other.lookupService;
        name = other.name.Clone();
        transport = other.transport;
        return *this;
    }
    ~LookupStateChangePayload() override = default;

    // The transport, now owned by the caller; nullptr when it was taken.
    Transport* takeTransport() const { return transport ? transport->value.exchange(nullptr) : nullptr; }

    // Closes, releases and deletes a transport (also used for refused ones).
    static void discardTransport(Transport* t) {
        if (!t) return;
        t->close();
        t->release();
        delete t;
    }

    // The service that found the hub; not owned.
    LookupService* lookupService = nullptr;
    // The hub's name as the lookup knows it.
    wxString name;

private:
    struct Holder {
        explicit Holder(Transport* t) : value(t) {}
        ~Holder() { discardTransport(value.exchange(nullptr)); }
        Holder(const Holder&) = delete;
        Holder& operator=(const Holder&) = delete;
        std::atomic<Transport*> value;
    };
    std::shared_ptr<Holder> transport;
};
