// The desktop's key-password prompt: the asking thread gets what the main
// thread typed, and stop() lets a thread that nobody answers go with no
// password.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/events/EventBindings.h"
#include "core/payloads/GetPasswordPayload.h"
#include "core/events/ThreadEvents.h"
#include "hub/ThreadEventKeyPasswordPrompt.h"
#include "tests/core/EventTestSupport.h"
#include "tests/support/EventPump.h"

namespace {

class PromptRig : public qvtest::PumpedEventHandler {
public:
    PromptRig() { bindings_.add(ThreadEventId::GetPassword, &PromptRig::onGetPassword); }

    std::shared_ptr<PasswordQuestion> question;

private:
    void onGetPassword(wxThreadEvent& event) {
        if (const auto* p = takePayload<GetPasswordPayload>(event)) question = p->question;
    }
    qvtest::ScopedThreadEventTarget target_{this};
    EventBindings<PromptRig> bindings_{this, this};
};

TEST(KeyPasswordPrompt, AskerGetsTheAnswerOrNothingOnceStopped) {
    for (const bool answer : {true, false}) {
        PromptRig rig;
        ThreadEventKeyPasswordPrompt prompt;
        std::atomic<bool> returned{false};
        wxString got = "unset";
        std::thread asker([&] {
            got = prompt.askKeyPassword("Key password?");
            returned = true;
        });
        ASSERT_TRUE(rig.pumpUntil([&] { return rig.question != nullptr; }));
        if (answer) {
            const wxString typed = "secret";
            rig.question->answer(&typed);
        } else {
            prompt.stop();
        }
        ASSERT_TRUE(qvtest::waitFor([&] { return returned.load(); }));
        asker.join();
        EXPECT_EQ(got, answer ? "secret" : "");
        // A late answer after the asker has gone writes into the shared
        // question, which is still there.
        const wxString late = "late";
        rig.question->answer(&late);
    }
}

}  // namespace
