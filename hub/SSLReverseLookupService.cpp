/*
 * Supplies the TLS set of texts and setting keys to ReverseLookupService, whose listener does all
 * the work.
 */
#include "hub/SSLReverseLookupService.h"

#include "core/config/ConfigKeys.h"

namespace {

const ReverseLookupService::Texts& sslTexts() {
    // Filled in by position like the plain table; the true in seventh place is secure, which sends
    // accepted sockets to the handshake workers.
    static const ReverseLookupService::Texts texts{
        "SSLReverse",
        "SSL Reverse Lookup",
        configkeys::SSLReverseLookup,
        configkeys::SSLReverseLookupDefault,
        configkeys::SSLReverseLookupPort,
        configkeys::SSLReverseLookupPortDefault,
        true,
        "Error selecting SSL server socket, error",
        "Error %d for SSL reverse socket accept",
        "Error '%s' getting SSL bound port info",
        "Error %d setting TCP_NODELAY for SSL client, %s",
        "SSLReverseLookupService listening on port %s %s",
        "Error '%s' trying to getaddrinfo for SSL reverse socket server",
        "Failed to initialize the SSLReverseLookupService due to an error",
        "SSLReverseLookupService stopped",
        "SSLReverseLookupService",
    };
    return texts;
}

}  // namespace

// The base constructor may already start the listener thread, so that thread must not depend on
// state added here.
SSLReverseLookupService::SSLReverseLookupService(Application* application)
    : ReverseLookupService(application, sslTexts()) {}
