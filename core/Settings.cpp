/*
 * Fills each settings block from the application's configuration, one typed read per field with
 * its key and default. Every load overwrites all fields of its block, so values set before are
 * lost.
 */
#include "core/Settings.h"

#include "core/Application.h"

namespace ck = configkeys;

void TransportSettings::load(Application& app) {
    pingInterval = app.configGetInt(ck::PingInterval, ck::PingIntervalDefault);
    pingTimeout = app.configGetInt(ck::PingTimeout, ck::PingTimeoutDefault);
    // Read as long to match the field, whose -1 has a meaning of its own.
    compressionLimit = app.configGetLong(ck::CompressionLimit, ck::CompressionLimitDefault);
    optimizeIsoOut = app.configGetBool(ck::OptimizeIsoOut, ck::OptimizeIsoOutDefault);
}

void TlsSettings::load(Application& app) {
    clientCert = app.configGetString(ck::SSLClientCert, ck::SSLClientCertDefault);
    caFile = app.configGetString(ck::SSLCAFile, ck::SSLCAFileDefault);
}

void HubNamingSettings::load(Application& app) {
    qualifyByName = app.configGetBool(ck::QualifyByName, ck::QualifyByNameDefault);
    qualifyByInterface = app.configGetBool(ck::QualifyByInterface, ck::QualifyByInterfaceDefault);
}
