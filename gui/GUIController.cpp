#include "GUIController.h"

#include <wx/log.h>

#include "AppExitRequestPayload.h"
#include "Application.h"
#include "ProductInfo.h"
#include "ThreadEvents.h"

namespace {
constexpr const char* kMainFrameX = "/General/MainFrameX";
constexpr const char* kMainFrameY = "/General/MainFrameY";
constexpr const char* kAutoMinimize = "/General/AutoMinimize";
}  // namespace

GUIController::GUIController(const wxString& logTarget, Application* application, bool adminMode)
    : Controller(logTarget, application, adminMode), hub_(threadEventTarget()) {
    auto* frame = new wxFrame(nullptr, wxID_ANY, kProductTitle, wxDefaultPosition, wxSize(480, 600));
    frame->SetName("mainFrame");
    if (application) {
        const int x = application->configGetInt(kMainFrameX, -1);
        const int y = application->configGetInt(kMainFrameY, -1);
        if (x >= 0 && y >= 0) frame->Move(x, y);
        application->guiCreated = true;
    }
    frame->Bind(wxEVT_CLOSE_WINDOW, &GUIController::handleCloseWindow, this);
    frame_ = frame;
    if (hub_) {
        hub_->Bind(wxEVT_THREAD, &GUIController::handleShowMainWindow, this,
                   toInt(ThreadEventId::ShowMainWindow));
        bound_ = true;
    }
}

GUIController::~GUIController() {
    unbindHandlers();
    if (frame_) {
        frame_->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::handleCloseWindow, this);
        frame_->Destroy();
    }
}

void GUIController::unbindHandlers() {
    if (!bound_) return;
    bound_ = false;
    if (hub_)
        hub_->Unbind(wxEVT_THREAD, &GUIController::handleShowMainWindow, this,
                     toInt(ThreadEventId::ShowMainWindow));
}

void GUIController::start() {
    if (!frame_) return;
    const bool minimized =
        application && (application->startMinimized || application->configGetBool(kAutoMinimize, false));
    frame_->Show();
    if (minimized) frame_->Iconize(true);
}

void GUIController::stop() {
    unbindHandlers();
    if (!frame_) return;
    if (application) {
        const wxPoint position = frame_->GetPosition();
        application->configWriteInt(kMainFrameX, position.x, false);
        application->configWriteInt(kMainFrameY, position.y, false);
    }
    frame_->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::handleCloseWindow, this);
    frame_->Destroy();
    frame_ = nullptr;
}

void GUIController::handleShowMainWindow(wxThreadEvent&) {
    if (!frame_) return;
    if (frame_->IsIconized()) frame_->Iconize(false);
    frame_->Show();
    frame_->Raise();
    wxLogMessage("Main window brought forward");
}

// Closing the window is the Exit item's request: ask first while devices
// are in use.  The window itself goes at shutdown.
void GUIController::handleCloseWindow(wxCloseEvent& event) {
    if (event.CanVeto()) {
        event.Veto();
        postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(true));
        return;
    }
    event.Skip();
}
