// A main window on the test display with an in-memory configuration: thread
// events posted by the window are recorded, modal prompts and questions are
// answered by a script instead of being shown, and every toolkit assertion
// fails the test.
#pragma once

#include <any>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textdlg.h>

#include "tests/support/EventPump.h"
#include "tests/support/FakeApplication.h"
#include "gui/GUIController.h"
#include "core/text/Language.h"
#include "core/events/ThreadEvents.h"

namespace qvtest {

// Answers modal dialogs in order; with no answer left, a message box is
// confirmed (OK) and anything else cancelled.  Records what was asked.
class PromptScript : public wxModalDialogHook {
public:
    using Answer = std::function<int(wxDialog*)>;
    PromptScript() { Register(); }
    ~PromptScript() override { Unregister(); }

    void push(Answer answer) { answers_.push_back(std::move(answer)); }
    // A text prompt ended with OK and that text.
    void pushText(const wxString& text) {
        push([text](wxDialog* d) {
            if (auto* entry = dynamic_cast<wxTextEntryDialog*>(d)) entry->SetValue(text);
            return int(wxID_OK);
        });
    }
    void pushId(int id) {
        push([id](wxDialog*) { return id; });
    }

    // Texts of the message dialogs and titles of the other dialogs asked.
    std::vector<wxString> asked;
    std::vector<long> styles;
    std::vector<wxString> yesLabels, noLabels, cancelLabels;
    std::vector<wxString> initialTexts;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            asked.push_back(message->GetMessage());
            styles.push_back(message->GetMessageDialogStyle());
            yesLabels.push_back(message->GetYesLabel());
            noLabels.push_back(message->GetNoLabel());
            cancelLabels.push_back(message->GetCancelLabel());
        } else {
            asked.push_back(dialog->GetTitle());
            styles.push_back(0);
            if (auto* entry = dynamic_cast<wxTextEntryDialog*>(dialog)) initialTexts.push_back(entry->GetValue());
        }
        if (!answers_.empty()) {
            Answer answer = std::move(answers_.front());
            answers_.pop_front();
            return answer(dialog);
        }
        return dynamic_cast<wxMessageDialogBase*>(dialog) ? int(wxID_OK) : int(wxID_CANCEL);
    }
    void Exit(wxDialog*) override {}

private:
    std::deque<Answer> answers_;
};

struct PostedEvent {
    int id = 0;
    std::any payload;
};

class GuiFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The window under test; built on first use.
    GUIController& window(bool adminMode = false);
    void pump();

    template <class T>
    void post(ThreadEventId id, const T& payload) {
        window();
        postThreadEvent(id, payload);
        pump();
    }
    // Events of that id the window posted, oldest first.
    std::vector<PostedEvent> posted(ThreadEventId id) const;
    template <class T>
    std::vector<T> payloads(ThreadEventId id) const {
        std::vector<T> out;
        for (const auto& e : posted(id))
            if (const T* p = std::any_cast<T>(&e.payload)) out.push_back(*p);
        return out;
    }
    void clearPosted() { posted_.clear(); }

    FakeApplication app;
    PromptScript prompts;
    std::vector<wxString> asserts;

private:
    void record(wxThreadEvent& event);

    PumpedEventHandler hub_;
    wxAssertHandler_t previousAssertHandler_ = nullptr;
    std::unique_ptr<GUIController> window_;
    std::vector<PostedEvent> posted_;
};

}  // namespace qvtest
