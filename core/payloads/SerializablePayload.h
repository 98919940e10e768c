// Base of the payloads that have a text form.
//
// serialize writes the payload as one empty XML element named after its
// class, with the event id as first attribute and one attribute per field;
// deserialize reads such an element back (whatever its name: the caller
// picked the class by the name).  The control channel turns a received text
// into the same thread event with post, which queues a copy of the concrete
// payload, so a handler's takePayload<ConcreteClass> finds it.
#pragma once

#include <tinyxml2.h>
#include <wx/object.h>
#include <wx/string.h>

class SerializablePayload : public wxObject {
public:
    ~SerializablePayload() override = default;

    // The payload as XML text, ending with a line end.
    virtual wxString serialize(int eventId) const;
    // Fills the payload from an element; false, with the payload unchanged,
    // when the text is not XML or holds no element.
    virtual bool deserialize(const wxString& text);

    // The element name: the class name.
    virtual const char* payloadName() const = 0;
    // Queues a copy of this payload, as its concrete class, as thread event
    // eventId.  False when there is no event target.
    virtual bool post(int eventId) const = 0;

protected:
    SerializablePayload() = default;
    SerializablePayload(const SerializablePayload&) = default;
    SerializablePayload& operator=(const SerializablePayload&) = default;

    // The fields as attributes, in declared order.
    virtual void writeFields(tinyxml2::XMLPrinter& printer) const = 0;
    // Every field from the element's attributes.
    virtual void readFields(const tinyxml2::XMLElement& element) = 0;
};
