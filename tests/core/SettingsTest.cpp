// The settings blocks read the keys the configuration files have always
// held (written out here, so a renamed key fails) and fall back to the
// long-standing defaults when a key is absent or there is no application.
#include <gtest/gtest.h>

#include "core/config/Settings.h"
#include "tests/support/FakeApplication.h"

namespace {

using qvtest::FakeApplication;

TEST(Settings, AnEmptyConfigurationGivesTheLongStandingDefaults) {
    FakeApplication app;
    TransportSettings transport;
    transport.load(app);
    EXPECT_EQ(transport.pingInterval, 3);
    EXPECT_EQ(transport.pingTimeout, 10);
    EXPECT_EQ(transport.compressionLimit, 384);
    EXPECT_FALSE(transport.optimizeIsoOut);

    TlsSettings tls;
    tls.load(app);
    EXPECT_TRUE(tls.clientCert.empty());
    EXPECT_TRUE(tls.caFile.empty());

    HubNamingSettings naming;
    naming.load(app);
    EXPECT_FALSE(naming.qualifyByName);
    EXPECT_FALSE(naming.qualifyByInterface);
}

TEST(Settings, WithoutAnApplicationTheDefaultsHold) {
    const TransportSettings transport = settingsOf<TransportSettings>(nullptr);
    EXPECT_EQ(transport.pingInterval, 3);
    EXPECT_EQ(transport.compressionLimit, 384);
    EXPECT_TRUE(settingsOf<TlsSettings>(nullptr).caFile.empty());
}

TEST(Settings, EachValueComesFromItsOwnKey) {
    FakeApplication app;
    const struct {
        const char* key;
        const char* value;
    } stored[] = {
        {"/Transport/PingInterval", "7"},        {"/Transport/PingTimeout", "31"},
        {"/Transport/CompressionLimit", "-1"},   {"/General/OptimizeIsoOut", "1"},
        {"/General/SSLClientCert", "hub:1 a.pem"}, {"/General/SSLCAFile", "/ca.pem"},
        {"/General/QualifyByName", "1"},         {"/General/QualifyByInterface", "1"},
    };
    for (const auto& s : stored) app.configWriteString(s.key, s.value);

    const TransportSettings transport = settingsOf<TransportSettings>(&app);
    EXPECT_EQ(transport.pingInterval, 7);
    EXPECT_EQ(transport.pingTimeout, 31);
    // Kept as read: the transport stores it in 32 bits, so -1 never compresses.
    EXPECT_EQ(transport.compressionLimit, -1);
    EXPECT_TRUE(transport.optimizeIsoOut);

    const TlsSettings tls = settingsOf<TlsSettings>(&app);
    EXPECT_EQ(tls.clientCert, "hub:1 a.pem");
    EXPECT_EQ(tls.caFile, "/ca.pem");

    HubNamingSettings naming;
    naming.load(app);
    EXPECT_TRUE(naming.qualifyByName);
    EXPECT_TRUE(naming.qualifyByInterface);
}

}  // namespace
