// The payload classes that have a text form, by element name.  The control
// channel's "EVT" command picks the class from the name of the element it
// receives, fills it with deserialize and posts it with post.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "core/payloads/SerializablePayload.h"

using PayloadFactory = std::function<std::unique_ptr<SerializablePayload>()>;

// A new default-made payload of the class with that name, or nullptr for a
// name no class answers to (letter case counts).
std::unique_ptr<SerializablePayload> createPayloadByName(const wxString& name);

// Adds a class the built-in table does not know (a payload defined outside
// the core).  False, with nothing changed, when the name is taken already.
bool registerPayloadClass(const wxString& name, PayloadFactory factory);

// Every known class name, built-in ones first.
std::vector<wxString> registeredPayloadNames();

// Convenience for the table: the factory of a default-constructible class.
template <class T>
PayloadFactory payloadFactoryOf() {
    return [] { return std::unique_ptr<SerializablePayload>(new T()); };
}
