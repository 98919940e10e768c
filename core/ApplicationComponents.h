// The concrete parts the application creator hands to the client core: the
// control channel, the USB device bridge, the hub layer and the desktop
// front end.  The core knows them only through these interfaces, so the
// daemon path never needs a window library.
#pragma once

#include <functional>
#include <memory>

#include <wx/string.h>

#include "core/seams/ClientDriverSlot.h"
#include "core/seams/DriverLayer.h"
#include "core/seams/HubLayer.h"
#include "core/seams/InstanceChannel.h"

class ClientDriver;
class Controller;
class LocalApplication;

struct ApplicationComponents {
    std::unique_ptr<InstanceChannel> channel;
    std::unique_ptr<DriverLayer> driver;
    // The connection manager; driver is the core's driver pointer, which it
    // and its connections read afresh at every use (null until the first use
    // request creates the driver).
    std::function<std::unique_ptr<HubLayer>(LocalApplication& application, ClientDriverSlot& driver)>
        createHubLayer;
    // The main window's controller (desktop only).
    std::function<std::unique_ptr<Controller>(const wxString& logTarget, LocalApplication& application,
                                              bool adminMode)>
        createDesktopController;
    // A modal yes/no box (desktop only); returns wxYES or wxNO.
    std::function<int(const wxString& text, const wxString& caption, long style)> askDesktopQuestion;
    // A modal password entry without a parent (desktop only): the prompt,
    // the caption; true with the text on OK, false on Cancel.
    std::function<bool(const wxString& prompt, const wxString& caption, wxString* answer)> askDesktopPassword;
};
