// Posting and taking thread events.
//
// Every request and notification between components travels as a
// wxThreadEvent (type wxEVT_THREAD) whose id is a ThreadEventId, queued to the
// application object and handled there on the main thread.  A payload object
// travels as an independent copy inside the event.
//
// There is exactly one way to read a payload: takePayload<T>(event).  It
// returns nullptr (and logs one warning for that id and class) when the event
// carries no payload or a payload of another class, so a handler never reads
// the wrong thing.
#pragma once

#include <any>
#include <string>
#include <typeinfo>

#include <wx/event.h>
#include <wx/string.h>

#include "core/events/ThreadEventId.h"

// A wxThreadEvent that carries a payload copy.  Clone() copies the payload,
// so a queued event never shares memory with its poster.
class PayloadThreadEvent : public wxThreadEvent {
public:
    PayloadThreadEvent(int id, std::any payload)
        : wxThreadEvent(wxEVT_THREAD, id), payload_(std::move(payload)) {}
    PayloadThreadEvent(const PayloadThreadEvent& other)
        : wxThreadEvent(other), payload_(other.payload_) {}
    wxEvent* Clone() const override { return new PayloadThreadEvent(*this); }

    const std::any& payload() const { return payload_; }

private:
    std::any payload_;
};

// The object all thread events are queued to.  Set by the application object
// at start and cleared at shutdown; while it is null posting drops events.
void setThreadEventTarget(wxEvtHandler* target);
wxEvtHandler* threadEventTarget();

// Queue an event to the target (any thread; never blocks).  Returns false when
// there is no target and the event was dropped.
bool queueThreadEvent(wxEvent* event);

bool postThreadEvent(ThreadEventId id);
bool postThreadEventString(ThreadEventId id, const wxString& text);
bool postThreadEventInt(ThreadEventId id, int value);

template <class T>
bool postThreadEvent(ThreadEventId id, const T& payload) {
    return queueThreadEvent(new PayloadThreadEvent(toInt(id), std::any(payload)));
}

// Same, with a raw event id (used when the id comes from outside, e.g. the
// control channel's EVT command, after it has been checked).
template <class T>
bool postThreadEventWithId(int id, const T& payload) {
    return queueThreadEvent(new PayloadThreadEvent(id, std::any(payload)));
}

namespace detail {
void warnPayloadMismatch(const wxEvent& event, const std::type_info& wanted, const std::any* have);
}

// The event's payload when it is of class T, else nullptr (with one warning).
template <class T>
const T* takePayload(const wxEvent& event) {
    const auto* pe = dynamic_cast<const PayloadThreadEvent*>(&event);
    const T* p = pe ? std::any_cast<T>(&pe->payload()) : nullptr;
    if (!p) detail::warnPayloadMismatch(event, typeid(T), pe ? &pe->payload() : nullptr);
    return p;
}

// True when the event carries a payload of class T (no warning).
template <class T>
bool hasPayload(const wxEvent& event) {
    const auto* pe = dynamic_cast<const PayloadThreadEvent*>(&event);
    return pe && std::any_cast<T>(&pe->payload()) != nullptr;
}
