/*
 * Sits between the pipe-and-socket server and the application: start and stop go down to the
 * server member, while the look-ups, listings and use requests go on to LocalApplication and its
 * answers are returned unchanged.
 */
#include "app/ControlChannelServer.h"

#include <wx/app.h>

#include "core/device/DeviceUseService.h"
#include "core/LocalApplication.h"

// The server receives this object before its constructor has finished; application_ is declared
// ahead of server_ and so is already set.
ControlChannelServer::ControlChannelServer(LocalApplication& application, bool isService, const IPCPaths& paths)
    : application_(application), server_(&application, isService, paths, this) {
    wxAppConsole* owner = application.owner();
    // Without an owner or any arguments the program path is left unset.
    if (owner && owner->argc > 0) server_.setProgramPath(owner->argv[0]);
}

bool ControlChannelServer::start() { return server_.start(); }

void ControlChannelServer::stop() { server_.stop(); }

int ControlChannelServer::getConnectionIdByHostname(const wxString& name) {
    return application_.getConnectionIdByHostname(name);
}

bool ControlChannelServer::hasHubAt(const wxString& host, int port) { return application_.hasHubAt(host, port); }

wxString ControlChannelServer::listServersAndDevices() { return application_.listServersAndDevices(); }

wxString ControlChannelServer::describeServer(const wxString& serverName) {
    return application_.describeServer(serverName);
}

wxString ControlChannelServer::describeDevice(uint32_t address, uint16_t connectionId) {
    return application_.describeDevice(address, connectionId);
}

wxString ControlChannelServer::buildClientStateXml() { return application_.buildClientStateXml(); }

void ControlChannelServer::useDeviceWithPassword(uint32_t address, uint16_t connectionId, const wxString& password) {
    // When the application has no device-use service, the request is dropped without a report.
    if (DeviceUseService* use = application_.deviceUse()) use->useDeviceWithPassword(address, connectionId, password);
}
