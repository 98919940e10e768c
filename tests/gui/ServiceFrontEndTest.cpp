// The service front end against a scripted service on a real unix socket:
// the exact request of every operation and how its answer is read, the
// start-up checks, forwarded window actions and the state poll.
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <poll.h>

#include <wx/app.h>
#include <wx/apptrait.h>
#include <wx/log.h>
#include <wx/msgdlg.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "tests/support/EventPump.h"
#include "control/IPCClient.h"
#include "core/payloads/HostPortPayload.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "tests/support/LogCapture.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/ReversePayload.h"
#include "gui/ServiceGUIApplication.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "tests/support/TestSupport.h"
#include "core/events/ThreadEvents.h"
#include "core/payloads/ToggleAutoUsePayload.h"
#include "gui/GUIController.h"
#include "core/text/Language.h"

namespace qvtest {
namespace {

// A service stand-in: answers each request on the socket from a table
// (request -> answer; a missing request gets "ERROR: unknown").  Requests
// are recorded in arrival order.
class ScriptedService {
public:
    // The socket is bound and listening before the thread starts, so a request sent right after
    // construction waits in the backlog and is not refused.
    explicit ScriptedService(const IPCPaths& paths) : paths_(paths) {
        mkdir(paths.socketDir.c_str(), 0700);
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a = {};
        a.sun_family = AF_UNIX;
        // The structure starts zeroed and one byte is held back, so the path stays terminated even
        // if it had to be cut.
        std::strncpy(a.sun_path, paths.socketPath.c_str(), sizeof a.sun_path - 1);
        // bind fails if the name already exists, so a leftover socket file is removed first.
        unlink(paths.socketPath.c_str());
        EXPECT_EQ(0, bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a));
        // Sets the mode to owner only, whatever the umask gave the file when bind created it.
        chmod(paths.socketPath.c_str(), 0600);
        EXPECT_EQ(0, listen(listener_, 16));
        thread_ = std::thread([this] { run(); });
    }
    // Destroying a joinable std::thread ends the program, so the thread must be joined first.
    ~ScriptedService() { stop(); }

    // A second call does nothing, so a test may stop the service by hand and leave the rest to the
    // destructor. An idle thread sees the flag within about 20 ms, when its poll times out. The
    // listener is closed only after the join, so run() never uses a closed descriptor.
    void stop() {
        if (!thread_.joinable()) return;
        running_ = false;
        thread_.join();
        close(listener_);
        unlink(paths_.socketPath.c_str());
    }

    // May be called while the thread is serving. A second answer for the same request replaces the
    // first.
    void answer(const std::string& request, const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        answers_[request] = text;
    }
    // Returns a copy, so the caller can walk through it without the lock while new requests
    // arrive.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requests_;
    }
    // Counts on the copy from requests(). Taking the lock here as well would deadlock, since
    // std::mutex cannot be locked twice by one thread.
    size_t countOf(const std::string& request) {
        size_t n = 0;
        for (const auto& r : requests())
            if (r == request) ++n;
        return n;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.clear();
    }

private:
    // Serves one connection at a time, with one request on each. Closing the connection marks the
    // end of the reply.
    void run() {
        while (running_) {
            pollfd p = {listener_, POLLIN, 0};
            // A time-out is the normal idle case; going round again is what lets the loop notice
            // running_.
            if (::poll(&p, 1, 20) <= 0) continue;
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // The request is read byte by byte up to the 0x04 byte or the end of the stream. The
            // end byte is not kept, so "SHOW" followed by it is recorded as "SHOW".
            std::string request;
            char ch;
            while (read(c, &ch, 1) == 1 && ch != '\x04') request += ch;
            std::string reply = "ERROR: unknown";
            {
                // Recording happens before the reply is sent, so a client that has its answer will
                // find its request in requests(). The lock is released before the write.
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
                // find() is used because operator[] would add an empty answer for an unknown
                // request, and an empty answer has a meaning of its own.
                auto it = answers_.find(request);
                if (it != answers_.end()) reply = it->second;
            }
            // For an empty answer nothing is written and the client sees only the close. The odd
            // cast keeps the compiler quiet about the unused result.
            if (!reply.empty()) (void)!write(c, reply.data(), reply.size());
            close(c);
        }
    }

    IPCPaths paths_;
    int listener_ = -1;
    // Written by the thread that calls stop() and read by run(), hence atomic.
    std::atomic<bool> running_{true};
    std::thread thread_;
    // Guards answers_ and requests_. The listener needs no lock: it is set before the thread
    // starts and closed after it has ended.
    std::mutex mutex_;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> requests_;
};

// One message box the front end asked for, as caught by the showBox hook.
struct Box {
    wxString text;
    long style;
};

class ServiceFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected box texts are English, so the language is fixed and not left to the
        // machine.
        setLanguageCode("EN-US");
        paths = IPCPaths::forPipePath(dir.file("qv"), dir.file("qv_ipc"));
        // The toolkit keeps its one application object; this one is only
        // used as an object.
        wxAppConsole* previous = wxAppConsole::GetInstance();
        app = std::make_unique<ServiceGUIApplication>(paths);
        wxAppConsole::SetInstance(previous);
        // The hook only notes the exit code, so the test keeps running and can check what the
        // front end left behind.
        app->endProcess = [this](int code) { exitCodes.push_back(code); };
        app->showBox = [this](const wxString& text, long style) { boxes.push_back({text, style}); };
        // Thread events posted from now on go to this handler, where record() collects them.
        setThreadEventTarget(&hub);
        hub.Bind(wxEVT_THREAD, &ServiceFrontEndTest::record, this);
    }
    void TearDown() override {
        wxAppConsole* previous = wxAppConsole::GetInstance();
        // The front end is destroyed while its event target is still in place; only then is the
        // handler unbound and the target cleared.
        app.reset();
        wxAppConsole::SetInstance(previous);
        hub.Unbind(wxEVT_THREAD, &ServiceFrontEndTest::record, this);
        setThreadEventTarget(nullptr);
        setIpcClientMode(false);
        // The recorded events are clones owned by the fixture, so they are freed here.
        for (wxEvent* e : events) delete e;
    }
    // An event is gone once it has been handled, so a clone is kept. Tests may use the pointers
    // until TearDown.
    void record(wxThreadEvent& event) { events.push_back(event.Clone()); }
    // Two queues are served: events posted to the fixture's handler and events pending on the
    // toolkit's application object.
    void pump() {
        hub.pump();
        wxTheApp->ProcessPendingEvents();
    }
    // Delivers what is queued, then copies out the payloads of type T recorded under this id.
    // Recorded events are kept, so later calls return the earlier payloads too: a count of 1
    // followed by 2 means one new event.
    template <class T>
    std::vector<T> payloads(ThreadEventId id) {
        hub.pump();
        std::vector<T> out;
        for (wxEvent* e : events) {
            if (e->GetId() != toInt(id)) continue;
            // Plain events under the same id give a null pointer here, and payloads of another
            // class fail the any_cast. Both are passed over.
            auto* pe = dynamic_cast<PayloadThreadEvent*>(e);
            if (pe && std::any_cast<T>(&pe->payload())) out.push_back(*std::any_cast<T>(&pe->payload()));
        }
        return out;
    }

    TempDir dir;
    IPCPaths paths;
    std::unique_ptr<ServiceGUIApplication> app;
    PumpedEventHandler hub;
    std::vector<wxEvent*> events;
    std::vector<Box> boxes;
    std::vector<int> exitCodes;
};

TEST_F(ServiceFrontEndTest, ConstructionMarksTheFrontEnd) { EXPECT_TRUE(app->startFlags().serviceFrontEnd); }

// Without a log file of its own the front end writes its log lines to
// standard error: the toolkit's default for a desktop program would show
// each one as an error box, once a second for a state that does not parse.
TEST_F(ServiceFrontEndTest, LogLinesGoToStandardErrorNotToBoxes) {
    // CreateLogTarget hands the new target to its caller, so the test has to delete it.
    std::unique_ptr<wxLog> target(app->GetTraits()->CreateLogTarget());
    EXPECT_NE(nullptr, dynamic_cast<wxLogStderr*>(target.get()));
}

TEST_F(ServiceFrontEndTest, ConfigurationWritesSendTheirRequests) {
    ScriptedService service(paths);
    // Only the first request has a scripted answer, an empty one. The others get "ERROR: unknown"
    // and still return true: the result of a write tells that the request got through, not what
    // the service said.
    service.answer("CONFIG_WRITE_STRING,/General/Name,a,b,c", "");
    EXPECT_TRUE(app->config().configWriteString("/General/Name", "a,b,c"));
    EXPECT_TRUE(app->config().configWriteBool("/General/AutoFind", true));
    EXPECT_TRUE(app->config().configWriteBool("/General/AutoFind", false));
    // The last argument travels as a final field, 1 for true and 0 for false.
    EXPECT_TRUE(app->config().configWriteInt("/General/Width", -42, true));
    EXPECT_TRUE(app->config().configWriteInt("/General/Width", 7, false));
    // Comparing the whole list also proves the order and that nothing else was sent. The string
    // value is the last field, so its commas need no escaping.
    EXPECT_EQ((std::vector<std::string>{"CONFIG_WRITE_STRING,/General/Name,a,b,c", "CONFIG_WRITE_BOOL,/General/AutoFind,1",
                                        "CONFIG_WRITE_BOOL,/General/AutoFind,0", "CONFIG_WRITE_INT,/General/Width,-42,1",
                                        "CONFIG_WRITE_INT,/General/Width,7,0"}),
              service.requests());
}

// One answer of the service and what each typed read must make of it. With "12abc" the value read
// is 12, but the result is false because the text is not a whole number.
struct ReadCase {
    std::string answer;
    long readLong;       // configReadLong's value out
    bool readLongWhole;  // configReadLong's result
    // The expected configGetBool result, which is true for "1", "TRUE" and "true" among the cases.
    bool getBool;
};

// The test library finds this by argument lookup and names a failing case by its answer, not by
// its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << "answer \"" << c.answer << "\""; }

class ConfigReadTest : public ServiceFrontEndTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ConfigReadTest, AnswersAreReadAsDocumented) {
    const ReadCase& c = GetParam();
    ScriptedService service(paths);
    // Every request below must match one of these texts exactly, or it would get "ERROR: unknown".
    // The table therefore fixes the request format too: the default is sent as the last field, and
    // true as 1.
    for (const char* r : {"CONFIG_READ_STRING,/K", "CONFIG_READ_STRING,/K,dflt", "CONFIG_READ_LONG,/K,5",
                          "CONFIG_READ_INT,/K,5", "CONFIG_READ_BOOL,/K,1", "GET_CONNECTION_IP_AS_STRING,65535",
                          "GET_SSL_PEER_INFO_STRING,3"})
        service.answer(r, c.answer);
    wxString s = "untouched";
    EXPECT_TRUE(app->config().configReadString("/K", &s));
    // An empty answer is still a successful read: it replaces "untouched" with an empty string.
    EXPECT_EQ(wxString::FromUTF8(c.answer.c_str()), s);
    s = "untouched";
    // The default goes to the service and is not applied here. With the empty answer the result is
    // empty, not "dflt".
    EXPECT_TRUE(app->config().configReadStringDefault("/K", &s, "dflt"));
    EXPECT_EQ(wxString::FromUTF8(c.answer.c_str()), s);
    EXPECT_EQ(wxString::FromUTF8(c.answer.c_str()), app->config().configGetString("/K", "dflt"));
    // 99 is neither an answer nor the default, so it would show if the value were not written. It
    // is written even when the result is false: "yes" gives false and 0.
    long v = 99;
    EXPECT_EQ(c.readLongWhole, app->config().configReadLong("/K", &v, 5));
    EXPECT_EQ(c.readLong, v);
    // The get forms return the same number without telling whether the text was whole, so "TRUE"
    // gives 0 and not the default 5.
    EXPECT_EQ(c.readLong, app->config().configGetLong("/K", 5));
    EXPECT_EQ(static_cast<int>(c.readLong), app->config().configGetInt("/K", 5));
    // The default is true, so a false result for "yes" or an empty answer shows that an unknown
    // text counts as false.
    EXPECT_EQ(c.getBool, app->config().configGetBool("/K", true));
    // The id must go out as 65535, not as a negative number.
    EXPECT_EQ(wxString::FromUTF8(c.answer.c_str()), app->getConnectionIpAsString(65535));
    EXPECT_EQ(wxString::FromUTF8(c.answer.c_str()), app->getSslPeerInfoString(3));
}

// Number and truth are judged apart: "TRUE" is true but no number, while "-17" is a whole number
// but not true. Among the numeric cases only "1" counts as true.
INSTANTIATE_TEST_SUITE_P(Answers, ConfigReadTest,
                         ::testing::Values(ReadCase{"", 0, false, false}, ReadCase{"1", 1, true, true},
                                           ReadCase{"TRUE", 0, false, true}, ReadCase{"true", 0, false, true},
                                           ReadCase{"0", 0, true, false}, ReadCase{"-17", -17, true, false},
                                           ReadCase{"12abc", 12, false, false},
                                           ReadCase{"yes", 0, false, false}));

TEST_F(ServiceFrontEndTest, FailedRequestsGiveNothingAndLeaveOutputsUntouched) {
    // No service at all: every request fails.
    EXPECT_FALSE(app->config().configWriteString("/K", "v"));
    EXPECT_FALSE(app->config().configWriteBool("/K", true));
    EXPECT_FALSE(app->config().configWriteInt("/K", 1, true));
    wxString s = "untouched";
    EXPECT_FALSE(app->config().configReadString("/K", &s));
    EXPECT_FALSE(app->config().configReadStringDefault("/K", &s, "d"));
    EXPECT_EQ("untouched", s);
    // Defaults are not used when the service cannot be reached: the get forms return an empty
    // string, 0 or false, not "d", 5 or true.
    EXPECT_EQ("", app->config().configGetString("/K", "d"));
    long v = 99;
    EXPECT_FALSE(app->config().configReadLong("/K", &v, 5));
    // Unlike an answer that does not parse, which writes 0, a failed request leaves the output as
    // it was.
    EXPECT_EQ(99, v);
    EXPECT_EQ(0, app->config().configGetLong("/K", 5));
    EXPECT_EQ(0, app->config().configGetInt("/K", 5));
    EXPECT_FALSE(app->config().configGetBool("/K", true));
    EXPECT_EQ("", app->getConnectionIpAsString(1));
    EXPECT_EQ("", app->getSslPeerInfoString(1));
}

TEST_F(ServiceFrontEndTest, NoServiceRunningGivesTheWarningAndNoWindow) {
    // Nothing listens on the socket path, so the start fails after one box and no controller is
    // made.
    EXPECT_FALSE(app->OnInit());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("The Quorvanta USB Share Client service is not currently running.\n\nPlease install/start the service first",
              boxes[0].text);
    EXPECT_EQ(0x104, boxes[0].style);
    EXPECT_EQ(nullptr, app->controller);
}

TEST_F(ServiceFrontEndTest, ADesktopInstanceIsAskedToShowItsWindow) {
    ScriptedService service(paths);
    service.answer("IS SERVICE", "FALSE");
    // The start fails here as well, but quietly: the front end gives way to the running desktop
    // instance.
    EXPECT_FALSE(app->OnInit());
    EXPECT_TRUE(boxes.empty());
    // The version is not asked for once the answer was "FALSE". SHOW itself gets "ERROR: unknown",
    // which brings up no box either.
    EXPECT_EQ((std::vector<std::string>{"IS SERVICE", "SHOW"}), service.requests());
}

// One answer to VERSION and the text of the box it must cause.
struct VersionCase {
    std::string answer;
    std::string box;  // empty: accepted
};

void PrintTo(const VersionCase& c, std::ostream* os) { *os << "version \"" << c.answer << "\""; }

class VersionCheckTest : public ServiceFrontEndTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(VersionCheckTest, OldOrUnknownVersionsAreRefused) {
    ScriptedService service(paths);
    service.answer("IS SERVICE", "TRUE");
    service.answer("VERSION", GetParam().answer);
    // The key is the exact request, with the default language as its last field. Answering EN-US
    // keeps the box texts in English.
    service.answer("CONFIG_READ_STRING,/General/Language,ZH-CN", "EN-US");
    // The script has no answer for the state request, so a running poll would bring in replies
    // this test is not about.
    app->pollEnabled = false;
    const bool started = app->OnInit();
    if (GetParam().box.empty()) {
        EXPECT_TRUE(started);
        // Reports the text of each unexpected box, which says more than a wrong count would.
        for (const Box& b : boxes) ADD_FAILURE() << b.text;
        ASSERT_NE(nullptr, app->controller);
        // Both settings are read once during a successful start, with false sent as 0 for the
        // default.
        EXPECT_EQ(1u, service.countOf("CONFIG_READ_BOOL,/General/QualifyByName,0"));
        EXPECT_EQ(1u, service.countOf("CONFIG_READ_BOOL,/General/QualifyByInterface,0"));
        // Leaving drops the controller and then asks for the end of the process with code 0. The
        // hook notes the code, so both effects can be checked.
        app->handleAppExitRequest();
        EXPECT_EQ(nullptr, app->controller);
        EXPECT_EQ(std::vector<int>{0}, exitCodes);
    } else {
        EXPECT_FALSE(started);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ(wxString::FromUTF8(GetParam().box.c_str()), boxes[0].text);
        EXPECT_EQ(0x204, boxes[0].style);
    }
}

// Version parts are compared as numbers: 3.10.0 is accepted although it sorts before 3.9.7 as
// text. 3.9.7 is the lowest accepted version and 3.9.6 is refused. Missing parts count as zero, so
// "3" is reported as 3.0.0. An answer that is no version is quoted in the box.
INSTANTIATE_TEST_SUITE_P(
    Versions, VersionCheckTest,
    ::testing::Values(
        VersionCase{"5.2.3", ""}, VersionCase{"3.10.0", ""}, VersionCase{"3.9.7", ""},
        VersionCase{"3.9.6", "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. "
                             "The service is running 3.9.6"},
        VersionCase{"3", "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI. "
                         "The service is running 3.0.0"},
        VersionCase{"ERROR: Unknown IPC request \"VERSION\"",
                    "You need to upgrade your client/service to at least version 3.9.7 to use the service GUI "
                    "(ERROR: Unknown IPC request \"VERSION\")"}));

TEST_F(ServiceFrontEndTest, WindowActionsAreForwardedAsTheirTextForm) {
    ScriptedService service(paths);
    // The handlers are not bound by construction, so without this call the events below would not
    // be forwarded.
    app->bindEventHandlers();
    // Processes one payload event and returns the request it should cause: "EVT," and the
    // payload's own text form for that id. The test thus checks the forwarding and its order, not
    // the text form itself.
    auto send = [&](ThreadEventId id, const auto& payload) {
        PayloadThreadEvent event(toInt(id), std::any(payload));
        app->ProcessEvent(event);
        return std::string(("EVT," + payload.serialize(toInt(id))).utf8_str().data());
    };
    std::vector<std::string> expected;
    expected.push_back(send(ThreadEventId::CustomCommand, StringPayload("hello")));
    expected.push_back(send(ThreadEventId::AddVantorelHub, StringPayload("x")));
    QualifiedAddressPayload q;
    q.address = 7;
    q.connectionId = 3;
    expected.push_back(send(ThreadEventId::UseDevice, q));
    expected.push_back(send(ThreadEventId::StopUsingDevice, q));
    expected.push_back(send(ThreadEventId::PerformStopUsingDevice, q));
    AddressConnIdStringPayload pw;
    pw.string = "secret";
    expected.push_back(send(ThreadEventId::SaveDevicePassword, pw));
    expected.push_back(send(ThreadEventId::UseDeviceWithPassword, pw));
    expected.push_back(send(ThreadEventId::IgnoreDevice, IgnoreDevicePayload()));
    expected.push_back(send(ThreadEventId::SetDeviceNickname, SetDeviceNicknamePayload()));
    expected.push_back(send(ThreadEventId::ToggleAutoUseDevice, ToggleAutoUsePayload()));
    expected.push_back(send(ThreadEventId::RenameServer, RenameServerPayload()));
    expected.push_back(send(ThreadEventId::AddManualHub, HostPortPayload("h.example", 4242)));
    expected.push_back(send(ThreadEventId::AddReverseClient, ReversePayload("S1", "c", 9)));
    // These actions carry no payload. Each is sent as a fixed command without the "EVT," prefix,
    // in the order listed after the loop.
    for (ThreadEventId id : {ThreadEventId::ToggleAutoFind, ThreadEventId::ToggleAutoUseAll,
                             ThreadEventId::ToggleReverseLookup, ThreadEventId::ToggleSSLReverseLookup}) {
        wxThreadEvent event(wxEVT_THREAD, toInt(id));
        app->ProcessEvent(event);
    }
    expected.insert(expected.end(), {"AUTOFIND", "AUTO USE ALL", "REVERSE", "SSLREVERSE"});
    // A payload of the wrong class is not forwarded.
    {
        LogCapture log;
        // A StringPayload under an id that needs a QualifiedAddressPayload. The exact comparison
        // below would show any request it caused.
        PayloadThreadEvent wrong(toInt(ThreadEventId::UseDevice), std::any(StringPayload("no")));
        app->ProcessEvent(wrong);
    }
    // No wait is needed because each request has been sent and recorded by the time ProcessEvent
    // returns.
    EXPECT_EQ(expected, service.requests());
}

TEST_F(ServiceFrontEndTest, ReverseClientListsComeBackAsTheirAcknowledgement) {
    ScriptedService service(paths);
    service.answer("LIST REVERSE,S1", "a:1,b:2");
    service.answer("LIST REVERSE,S2", "FAILED");
    app->bindEventHandlers();
    // Two serials are asked about one after the other, and each acknowledgement has to name the
    // one it belongs to.
    for (const char* serial : {"S1", "S2"}) {
        PayloadThreadEvent event(toInt(ThreadEventId::ListReverseClients), std::any(StringPayload(serial)));
        app->ProcessEvent(event);
    }
    const auto acks = payloads<ListReverseClientsAckPayload>(ThreadEventId::ListReverseClientsAck);
    ASSERT_EQ(2u, acks.size());
    EXPECT_EQ("S1", acks[0].serverSerial);
    EXPECT_EQ("a:1,b:2", acks[0].clients);
    EXPECT_EQ("S2", acks[1].serverSerial);
    // "FAILED" is passed on as the client text, so whoever receives the acknowledgement has to
    // look for it.
    EXPECT_EQ("FAILED", acks[1].clients);
}

// One hub with two devices, and an <other/> element that must give no record. The stick has the
// largest 32-bit address and a product name outside ASCII. The uuid and the bound address are
// encoded as text and are checked as bytes.
const char* kStateA =
    "<clientState>\n"
    "<server><connection connectionId=\"3\" serverName=\"hub one\" state=\"4\" port=\"7575\" secure=\"true\" "
    "serverMajor=\"6\" uuid=\"AAECAwQFBgcICQoLDA0ODw==\" connectedTime=\"2026-12-26T10:20:30\"/>\n"
    "<device connectionId=\"3\" address=\"4294967295\" product=\"Stick \xc3\xa9\" state=\"1\" idVendor=\"4660\"/>\n"
    "<device connectionId=\"3\" address=\"8\" product=\"Mouse\" state=\"1\" boundConnectionIp=\"fwAAAQ==\"/>\n"
    "<other/></server>\n"
    "</clientState>\n";

TEST_F(ServiceFrontEndTest, PolledStateBecomesRecordsAndOnlyChangesArePostedAgain) {
    // The document is handed in directly, so neither OnInit nor a scripted service is needed.
    app->processPolledState(wxString::FromUTF8(kStateA));
    auto hubs = payloads<ConnectionEvent>(ThreadEventId::ConnectionChanged);
    auto devices = payloads<DeviceEvent>(ThreadEventId::DeviceChanged);
    ASSERT_EQ(1u, hubs.size());
    EXPECT_EQ(3, hubs[0].connectionId);
    EXPECT_EQ("hub one", hubs[0].serverName);
    EXPECT_EQ(4, hubs[0].state);
    EXPECT_EQ(7575, hubs[0].port);
    EXPECT_TRUE(hubs[0].secure);
    EXPECT_EQ(6, hubs[0].serverMajor);
    EXPECT_EQ(15, hubs[0].uuid[15]);
    // Only the sign is checked, since the exact number could depend on the time zone.
    EXPECT_GT(hubs[0].connectedTime, 0);
    ASSERT_EQ(2u, devices.size());
    // This value does not fit a signed 32-bit number, so it shows that addresses are read as
    // unsigned.
    EXPECT_EQ(4294967295u, devices[0].address);
    EXPECT_EQ(wxString::FromUTF8("Stick \xc3\xa9"), devices[0].product);
    EXPECT_EQ(4660, devices[0].idVendor);
    EXPECT_EQ(127, devices[1].boundConnectionIp[0]);
    EXPECT_EQ(1, devices[1].boundConnectionIp[3]);

    // The same reply again: nothing new.
    app->processPolledState(wxString::FromUTF8(kStateA));
    // The counts cover everything recorded so far, so still 1 and 2 means that nothing was posted
    // this time.
    EXPECT_EQ(1u, payloads<ConnectionEvent>(ThreadEventId::ConnectionChanged).size());
    EXPECT_EQ(2u, payloads<DeviceEvent>(ThreadEventId::DeviceChanged).size());

    // The mouse goes, the hub changes its name.
    app->processPolledState(wxString::FromUTF8(
        "<clientState><server><connection connectionId=\"3\" serverName=\"hub 1\" state=\"4\"/>"
        "<device connectionId=\"3\" address=\"4294967295\" product=\"Stick \xc3\xa9\" state=\"1\" idVendor=\"4660\"/>"
        "</server></clientState>"));
    hubs = payloads<ConnectionEvent>(ThreadEventId::ConnectionChanged);
    devices = payloads<DeviceEvent>(ThreadEventId::DeviceChanged);
    // The renamed hub adds one record. The unchanged stick adds none, so the third device record
    // is the mouse, which is reported as gone with state 0.
    ASSERT_EQ(2u, hubs.size());
    EXPECT_EQ("hub 1", hubs[1].serverName);
    ASSERT_EQ(3u, devices.size());
    EXPECT_EQ(8u, devices[2].address);
    EXPECT_EQ(0, devices[2].state);

    // The hub goes with its last device.
    app->processPolledState("<clientState/>");
    hubs = payloads<ConnectionEvent>(ThreadEventId::ConnectionChanged);
    devices = payloads<DeviceEvent>(ThreadEventId::DeviceChanged);
    ASSERT_EQ(3u, hubs.size());
    // A hub that is missing from the document is posted once more with state 8. The other fields
    // come from the last document, so the name is "hub 1" and not the first one.
    EXPECT_EQ(8, hubs[2].state);
    EXPECT_EQ("hub 1", hubs[2].serverName);
    ASSERT_EQ(4u, devices.size());
    // The stick gets its own record with state 0, although the document dropped the whole server
    // element around it.
    EXPECT_EQ(4294967295u, devices[3].address);
    EXPECT_EQ(0, devices[3].state);
}

TEST_F(ServiceFrontEndTest, AStateDocumentThatDoesNotParseIsLoggedAndSkipped) {
    app->processPolledState(wxString::FromUTF8(kStateA));
    hub.pump();
    // Later checks compare with this count, because the first document has already posted its
    // records.
    const size_t before = events.size();
    // A plain word, an empty text, unclosed elements and a document without a root element. The
    // log line must quote the text that failed.
    for (const char* bad : {"FAILED", "", "<clientState><server>", "<?xml version=\"1.0\"?>"}) {
        LogCapture log;
        app->processPolledState(bad);
        EXPECT_TRUE(log.contains(std::string("Parsing polling xml failed (") + bad + ")")) << bad;
    }
    hub.pump();
    // A bad answer is not taken as an empty state: no hub or device is reported as gone.
    EXPECT_EQ(before, events.size());
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(exitCodes.empty());
    // The last good document stays the base: the same state posts nothing.
    app->processPolledState(wxString::FromUTF8(kStateA));
    hub.pump();
    EXPECT_EQ(before, events.size());
}

TEST_F(ServiceFrontEndTest, ThePollFollowsTheServiceAndEndsTheFrontEndWhenItGoes) {
    auto service = std::make_unique<ScriptedService>(paths);
    service->answer("IS SERVICE", "TRUE");
    service->answer("VERSION", "5.2.3");
    service->answer("GET CLIENT STATE", kStateA);
    service->answer("CONFIG_READ_STRING,/General/Language,ZH-CN", "EN-US");
    // The poll is left enabled here, so a successful start also begins to ask for the state.
    ASSERT_TRUE(app->OnInit());
    // The window's records arrive through the application object.
    ASSERT_TRUE(waitFor([&] {
        // Posted records reach the window only when events are delivered, so the wait has to pump
        // on each try.
        pump();
        // The controller is tested first because the front end drops it when the service goes. The
        // item looked up is the mouse, address 8 on connection 3.
        return app->controller &&
               static_cast<GUIController*>(app->controller)->findDeviceItem(8, 3).IsOk();
    }));
    // A second state request proves that the poll repeats and did not just run once at the start.
    ASSERT_TRUE(waitFor([&] { return service->countOf("GET CLIENT STATE") >= 2; }));
    // This removes the socket, so the next poll cannot connect.
    service->stop();
    ASSERT_TRUE(waitFor([&] {
        pump();
        // The hook only records the code, so its first entry is the sign that the front end asked
        // to end.
        return !exitCodes.empty();
    }, std::chrono::seconds(20)));
    ASSERT_EQ(1u, boxes.size());
    // Only the beginning is compared; the reason in the parentheses is left open.
    EXPECT_TRUE(boxes[0].text.StartsWith("Polling service failed (")) << boxes[0].text;
    EXPECT_EQ(0x204, boxes[0].style);
    EXPECT_EQ(nullptr, app->controller);
}

}  // namespace
}  // namespace qvtest
