// The client core's device logic: per-hub device lists, use and stop with
// their hooks, every bind result, auto-use rules, saved passwords, custom
// events and hostile hub texts.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <utility>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/events/BindAckEvent.h"
#include "core/payloads/ClearAutoUsePayload.h"
#include "core/payloads/GetPasswordPayload.h"
#include "tests/core/DeviceUseTestRig.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "tests/support/LogCapture.h"
#include "core/events/LookupStateControlEvent.h"
#include "core/events/MessageBoxEvent.h"
#include "core/payloads/PortPowerControlPayload.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RequestDevicePasswordPayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleAutoUsePayload.h"
#include "core/events/UnbindAckEvent.h"

namespace {

using qvtest::DeviceUseRig;
using Id = ThreadEventId;

// Fixture that drives the device logic through its events. A test reports hub and device records
// or posts a request, then checks which events came out, what the configuration holds and what was
// logged. Results that depend on a hook or a delay are awaited with pumpUntil, the others are
// checked straight after the post.
class DeviceUse : public ::testing::Test {
protected:
    // The hub must be known before a device is reported, because a record for an unknown hub is
    // dropped. With the driver present, a use goes through without a load attempt, so tests about
    // loading switch it off themselves.
    void SetUp() override {
        r.host.driver = true;
        r.addHub(DeviceUseRig::hub(1));
    }
    // The default id 1 is the hub added in SetUp; tests with more hubs pass their own id.
    QualifiedAddressPayload at(uint32_t address, uint16_t id = 1) { return QualifiedAddressPayload(address, id); }
    // Hook commands redirect their output into these files without quoting the path, so the names
    // given here must hold nothing the shell would split or expand.
    std::string file(const std::string& name) { return r.dir.path() + "/" + name; }

    // Declared before the rig, so it is built first and destroyed last: lines logged while the rig
    // is set up or torn down still find the capture in place.
    qvtest::LogCapture log;
    DeviceUseRig r;
};

TEST_F(DeviceUse, RecordsEnterChangeAndLeaveTheHubsList) {
    r.report(DeviceUseRig::device(1, 114));
    r.report(DeviceUseRig::device(1, 115));
    r.report(DeviceUseRig::device(2, 116));  // no such hub: dropped
    EXPECT_EQ(r.devices->listServersAndDevices(),
              "Hub (hubhost:17625) \n   --> Device 115 (hubhost.115) \n   --> Device 114 (hubhost.114) \n");
    DeviceEvent renamed = DeviceUseRig::device(1, 114);
    renamed.nickname = "Renamed";
    r.report(renamed);
    EXPECT_NE(r.devices->listServersAndDevices().Find("Renamed (hubhost.114)"), wxNOT_FOUND);
    r.report(DeviceUseRig::device(1, 114, 0));
    r.report(DeviceUseRig::device(1, 114, 0));
    EXPECT_EQ(r.devices->listServersAndDevices(), "Hub (hubhost:17625) \n   --> Device 115 (hubhost.115) \n");

    r.post(Id::PendingBindDevice, at(115));
    ConnectionEvent closed = DeviceUseRig::hub(1);
    closed.state = 8;
    r.addHub(closed);
    EXPECT_EQ(r.devices->listServersAndDevices(), "");
    EXPECT_TRUE(r.devices->useOf(115, 1).empty());
    // A later record of the same id starts with an empty list.
    r.addHub(DeviceUseRig::hub(1));
    EXPECT_EQ(r.devices->listServersAndDevices(), "Hub (hubhost:17625) \n");
}

TEST_F(DeviceUse, UseRunsTheBeforeBindHookThenAsksTheHub) {
    r.report(DeviceUseRig::device(1, 114));
    r.app.set("/Events/onClientBeforeBind.0005.0007", "echo model > " + file("hook"));
    // This key also names the address and the hub serial, and must win over the vendor and product
    // key set above. The sum shows that the command goes through a shell: the file must hold "port
    // 42", not the expression.
    r.app.set("/Events/onClientBeforeBind.0005.0007.114.SER", "echo port $((6*7)) > " + file("hook"));
    r.post(Id::UseDevice, at(114));
    // The hook runs while events are still being handled, and PerformUseDevice is posted after it
    // ends. Once the event is seen, the hook's file is complete and can be read without another
    // wait.
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::PerformUseDevice) == 1; }));
    EXPECT_EQ(qvtest::readFile(file("hook")), "port 42\n");
    EXPECT_TRUE(log.anyContains("Executed /Events/onClientBeforeBind.0005.0007.114.SER \"echo port"));
    EXPECT_TRUE(log.anyContains("\" returned 0")) << log.all();
    EXPECT_EQ(r.last<QualifiedAddressPayload>(Id::PerformUseDevice).address, 114u);

    // An unknown device is still asked for, without a hook.
    r.post(Id::UseDevice, at(999));
    // No hook applies to address 999, so the second request is there straight after the post,
    // without pumping.
    EXPECT_EQ(r.count(Id::PerformUseDevice), 2u);
}

// A failed load is not remembered. Two uses make two load attempts and no request, and the third
// use, with a driver that now starts, gives exactly one. The two failed uses are not queued and
// sent later.
TEST_F(DeviceUse, UseWithoutADriverPostsNothingAndTriesAgainNextTime) {
    r.host.driver = false;
    r.host.driverStarts = false;
    r.post(Id::UseDevice, at(114));
    r.post(Id::UseDevice, at(114));
    EXPECT_EQ(r.count(Id::PerformUseDevice), 0u);
    EXPECT_EQ(r.host.loadAttempts, 2);
    r.host.driverStarts = true;
    r.post(Id::UseDevice, at(114));
    EXPECT_EQ(r.count(Id::PerformUseDevice), 1u);
}

TEST_F(DeviceUse, UseWithAPasswordTakesTheSameRoadAndSendsThePassword) {
    r.report(DeviceUseRig::device(1, 114));
    r.app.set("/Events/onClientBeforeBind.0005.0007", "echo model > " + file("hook"));
    r.host.driver = false;
    r.devices->useDeviceWithPassword(114, 1, "user\\secret");
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDeviceWithPassword) == 1; }));
    // The driver was absent, so this path also had to load it once before sending, as a plain use
    // does.
    EXPECT_EQ(r.host.loadAttempts, 1);
    EXPECT_EQ(qvtest::readFile(file("hook")), "model\n");
    const auto sent = r.last<AddressConnIdStringPayload>(Id::UseDeviceWithPassword);
    EXPECT_EQ(sent.address, 114u);
    EXPECT_EQ(sent.connectionId, 1u);
    EXPECT_EQ(sent.string, "user\\secret");
    // The password travels in its own event, which takes the place of PerformUseDevice. Posting
    // both would ask the hub twice for one device.
    EXPECT_EQ(r.count(Id::PerformUseDevice), 0u);
    EXPECT_FALSE(log.anyContains("secret"));

    // Without a driver nothing is sent.
    r.host.driver = false;
    r.host.driverStarts = false;
    r.devices->useDeviceWithPassword(114, 1, "again");
    EXPECT_EQ(r.count(Id::UseDeviceWithPassword), 1u);
}

TEST_F(DeviceUse, AHookThatNeverEndsDoesNotHoldUpTheUse) {
    // The limit of 300 ms is far below the hook's sleep of 3 s, so the use can go ahead in time
    // only because the limit ran out, not because the hook ended.
    r.devices->hooks().setTimeLimit(std::chrono::milliseconds(300));
    r.report(DeviceUseRig::device(1, 114));
    r.app.set("/Events/onClientBeforeBind.SER", "sleep 3");
    r.post(Id::UseDevice, at(114));
    // The main thread is free meanwhile: other events are handled.
    r.report(DeviceUseRig::device(1, 120));
    // Device 120 is listed while the hook still sleeps, which shows that waiting for a hook does
    // not block event handling.
    EXPECT_NE(r.devices->listServersAndDevices().Find("Device 120"), wxNOT_FOUND);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::PerformUseDevice) == 1; }));
    EXPECT_TRUE(log.anyContains("is still running after")) << log.all();
}

TEST_F(DeviceUse, StopOfOwnDeviceSwitchesItsRulesOffOthersNeedAdministratorMode) {
    r.report(DeviceUseRig::device(1, 114, 3));  // used by this client
    DeviceEvent theirs = DeviceUseRig::device(1, 115, 3);
    // A bound connection id that differs from this client's own marks the device as used by
    // somebody else, although its state is the same 3 as for 114.
    theirs.boundConnectionUUID.fill(1);
    r.report(theirs);
    r.app.set("/AutoShare/SER.7.5.114", "1");
    r.app.set("/AutoShare/All", "1");
    r.clear();
    r.app.set("/Events/onClientBeforeUnbind.SER", "echo $((1+1)) > " + file("unbind"));
    r.post(Id::StopUsingDevice, at(114));
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::PerformStopUsingDevice) == 1; }));
    EXPECT_EQ(qvtest::readFile(file("unbind")), "2\n");
    // Stopping has to switch off the rules that cover the device, the general one included, or the
    // next free record would take it straight back.
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5.114"), "0");
    EXPECT_EQ(r.app.get("/AutoShare/All"), "0");
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5"), "<absent>");  // missing rules are not written

    // Without the hook the following stops are decided at once, so the counts can be checked
    // without pumping.
    r.app.remove("/Events/onClientBeforeUnbind.SER");
    r.post(Id::StopUsingDevice, at(115));
    // The count stays at 1: a stop of another client's device is refused until administrator mode
    // is switched on below.
    EXPECT_EQ(r.count(Id::PerformStopUsingDevice), 1u);
    r.host.adminMode = true;
    r.post(Id::StopUsingDevice, at(115));
    EXPECT_EQ(r.count(Id::PerformStopUsingDevice), 2u);
}

TEST_F(DeviceUse, BindResultsWithoutRules) {
    r.report(DeviceUseRig::device(1, 114));
    const struct {
        BindAckStatus status;
        const char* box;  // "" none
        int passwordRequests;
    } cases[] = {{BindAckStatus::Error, "There was a error using this device.\n", 0},
                 {BindAckStatus::NotAuthorized, "You are not authorized to access this device.", 0},
                 {BindAckStatus::PasswordRequired, "", 1},
                 {BindAckStatus::UserPasswordRequired, "", 1}};
    for (const auto& c : cases) {
        r.clear();
        r.post(Id::BindAck, BindAckEvent(114, 1, c.status));
        EXPECT_EQ(r.count(Id::DisplayCoalescableMessageBox), std::string(c.box).empty() ? 0u : 1u);
        if (*c.box) {
            EXPECT_EQ(r.last<MessageBoxEvent>(Id::DisplayCoalescableMessageBox).text, wxString::FromUTF8(c.box));
            EXPECT_EQ(r.last<MessageBoxEvent>(Id::DisplayCoalescableMessageBox).style, 0x204);
        }
        EXPECT_EQ(r.count(Id::RequestDevicePassword), size_t(c.passwordRequests));
        if (c.passwordRequests) {
            EXPECT_EQ(r.last<RequestDevicePasswordPayload>(Id::RequestDevicePassword).userNameRequired,
                      c.status == BindAckStatus::UserPasswordRequired);
        }
    }
    // Address 0: the error text whatever the status.
    r.clear();
    r.post(Id::BindAck, BindAckEvent(0, 1, BindAckStatus::PasswordRequired));
    EXPECT_EQ(r.count(Id::DisplayCoalescableMessageBox), 1u);
    EXPECT_EQ(r.count(Id::RequestDevicePassword), 0u);
}

TEST_F(DeviceUse, BindResultsWithRulesRetryOrSwitchRulesOff) {
    r.report(DeviceUseRig::device(1, 114, 3));
    const wxString all = "/AutoShare/All", hub = "/AutoShare/SER", dp = "/AutoShare/SER.7.5.114",
                   dev = "/AutoShare/SER.7.5", port = "/AutoShare/SER.114";
    // NotAuthorized with the hub rule: device-level rules off, note logged.
    r.app.set(hub, "1");
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::NotAuthorized));
    EXPECT_EQ(r.app.get(hub), "1");
    EXPECT_EQ(r.app.get(dp), "0");
    EXPECT_EQ(r.app.get(dev), "0");
    EXPECT_EQ(r.app.get(port), "0");
    EXPECT_EQ(r.count(Id::DisplayCoalescableMessageBox), 0u);
    EXPECT_TRUE(log.anyContains("you are auto-using hub '127.0.0.1' but you are not authorized to use attached device "
                                "'Device 114'"))
        << log.all();
    // PasswordRequired without a saved password: all five off, the user asked.
    r.app.set(all, "1");
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::PasswordRequired));
    EXPECT_EQ(r.app.get(all), "0");
    EXPECT_EQ(r.app.get(hub), "0");
    EXPECT_EQ(r.count(Id::RequestDevicePassword), 1u);
    // Error with a rule on: no box, another use after the retry delay.
    r.app.set(dev, "1");
    r.app.set("/General/RetryAutoUseDelaySec", "1");
    r.clear();
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::Error));
    EXPECT_EQ(r.count(Id::DisplayCoalescableMessageBox), 0u);
    EXPECT_TRUE(log.anyContains("Retrying to use device at address 114, as the previous bind failed with an error"));
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDevice) == 1; }, std::chrono::seconds(10)));
}

TEST_F(DeviceUse, ASavedPasswordIsSentOnceAndARefusalAsksTheUser) {
    r.report(DeviceUseRig::device(1, 114));
    r.app.set("/AutoShare/SER.7.5.114", "1");
    // The user types the password and ticks saving; the hub accepts it.
    r.post(Id::SaveDevicePassword, AddressConnIdStringPayload(114, 1, "s3cret,with comma"));
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::Ok));
    const wxString store = r.app.get("/General/PresavedPasswords");
    EXPECT_TRUE(store.StartsWith("SER.114,qvp1:")) << store;
    EXPECT_EQ(store.Find("s3cret"), wxNOT_FOUND) << "the password is in the configuration in clear";

    r.clear();
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::PasswordRequired));
    ASSERT_EQ(r.count(Id::UseDeviceWithPassword), 1u);
    EXPECT_EQ(r.last<AddressConnIdStringPayload>(Id::UseDeviceWithPassword).string, "s3cret,with comma");
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5.114"), "1");  // rules unchanged
    // The hub refuses it: not sent again; the user is asked and auto-use stops.
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::PasswordRequired));
    EXPECT_EQ(r.count(Id::UseDeviceWithPassword), 1u);
    EXPECT_EQ(r.count(Id::RequestDevicePassword), 1u);
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5.114"), "0");
    for (const std::string& line : log.texts()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;

    // Forgetting: the device's entry goes.
    r.post(Id::SaveDevicePassword, AddressConnIdStringPayload(114, 1, ""));
    EXPECT_EQ(r.app.get("/General/PresavedPasswords"), "");
}

TEST_F(DeviceUse, StoredPasswordsInClearAreReadAndRewrittenProtected) {
    r.report(DeviceUseRig::device(1, 114));
    r.report(DeviceUseRig::device(1, 115));
    r.app.set("/General/PresavedPasswords", "ser.114,plain,other.1,x");
    EXPECT_EQ(r.devices->passwords().findPresavedPassword(114, 1), "plain");  // name case ignored
    EXPECT_EQ(r.app.get("/General/PresavedPasswords").Find("plain"), wxNOT_FOUND);  // protected at once
    r.post(Id::SaveDevicePassword, AddressConnIdStringPayload(115, 1, "new"));
    r.post(Id::BindAck, BindAckEvent(115, 1, BindAckStatus::Ok));
    const wxString store = r.app.get("/General/PresavedPasswords");
    EXPECT_TRUE(store.StartsWith("ser.114,qvp1:")) << store;
    EXPECT_EQ(store.Find("plain"), wxNOT_FOUND);
    EXPECT_EQ(r.devices->passwords().findPresavedPassword(115, 1), "new");
    EXPECT_EQ(r.devices->passwords().findPresavedPassword(114, 1), "plain");
    // Forgetting 114 takes what the look-up finds: "ser.114" is its entry too.
    r.post(Id::SaveDevicePassword, AddressConnIdStringPayload(114, 1, ""));
    EXPECT_EQ(r.devices->passwords().findPresavedPassword(114, 1), "");
    EXPECT_EQ(r.devices->passwords().findPresavedPassword(115, 1), "new");
    r.post(Id::SaveDevicePassword, AddressConnIdStringPayload(0, 0, ""));
    EXPECT_EQ(r.app.get("/General/PresavedPasswords"), "");
}

TEST_F(DeviceUse, EachRuleKindUsesExactlyTheDevicesItNames) {
    r.addHub(DeviceUseRig::hub(2, "OTHER"));
    const struct {
        const char* key;
        std::vector<uint32_t> used;  // addresses on hub 1; 900 stands for hub 2's device
    } cases[] = {{"/AutoShare/All", {114, 115, 900}},
                 {"/AutoShare/SER", {114, 115}},
                 {"/AutoShare/SER.7.5.114", {114}},
                 {"/AutoShare/SER.7.5", {114}},
                 {"/AutoShare/SER.115", {115}}};
    for (const auto& c : cases) {
        // Rules are cleared between rounds so that one rule at a time is in force; a leftover from
        // the round before would add devices to the result.
        r.app.removeGroup("/AutoShare");
        r.app.set(c.key, "1");
        r.clear();
        // Device 115 has product 8 instead of 7, so SER.7.5 must pass over it, while SER and
        // SER.115 still take it. Without this difference the product rule and the hub rule would
        // give the same result.
        DeviceEvent other = DeviceUseRig::device(1, 115);
        other.idProduct = 8;
        r.report(DeviceUseRig::device(1, 114));
        r.report(other);
        r.report(DeviceUseRig::device(2, 900, 1, "OTHER"));
        r.report(DeviceUseRig::device(1, 116, 3));  // in use: never taken
        std::vector<uint32_t> used;
        for (const auto& e : r.eventsWithId(Id::UseDevice))
            used.push_back(takePayload<QualifiedAddressPayload>(*e)->address);
        EXPECT_EQ(used, c.used) << c.key;
    }
}

TEST_F(DeviceUse, AutoUseWaitsItsDelayAndAKickedOffDeviceThreeSeconds) {
    r.app.set("/AutoShare/SER", "1");
    r.app.set("/General/AutoUseDelaySec", "1");
    r.report(DeviceUseRig::device(1, 114));
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDevice) == 1; }));

    r.app.set("/General/AutoUseDelaySec", "abc");  // at once
    r.report(DeviceUseRig::device(1, 114, 3));
    r.post(Id::UnbindAck, UnbindAckEvent(114, 1, 2));
    EXPECT_TRUE(log.anyContains("You were just kicked off 'Device 114'"));
    ASSERT_TRUE(r.devices->useOf(114, 1).kickedOff);
    r.clear();
    r.report(DeviceUseRig::device(1, 114));
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    EXPECT_FALSE(r.devices->useOf(114, 1).kickedOff);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDevice) == 1; }, std::chrono::seconds(10)));
}

TEST_F(DeviceUse, RecordsArrivingWhileAnAutomaticUseWaitsAddNoSecondRequest) {
    r.app.set("/AutoShare/SER", "1");
    r.app.set("/General/AutoUseDelaySec", "1");
    for (int i = 0; i < 3; ++i) r.report(DeviceUseRig::device(1, 114));
    // Three free records within the one-second delay leave one waiting request. Without this check
    // the hub would be asked three times for the same device.
    EXPECT_EQ(r.devices->delays().waitingCount(), 1u);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDevice) == 1; }));
    // The queue must be seen empty before the next record, since a leftover entry would also give
    // the count of 1 checked below.
    ASSERT_TRUE(r.pumpUntil([&] { return r.devices->delays().waitingCount() == 0; }));
    // Once that request is out, the next free record schedules a new one.
    r.report(DeviceUseRig::device(1, 114));
    EXPECT_EQ(r.devices->delays().waitingCount(), 1u);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDevice) == 2; }));
}

TEST_F(DeviceUse, ADeviceGivenBackRightAfterEachUseIsNotUsedAutomaticallyForEver) {
    // The local driver cannot attach it: it asks the hub to stop, without a
    // request from here, every time.  Each release comes at once.
    const auto now = std::chrono::steady_clock::now();
    r.devices->setClock([now] { return now; });
    r.app.set("/AutoShare/SER", "1");
    r.app.set("/General/RetryAutoUseDelaySec", "1");
    r.report(DeviceUseRig::device(1, 114));
    ASSERT_EQ(r.count(Id::UseDevice), 1u);
    for (size_t round = 1; round <= DeviceUseService::MaxQuickReleases; ++round) {
        r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::Ok));
        r.post(Id::UnbindAck, UnbindAckEvent(114, 1, 0));
        r.report(DeviceUseRig::device(1, 114));
        if (round < DeviceUseService::MaxQuickReleases) {
            ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::UseDevice) == round + 1; })) << round;
        }
    }
    r.report(DeviceUseRig::device(1, 114));
    r.pumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(r.count(Id::UseDevice), DeviceUseService::MaxQuickReleases);
    EXPECT_EQ(log.containing("it is no longer used automatically").size(), 1u) << log.all();
    const ::DeviceUse use = r.devices->useOf(114, 1);
    EXPECT_TRUE(use.autoUseGivenUp);
    EXPECT_EQ(use.quickReleases, DeviceUseService::MaxQuickReleases);
    // A stop asked for here is not held against the device.
    r.report(DeviceUseRig::device(1, 115, 3));
    r.post(Id::StopUsingDevice, at(115));
    r.post(Id::UnbindAck, UnbindAckEvent(115, 1, 0));
    r.app.set("/AutoShare/SER", "1");
    r.clear();
    r.report(DeviceUseRig::device(1, 115));
    EXPECT_EQ(r.count(Id::UseDevice), 1u);
}

TEST_F(DeviceUse, OnlyReleasesRightAfterTheirBindCountAgainstAutoUse) {
    // The clock of the logic is the test's: a use lasts as long as the test says.
    auto now = std::chrono::steady_clock::now();
    r.devices->setClock([&now] { return now; });
    r.app.set("/AutoShare/SER", "1");
    r.app.set("/General/RetryAutoUseDelaySec", "600");  // no timed use comes in between
    r.report(DeviceUseRig::device(1, 114));
    // One use of the device that lasts `seconds`, ended by nobody here (the
    // device reset itself, a phone switched its mode, the driver gave it back).
    auto useFor = [&](int seconds) {
        r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::Ok));
        now += std::chrono::seconds(seconds);
        r.post(Id::UnbindAck, UnbindAckEvent(114, 1, 0));
        r.report(DeviceUseRig::device(1, 114));
        now += std::chrono::seconds(1);
    };
    const std::string gaveUp = "it is no longer used automatically";
    // Long uses, as many as they come: never held against the device.
    for (int i = 0; i < 5; ++i) useFor(120);
    // Two quick releases, then a use of minutes: the count starts again.
    useFor(1);
    useFor(9);
    useFor(11);
    useFor(2);
    useFor(0);
    EXPECT_FALSE(log.anyContains(gaveUp)) << log.all();
    // The third quick release in a row gives the device up, said once.
    useFor(3);
    EXPECT_EQ(log.containing(gaveUp).size(), 1u) << log.all();
    EXPECT_TRUE(log.anyContains("Device 114 was given back 3 times in a row within 10 seconds of its use")) << log.all();
    r.clear();
    r.report(DeviceUseRig::device(1, 114));
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    EXPECT_EQ(log.containing(gaveUp).size(), 1u);
    // Until the hub connects again.
    ConnectionEvent closed = DeviceUseRig::hub(1);
    closed.state = 8;
    r.addHub(closed);
    r.addHub(DeviceUseRig::hub(1));
    r.report(DeviceUseRig::device(1, 114));
    EXPECT_EQ(r.count(Id::UseDevice), 1u);
}

TEST_F(DeviceUse, ANegativeRetryDelayStillPausesBeforeTheNextUse) {
    // A retry delay below 0 is the default pause, not none: an Error does
    // not come straight back as another use.
    r.app.set("/AutoShare/SER", "1");
    r.app.set("/General/RetryAutoUseDelaySec", "-3");
    r.report(DeviceUseRig::device(1, 114, 3));
    r.clear();
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::Error));
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    EXPECT_EQ(r.devices->delays().waitingCount(), 1u);
}

TEST_F(DeviceUse, ANegativeAutoUseDelayIsTakenAsNone) {
    // At once, and a device the hub took away still waits its pause first.
    r.app.set("/AutoShare/SER", "1");
    r.app.set("/General/AutoUseDelaySec", "-5");
    r.report(DeviceUseRig::device(1, 115));
    EXPECT_EQ(r.count(Id::UseDevice), 1u);
    r.report(DeviceUseRig::device(1, 115, 3));
    r.post(Id::UnbindAck, UnbindAckEvent(115, 1, UnbindAckEvent::KickedOff));
    r.clear();
    r.report(DeviceUseRig::device(1, 115));
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    EXPECT_EQ(r.devices->delays().waitingCount(), 1u);
}

TEST(DeviceUseTable, OneEntryPerDeviceThatLastsWhileItHoldsSomething) {
    DeviceUses uses;
    uses.update(114, 1, [](::DeviceUse& u) { u.bindDeferred = true; });
    uses.update(114, 2, [](::DeviceUse& u) { u.quickReleases = 2; });
    uses.update(115, 1, [](::DeviceUse& u) { u.delayedUseWaiting = true; });
    EXPECT_EQ(uses.size(), 3u);
    EXPECT_TRUE(uses.get(114, 1).bindDeferred);
    EXPECT_FALSE(uses.get(114, 2).bindDeferred);
    EXPECT_EQ(uses.get(114, 2).quickReleases, 2u);
    EXPECT_TRUE(uses.get(116, 1).empty());
    // An entry that holds nothing any more goes.
    EXPECT_TRUE(uses.update(114, 1, [](::DeviceUse& u) { return std::exchange(u.bindDeferred, false); }));
    EXPECT_EQ(uses.size(), 2u);
    // A closed connection: its devices start again, a timed use still on
    // its way stays known.
    uses.update(115, 1, [](::DeviceUse& u) {
        u.autoUseGivenUp = true;
        u.quickReleases = 3;
    });
    uses.dropConnection(1);
    EXPECT_EQ(uses.size(), 2u);
    const ::DeviceUse kept = uses.get(115, 1);
    EXPECT_TRUE(kept.delayedUseWaiting);
    EXPECT_FALSE(kept.autoUseGivenUp);
    EXPECT_EQ(kept.quickReleases, 0u);
    EXPECT_EQ(uses.get(114, 2).quickReleases, 2u);  // another connection's
}

TEST_F(DeviceUse, DeferredBindIsUsedWhenTheDeviceIsFreeAgain) {
    r.post(Id::PendingBindDevice, at(114));
    EXPECT_TRUE(r.devices->useOf(114, 1).bindDeferred);
    r.report(DeviceUseRig::device(1, 114, 3));
    EXPECT_FALSE(r.devices->useOf(114, 1).bindDeferred);
    EXPECT_EQ(r.count(Id::UseDevice), 0u);
    r.post(Id::PendingBindDevice, at(114));
    r.report(DeviceUseRig::device(1, 114));
    EXPECT_EQ(r.count(Id::UseDevice), 1u);
}

TEST_F(DeviceUse, TogglesFlipRulesAndUseFreeDevices) {
    r.report(DeviceUseRig::device(1, 114));
    // Only "1" counts as on here: "yes" is read as off, so the first toggle turns the rule on and
    // writes "1".
    r.app.set("/AutoShare/SER.7.5.114", "yes");
    r.post(Id::ToggleAutoUseDevicePortAtAddress, at(114));
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5.114"), "1");
    // Toggling writes "0" into the other two device-level rules, so that one of them at most is on
    // for the device.
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5"), "0");
    EXPECT_EQ(r.app.get("/AutoShare/SER.114"), "0");
    EXPECT_EQ(r.count(Id::UseDevice), 1u);
    r.post(Id::ToggleAutoUseDevicePortAtAddress, at(114));
    EXPECT_EQ(r.app.get("/AutoShare/SER.7.5.114"), "0");
    // Switching a rule off asks for nothing, so the count remains at 1.
    EXPECT_EQ(r.count(Id::UseDevice), 1u);

    r.post(Id::ToggleAutoUseHubByName, StringPayload("x"));  // wrong payload kind: ignored
    postThreadEventString(Id::ToggleAutoUseHubByName, "hUB");
    r.pump();
    // The hub is found by its name with case ignored, but the rule is stored under its serial:
    // "hUB" finds Hub and sets SER.
    EXPECT_EQ(r.app.get("/AutoShare/SER"), "1");
    EXPECT_EQ(r.count(Id::UseDevice), 2u);
    r.post(Id::ToggleAutoUseAll);
    EXPECT_EQ(r.app.get("/AutoShare/All"), "1");
    r.post(Id::ClearAutoUse, ClearAutoUsePayload("all"));
    // The word "all" clears nothing; the general rule is still on. The star in the next post
    // removes the rules altogether instead of setting them to "0".
    EXPECT_EQ(r.app.get("/AutoShare/All"), "1");
    r.post(Id::ClearAutoUse, ClearAutoUsePayload("*"));
    for (const wxString& key : r.app.keys()) EXPECT_FALSE(key.StartsWith("/AutoShare/")) << key;
    r.post(Id::IgnoreDevice, IgnoreDevicePayload(5, 7, 1, "S", true));
    EXPECT_EQ(r.count(Id::IgnoreDeviceOnHub), 1u);
}

TEST_F(DeviceUse, HostileHubTextsStayInsideTheirGroups) {
    const wxString names[] = {"../General/AdminMode", "a/b", "%41", wxString::FromUTF8("x\x01\ny"), ".."};
    uint16_t id = 10;
    for (const wxString& serial : names) {
        r.addHub(DeviceUseRig::hub(++id, serial));
        r.report(DeviceUseRig::device(id, 114, 1, serial));
        r.post(Id::ToggleAutoUsePortAtAddress, at(114, id));
        r.post(Id::SaveDevicePassword, AddressConnIdStringPayload(114, id, "pw"));
        r.post(Id::BindAck, BindAckEvent(114, id, BindAckStatus::Ok));
    }
    for (const wxString& key : r.app.keys()) {
        if (key.StartsWith("/AutoShare/")) {
            const wxString rest = key.Mid(11);
            EXPECT_FALSE(rest.Contains("/")) << key;
            EXPECT_FALSE(rest.Contains("..")) << key;
            EXPECT_FALSE(rest.Contains("\n")) << key;
        } else {
            EXPECT_EQ(key, "/General/PresavedPasswords");
        }
    }
    EXPECT_EQ(r.app.get("/General/AdminMode"), "<absent>");
    // Every saved entry is found again under its own hub, and only there.
    for (uint16_t i = 11; i <= id; ++i) EXPECT_EQ(r.devices->passwords().findPresavedPassword(114, i), "pw") << i;
}

TEST_F(DeviceUse, CustomEventsSetHooksPowerPortsOrGoToTheHub) {
    r.report(DeviceUseRig::device(1, 114));
    r.post(Id::CustomEvent, AddressConnIdStringPayload(
                                114, 1, "onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.$SERVER_SERIAL$=touch x"));
    // The placeholders are filled from the device record, with vendor and product padded to four
    // digits as hook keys need them: 5 and 7 become 0005 and 0007.
    EXPECT_EQ(r.app.get("/Events/onClientAfterBind.0005.0007.114.SER"), "touch x");
    r.post(Id::CustomEvent, AddressConnIdStringPayload(114, 1, "ONCLIENTAFTERBIND.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.SER=REMOVE"));
    r.post(Id::CustomEvent, AddressConnIdStringPayload(114, 1, "onClientAfterBind.$VENDOR_ID$.$PRODUCT_ID$.$ADDRESS$.$SERVER_SERIAL$=REMOVE"));
    EXPECT_EQ(r.app.get("/Events/onClientAfterBind.0005.0007.114.SER"), "<absent>");
    r.post(Id::CustomEvent, AddressConnIdStringPayload(114, 1, "hello $VENDOR_ID$ $ADDRESS$"));
    // Text that is neither a hook setting nor a port command goes on to the hub. $VENDOR_ID$ is
    // filled in here, while $ADDRESS$ is passed on as written.
    EXPECT_EQ(r.last<AddressConnIdStringPayload>(Id::DeviceCustomEvent).string, "hello 0005 $ADDRESS$");
    r.post(Id::CustomEvent, AddressConnIdStringPayload(114, 1, "PORT=OFF"));
    EXPECT_FALSE(r.last<PortPowerControlPayload>(Id::PortPowerControl).on);
    // Forgets the PORT=OFF request, so that the counts below belong to the power cycle alone.
    r.clear();
    r.post(Id::CustomEvent, AddressConnIdStringPayload(114, 1, "Power_Cycle_Port"));
    ASSERT_EQ(r.count(Id::PortPowerControl), 1u);
    // A cycle is two requests: off at once and on after a pause. The second has to be awaited with
    // pumpUntil.
    EXPECT_FALSE(r.last<PortPowerControlPayload>(Id::PortPowerControl).on);
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::PortPowerControl) == 2; }));
    EXPECT_TRUE(r.last<PortPowerControlPayload>(Id::PortPowerControl).on);

    // A setting that is not a hook, or that leaves the hook group, is refused.
    r.post(Id::SetEventHook, AddressConnIdStringPayload(114, 1, "/General/AdminMode=1"));
    r.post(Id::SetEventHook, AddressConnIdStringPayload(114, 1, "onClientAfterBind/../../General/AdminMode=1"));
    EXPECT_EQ(r.app.get("/General/AdminMode"), "<absent>");
}

TEST_F(DeviceUse, ASerialThatIsNotSafeForTheShellSetsNoHook) {
    r.addHub(DeviceUseRig::hub(2, "a;rm -rf x"));
    r.report(DeviceUseRig::device(2, 114, 1, "a;rm -rf x"));
    r.post(Id::CustomEvent, AddressConnIdStringPayload(114, 2, "onClientAfterBind.$SERVER_SERIAL$=touch y"));
    // The refusal comes before a SetEventHook event is posted, so the serial never gets as far as
    // a key under /Events.
    EXPECT_EQ(r.count(Id::SetEventHook), 0u);
    EXPECT_TRUE(log.anyContains("not safe in a hook")) << log.all();
    for (const wxString& key : r.app.keys()) EXPECT_FALSE(key.StartsWith("/Events/")) << key;
    EXPECT_TRUE(ClientCommands::isShellSafe("SIM-0001_a.b:c"));
    // A leading dash is refused although dashes inside a text are allowed, because a command would
    // read such a text as an option.
    EXPECT_FALSE(ClientCommands::isShellSafe("-rf"));
    EXPECT_FALSE(ClientCommands::isShellSafe("$(id)"));
}

TEST_F(DeviceUse, AfterBindAndUnbindHooksRunWithTheirDevice) {
    r.report(DeviceUseRig::device(1, 114, 3));
    r.app.set("/Events/onClientAfterBind.SER", "echo bound >> " + file("events"));
    r.app.set("/Events/onClientAfterUnbind.0005.0007", "echo unbound >> " + file("events"));
    r.post(Id::BindAck, BindAckEvent(114, 1, BindAckStatus::Ok));
    ASSERT_TRUE(r.pumpUntil([&] { return log.anyContains("Executed /Events/onClientAfterBind.SER"); }));
    r.post(Id::UnbindAck, UnbindAckEvent(114, 1, 0));
    ASSERT_TRUE(r.pumpUntil([&] { return qvtest::readFile(file("events")) == "bound\nunbound\n"; }));
    EXPECT_FALSE(log.anyContains("kicked off"));
}

TEST_F(DeviceUse, StopAllAndStopAllLocal) {
    r.report(DeviceUseRig::device(1, 114, 3));
    DeviceEvent theirs = DeviceUseRig::device(1, 115, 3);
    theirs.boundConnectionUUID.fill(1);
    r.report(theirs);
    // An empty text covers every hub, and a text with an address, with or without a port, has to
    // match the hub. A wrong port or one that is not a number matches nothing instead of falling
    // back to the address. Another client's device counts here as well, hence 2 stops.
    const struct {
        const char* text;
        size_t stops;
    } cases[] = {{"", 2}, {"127.0.0.1", 2}, {"127.0.0.1:17625", 2}, {"127.0.0.1:1", 0}, {"127.0.0.1:x", 0},
                 {"other", 0}};
    for (const auto& c : cases) {
        r.clear();
        r.post(Id::StopUsingAll, StringPayload(c.text));
        EXPECT_EQ(r.count(Id::PerformStopUsingDevice), c.stops) << c.text;
    }
    r.clear();
    r.post(Id::StopUsingAllLocal);
    // The local form leaves out 115, which is bound to another connection, so one stop for 114
    // remains.
    ASSERT_EQ(r.count(Id::PerformStopUsingDevice), 1u);
    EXPECT_EQ(r.last<QualifiedAddressPayload>(Id::PerformStopUsingDevice).address, 114u);
}

TEST_F(DeviceUse, RenameLookupsAndUserCommands) {
    DeviceEvent d = DeviceUseRig::device(1, 114);
    d.deviceSerial = "DS";
    r.report(d);
    r.post(Id::RenameDevice, AddressConnIdStringPayload(114, 1, "Nick"));
    EXPECT_EQ(r.last<SetDeviceNicknamePayload>(Id::SetDeviceNickname).deviceSerial, "DS");
    r.app.set("/General/QualifyNicknameBySerial", "0");
    r.post(Id::RenameDevice, AddressConnIdStringPayload(114, 1, "Nick"));
    EXPECT_EQ(r.last<SetDeviceNicknamePayload>(Id::SetDeviceNickname).deviceSerial, "");
    EXPECT_EQ(r.last<SetDeviceNicknamePayload>(Id::SetDeviceNickname).nickname, "Nick");

    r.app.startFlags().autoFind = false;
    r.post(Id::ToggleAutoFind);
    EXPECT_EQ(r.app.get("/General/AutoFind"), "1");
    ASSERT_EQ(r.count(Id::LookupStateControl), 2u);
    EXPECT_EQ(r.last<LookupStateControlEvent>(Id::LookupStateControl).command, LookupStateControlEvent::Start);
    r.post(Id::CustomCommand, StringPayload("user,TRACEMSGS=ON"));
    EXPECT_TRUE(r.app.traceMsgs.load());
    r.host.driver = false;
    r.post(Id::CustomCommand, StringPayload("DRIVER,"));
    EXPECT_EQ(r.host.loadAttempts, 0);
    r.post(Id::CustomCommand, StringPayload("driver,x"));
    EXPECT_EQ(r.host.loadAttempts, 1);
}

TEST_F(DeviceUse, DebugModeExtractsTheMarkedLogLines) {
    r.host.connections = 2;
    r.post(Id::ToggleDebugMode);
    EXPECT_EQ(r.last<MessageBoxEvent>(Id::DisplaySingleMessageBox).text,
              "Please connect to only *one* server before using Debug Mode");
    r.host.connections = 1;
    r.post(Id::ToggleDebugMode);
    ASSERT_TRUE(r.app.debugMode);
    // The log lines written below carry this same stamp, so that they match the start and end
    // marks of the current debug session.
    const wxString ts = r.commands->debugTimestamp();
    {
        // The inner block closes the stream, so the lines are on disk before debug mode is
        // switched off and the log is read.
        std::ofstream syslog(r.paths().systemLog.utf8_str().data());
        syslog << "before\nqvui debug on " << ts << ", 1\nusb 1\nusb 2\nqvui debug off " << ts << ", 0\nafter\n";
    }
    r.post(Id::ToggleDebugMode);
    EXPECT_FALSE(r.app.debugMode);
    // The first of the two boxes was the refusal with two connections. The second appears when the
    // extract is finished, which happens after the toggle returns, so the file is read only then.
    ASSERT_TRUE(r.pumpUntil([&] { return r.count(Id::DisplaySingleMessageBox) == 2; }));
    EXPECT_EQ(qvtest::readFile(r.paths().debugExtract.utf8_str().data()),
              "qvui debug on " + std::string(ts.utf8_str()) + ", 1\nusb 1\nusb 2\nqvui debug off " +
                  std::string(ts.utf8_str()) + ", 0\n");
    EXPECT_EQ(r.last<MessageBoxEvent>(Id::DisplaySingleMessageBox).style, 0x804);
}

}  // namespace

namespace {

// Checks the hand-over of a key password between a waiting thread and the event loop. A typed
// answer is appended to the text the question already held, and a cancelled one leaves that text
// alone.
TEST(KeyPasswordQuestion, AnswerIsAppendedAndCancelLeavesItAsItWas) {
    const wxString typed = "typed";
    // The null pointer stands for a cancelled question, the other for a typed answer. Each case
    // gets a rig of its own, so no event is carried over.
    for (const wxString* reply : {&typed, static_cast<const wxString*>(nullptr)}) {
        DeviceUseRig r;
        r.host.passwordAnswer = reply;
        // A thread that asks for a key password the way the TLS set-up does.
        auto q = std::make_shared<PasswordQuestion>("kept:");
        // The thread blocks in wait until the question is answered, and the answer comes from
        // events pumped on the main thread. Joining before pumping would therefore hang. The
        // shared pointer lets the event and both threads hold the question.
        std::thread asker([&] {
            postThreadEvent(ThreadEventId::GetPassword, GetPasswordPayload("Key password?", q));
            q->wait([] { return false; });
        });
        ASSERT_TRUE(r.pumpUntil([&] { return q->answered(); }));
        asker.join();
        EXPECT_EQ(q->text(), reply ? "kept:typed" : "kept:");
    }
}

}  // namespace
