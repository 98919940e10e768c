// Settings blocks: the few settings one component reads together, read once
// through a configuration with the keys and defaults of
// ConfigKeys.h (the only place where either is written).  A block starts with
// those defaults, so a component made without an application runs on them.
// Any thread; load takes the configuration's own lock.
#pragma once

#include <wx/string.h>

#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "core/config/Configuration.h"

// A hub connection's keep-alive, compression and isochronous-out choices.
struct TransportSettings {
    int pingInterval = configkeys::PingIntervalDefault;  // seconds
    int pingTimeout = configkeys::PingTimeoutDefault;    // seconds
    // Messages longer than this are compressed; stored in 32 bits and
    // compared unsigned, so -1 means "never compress".
    long compressionLimit = configkeys::CompressionLimitDefault;
    bool optimizeIsoOut = configkeys::OptimizeIsoOutDefault;

    void load(Configuration& config);
};

// The files a TLS hub connection is set up with.
struct TlsSettings {
    wxString clientCert = configkeys::SSLClientCertDefault;  // "host:port path" list or bare paths
    wxString caFile = configkeys::SSLCAFileDefault;

    void load(Configuration& config);
};

// How a hub's qualified name is made.
struct HubNamingSettings {
    bool qualifyByName = configkeys::QualifyByNameDefault;
    bool qualifyByInterface = configkeys::QualifyByInterfaceDefault;

    void load(Configuration& config);
};

// A block as application's configuration has it; its defaults when there is
// no application.
template <class Block>
Block settingsOf(Application* application) {
    Block block;
    if (application) block.load(application->config());
    return block;
}
