#include "core/config/Settings.h"

namespace ck = configkeys;

void TransportSettings::load(Configuration& config) {
    pingInterval = config.configGetInt(ck::PingInterval, ck::PingIntervalDefault);
    pingTimeout = config.configGetInt(ck::PingTimeout, ck::PingTimeoutDefault);
    compressionLimit = config.configGetLong(ck::CompressionLimit, ck::CompressionLimitDefault);
    optimizeIsoOut = config.configGetBool(ck::OptimizeIsoOut, ck::OptimizeIsoOutDefault);
}

void TlsSettings::load(Configuration& config) {
    clientCert = config.configGetString(ck::SSLClientCert, ck::SSLClientCertDefault);
    caFile = config.configGetString(ck::SSLCAFile, ck::SSLCAFileDefault);
}

void HubNamingSettings::load(Configuration& config) {
    qualifyByName = config.configGetBool(ck::QualifyByName, ck::QualifyByNameDefault);
    qualifyByInterface = config.configGetBool(ck::QualifyByInterface, ck::QualifyByInterfaceDefault);
}
