/*
 * Per-test setup and teardown for GUI tests, with the thread-event hub standing between the window
 * and the test. SetUp routes thread events to the hub before any window exists, window() builds
 * and starts the controller on demand, and pump() delivers what has been posted. TearDown reverses
 * this, stopping the window while the hub still listens.
 */
#include "tests/gui/GuiFixture.h"

namespace qvtest {

namespace {
std::vector<wxString>* gAsserts = nullptr;

void recordAssert(const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    if (gAsserts) gAsserts->push_back(wxString::Format("%s:%d %s: %s %s", file, line, func, cond, msg));
}
}  // namespace

void GuiFixture::SetUp() {
    gAsserts = &asserts;
    previousAssertHandler_ = wxSetAssertHandler(&recordAssert);
    setLanguageCode("EN-US");
    setThreadEventTarget(&hub_);
    hub_.Bind(wxEVT_THREAD, &GuiFixture::record, this);
}

void GuiFixture::TearDown() {
    if (window_) {
        window_->stop();
        window_.reset();
    }
    pump();
    wxTheApp->ProcessIdle();
    hub_.Unbind(wxEVT_THREAD, &GuiFixture::record, this);
    setThreadEventTarget(nullptr);
    // Reported only after the last pump and idle pass, so assertions raised while the window
    // closes still count; the pointer is cleared afterwards because asserts dies with the fixture.
    for (const auto& a : asserts) ADD_FAILURE() << "toolkit assertion: " << a;
    gAsserts = nullptr;
    wxSetAssertHandler(previousAssertHandler_);
}

GUIController& GuiFixture::window(bool adminMode) {
    if (!window_) {
        window_ = std::make_unique<GUIController>(wxString(), &app, adminMode);
        window_->start();
        pump();
    }
    return *window_;
}

void GuiFixture::pump() {
    // Handlers may post further events, so delivery is repeated, with a fixed bound.
    for (int i = 0; i < 5; ++i) {
        hub_.pump();
        wxTheApp->ProcessPendingEvents();
    }
}

void GuiFixture::record(wxThreadEvent& event) {
    event.Skip();
    PostedEvent e;
    e.id = event.GetId();
    if (const auto* pe = dynamic_cast<const PayloadThreadEvent*>(&event)) e.payload = pe->payload();
    posted_.push_back(std::move(e));
}

std::vector<PostedEvent> GuiFixture::posted(ThreadEventId id) const {
    std::vector<PostedEvent> out;
    for (const auto& e : posted_)
        if (e.id == toInt(id)) out.push_back(e);
    return out;
}

}  // namespace qvtest
