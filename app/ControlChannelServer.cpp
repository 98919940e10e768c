#include "ControlChannelServer.h"

#include <wx/app.h>

#include "LocalApplication.h"

ControlChannelServer::ControlChannelServer(LocalApplication& application, bool isService, const IPCPaths& paths)
    : server_(&application, isService, paths, this) {
    wxAppConsole* owner = application.owner();
    if (owner && owner->argc > 0) server_.setProgramPath(owner->argv[0]);
}

bool ControlChannelServer::start() { return server_.start(); }

void ControlChannelServer::stop() { server_.stop(); }

int ControlChannelServer::getConnectionIdByHostname(const wxString&) { return -1; }
