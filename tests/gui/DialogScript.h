// Driving a modal dialog from inside its own modal loop: the steps given to
// whenShown run once the next dialog opens (the fixture's prompt script lets
// that dialog show), and they end it by clicking its buttons.  A dialog the
// steps leave open is closed with a failure, so a test never hangs.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/hyperlink.h>
#include <wx/xrc/xmlres.h>

#include "core/events/EventBindings.h"
#include "tests/gui/GuiFixture.h"

namespace qvtest {

inline void whenShown(PromptScript& prompts, std::function<void(wxDialog&)> steps) {
    prompts.push([steps](wxDialog* dialog) {
        wxTheApp->CallAfter([steps, dialog] {
            steps(*dialog);
            wxTheApp->CallAfter([dialog] {
                if (dialog->IsModal()) {
                    ADD_FAILURE() << "the dialog \"" << dialog->GetName() << "\" was left open";
                    dialog->EndModal(wxID_CANCEL);
                }
            });
        });
        return int(wxID_NONE);
    });
}

// Records the thread events of some ids ahead of every handler bound before
// it (the main window consumes several of the events the dialogs post);
// bound on the thread-event target from construction to destruction.
class EventRecorder {
public:
    explicit EventRecorder(std::initializer_list<ThreadEventId> ids) {
        for (ThreadEventId id : ids) bindings_.add(id, &EventRecorder::record);
    }
    size_t count(ThreadEventId id) const { return payloadsOf<std::any>(id).size(); }
    template <class T>
    std::vector<T> payloadsOf(ThreadEventId id) const {
        std::vector<T> out;
        for (const auto& [eventId, payload] : events_) {
            if (eventId != toInt(id)) continue;
            if constexpr (std::is_same_v<T, std::any>) {
                out.push_back(payload);
            } else if (const T* p = std::any_cast<T>(&payload)) {
                out.push_back(*p);
            }
        }
        return out;
    }

private:
    void record(wxThreadEvent& event) {
        event.Skip();
        const auto* pe = dynamic_cast<const PayloadThreadEvent*>(&event);
        events_.emplace_back(event.GetId(), pe ? pe->payload() : std::any());
    }
    std::vector<std::pair<int, std::any>> events_;
    EventBindings<EventRecorder> bindings_{this, threadEventTarget()};
};

// A main window on the test display, with the events the dialogs post and
// the window consumes recorded ahead of it.
class DialogFixture : public GuiFixture {
protected:
    void SetUp() override {
        GuiFixture::SetUp();
        window();
        events = std::make_unique<EventRecorder>(std::initializer_list<ThreadEventId>{
            ThreadEventId::DisplaySingleMessageBox, ThreadEventId::ShowStatistics, ThreadEventId::ShowManageIgnores});
    }
    void TearDown() override {
        events.reset();
        GuiFixture::TearDown();
    }
    std::unique_ptr<EventRecorder> events;
};

template <class T>
T* control(wxWindow& window, const char* name) {
    T* found = dynamic_cast<T*>(window.FindWindow(wxXmlResource::GetXRCID(name)));
    EXPECT_NE(found, nullptr) << "no control " << name;
    return found;
}

// A click as the user makes it: the button's own command event.
inline void click(wxWindow& window, const char* name) {
    auto* button = control<wxButton>(window, name);
    if (!button) return;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->ProcessWindowEvent(event);
}

inline void clickLink(wxWindow& window, const char* name) {
    auto* link = control<wxHyperlinkCtrl>(window, name);
    if (!link) return;
    wxHyperlinkEvent event(link, link->GetId(), link->GetURL());
    link->ProcessWindowEvent(event);
}

inline void toggle(wxWindow& window, const char* name, bool value) {
    auto* box = control<wxCheckBox>(window, name);
    if (!box) return;
    box->SetValue(value);
    wxCommandEvent event(wxEVT_CHECKBOX, box->GetId());
    event.SetEventObject(box);
    event.SetInt(value);
    box->ProcessWindowEvent(event);
}

inline void choose(wxWindow& window, const char* name, const wxString& text) {
    auto* choice = control<wxChoice>(window, name);
    if (!choice) return;
    ASSERT_TRUE(choice->SetStringSelection(text)) << text;
    wxCommandEvent event(wxEVT_CHOICE, choice->GetId());
    event.SetEventObject(choice);
    event.SetInt(choice->GetSelection());
    event.SetString(text);
    choice->ProcessWindowEvent(event);
}

inline wxArrayString choiceTexts(wxWindow& window, const char* name) {
    auto* choice = control<wxChoice>(window, name);
    return choice ? choice->GetStrings() : wxArrayString();
}

// A key press as the dialog's key hook sees it.
inline void pressKey(wxWindow& window, int keyCode) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = keyCode;
    event.SetEventObject(&window);
    window.ProcessWindowEvent(event);
}

}  // namespace qvtest
