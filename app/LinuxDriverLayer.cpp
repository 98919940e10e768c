/*
 * Loads the kernel driver on request and builds the client driver, whose hub link finds the
 * current connection manager through a shared atomic pointer. That pointer starts as null and can
 * be set or cleared after the driver exists.
 */
#include "app/LinuxDriverLayer.h"

#include "usb/ClientDriverPreload.h"
#include "hub/ConnectionManager.h"
#include "usb/HubLink.h"
#include "usb/LinuxClientDriver.h"
#include "usb/VhciHcd.h"

LinuxDriverLayer::LinuxDriverLayer() : manager_(std::make_shared<std::atomic<ConnectionManager*>>(nullptr)) {}

void LinuxDriverLayer::setConnectionManager(ConnectionManager* manager) { manager_->store(manager); }

bool LinuxDriverLayer::lacksControllerAccess() { return !VhciHcd::writableByThisProcess(); }

// The leading colons pick the global function; without them this method would call itself.
bool LinuxDriverLayer::shouldPreloadClientDriver() { return ::shouldPreloadClientDriver(); }

bool LinuxDriverLayer::preloadClientDriver(Application& application) {
    // Cleared first, so an error from an earlier attempt does not survive a success.
    preloadError_.clear();
    if (::preloadClientDriver(&application)) return true;
    // The bridge reports each failed step itself; the start-up adds this line
    // so that a start which cannot go on always says why.
    preloadError_ = ::getPreloadClientDriverError();
    // Fallback for a failure that left no text of its own.
    if (preloadError_.empty())
        preloadError_ = "The vhci-hcd kernel module could not be loaded: the vhci_hcd driver is not available";
    return false;
}

ClientDriver* LinuxDriverLayer::createClientDriver(Application& application, bool daemonMode) {
    auto* driver = new LinuxClientDriver(&application, daemonMode ? 1 : 0);
    HubLink link;
    // The lambdas copy the shared pointer instead of capturing this, so the atomic lives as long
    // as the link does.
    auto manager = manager_;
    link.queueToConnection = [manager](uint16_t connectionId, uint8_t* message) {
        // Loaded once per call, so the null test and the send use the same pointer. With no
        // manager the result is false and nothing is sent.
        ConnectionManager* m = manager->load();
        return m && m->sendToConnection(connectionId, message);
    };
    link.hubVersion = [manager](uint16_t connectionId, HubVersion* version) {
        ConnectionManager* m = manager->load();
        return m && m->getConnectionVersion(connectionId, &version->major, &version->minor, &version->revision);
    };
    driver->setHubLink(std::move(link));
    return driver;
}
