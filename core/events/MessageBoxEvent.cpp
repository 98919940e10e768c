#include "core/events/MessageBoxEvent.h"

#include <wx/defs.h>

#include "core/events/ThreadEvents.h"

static_assert(kMessageBoxStyleError == (wxICON_ERROR | wxOK), "error style");
static_assert(kMessageBoxStyleWarning == (wxICON_WARNING | wxOK), "warning style");
static_assert(kMessageBoxStyleInformation == (wxICON_INFORMATION | wxOK), "information style");
static_assert(kMessageBoxStyleInformationCentred == (wxICON_INFORMATION | wxOK | wxCENTRE),
              "centred information style");

bool MessageBoxEvent::post(ThreadEventId id) const { return postThreadEvent(id, *this); }
