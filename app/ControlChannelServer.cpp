#include "ControlChannelServer.h"

#include <wx/app.h>

#include "AddressConnIdStringPayload.h"
#include "LocalApplication.h"
#include "ThreadEvents.h"

ControlChannelServer::ControlChannelServer(LocalApplication& application, bool isService, const IPCPaths& paths)
    : application_(application), server_(&application, isService, paths, this) {
    wxAppConsole* owner = application.owner();
    if (owner && owner->argc > 0) server_.setProgramPath(owner->argv[0]);
}

bool ControlChannelServer::start() { return server_.start(); }

void ControlChannelServer::stop() { server_.stop(); }

int ControlChannelServer::getConnectionIdByHostname(const wxString&) { return -1; }

wxString ControlChannelServer::listServersAndDevices() { return wxString(); }

wxString ControlChannelServer::describeServer(const wxString&) { return wxString(); }

wxString ControlChannelServer::describeDevice(uint32_t, uint16_t) { return wxString(); }

wxString ControlChannelServer::buildClientStateXml() { return wxString(); }

void ControlChannelServer::useDeviceWithPassword(uint32_t address, uint16_t connectionId, const wxString& password) {
    postThreadEvent(ThreadEventId::UseDeviceWithPassword, AddressConnIdStringPayload(address, connectionId, password));
}
