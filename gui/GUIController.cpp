#include "gui/GUIController.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/imaglist.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/xrc/xmlres.h>

#include "core/payloads/AppExitRequestPayload.h"
#include "core/Application.h"
#include "core/config/ConfigKeys.h"
#include "gui/DialogSupport.h"
#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"
#include "core/text/ProductInfo.h"
#include "core/events/ThreadEvents.h"
#include "gui/TreeTexts.h"
#include "gui/UserInterface.h"

namespace {
// Sizes below this are the toolkit's transient ones while a window is
// shown or iconised (4 x 26 on GTK), never a size the user chose; the
// frame is never made smaller than this.
constexpr int kMinFrameWidth = 150;
constexpr int kMinFrameHeight = 100;
}  // namespace

// Pairs each thread event with its handler. bindThreadEvents registers whatever is listed, so a
// new event needs only a line here and its handler.
const std::vector<GUIController::ThreadBinding>& GUIController::threadBindings() {
    static const std::vector<ThreadBinding> bindings = {
        {ThreadEventId::ConnectionChanged, &GUIController::onConnectionChanged},
        {ThreadEventId::DeviceChanged, &GUIController::onDeviceChanged},
        {ThreadEventId::ShowAbout, &GUIController::onShowAbout},
        {ThreadEventId::ShowMainWindow, &GUIController::onShowMainWindow},
        {ThreadEventId::SetSearchStatus, &GUIController::onSetSearchStatus},
        {ThreadEventId::HideMainWindow, &GUIController::onHideMainWindow},
        {ThreadEventId::DisplaySingleMessageBox, &GUIController::onSingleMessageBox},
        {ThreadEventId::DisplayCoalescableMessageBox, &GUIController::onCoalescableMessageBox},
        {ThreadEventId::RequestServerAdmin, &GUIController::onRequestServerAdmin},
        {ThreadEventId::StartServerAdmin, &GUIController::onStartServerAdmin},
        {ThreadEventId::RequestDevicePassword, &GUIController::onRequestDevicePassword},
        {ThreadEventId::ShowStatistics, &GUIController::onShowStatistics},
        {ThreadEventId::HotKeysChanged, &GUIController::onHotKeysChanged},
        {ThreadEventId::ShowManageIgnores, &GUIController::onShowManageIgnores},
    };
    return bindings;
}

GUIController::GUIController(const wxString& logTarget, Application* application, bool adminMode)
    : Controller(logTarget, application, adminMode), threadEvents_(this, threadEventTarget()) {
    loadUserInterface();
    // Has to come before the log window, images, geometry and bindings, which use frame_ and tree_
    // without a check.
    loadWindow();
    loadMenus();
    systemMessages_ = std::make_unique<CustomLogViewerController>(frame_, logTarget);
    bindThreadEvents();
    buildTreeImages();
    applyGeometry();
    root_ = tree_->AddRoot(getLanguageString("TREE_ROOT_LABEL"), TreeImage::Root, TreeImage::Root,
                           new RootTreeItemData);
    // The keyboard walks the tree from its root; nothing is selected yet.
    tree_->SetFocusedItem(root_);
    tree_->UnselectAll();
    // Bound after the set-up calls, so that events sent while they run, such as for the resize in
    // applyGeometry, do not reach these handlers.
    bindWindowEvents();
    bindMenuItems();
}

GUIController::~GUIController() {
    // After stop() there is nothing left to do here: the bindings are cleared, systemMessages_ is
    // empty and frame_ is null. Without a stop() the same parts are released now, the log window
    // before its parent frame.
    unbindThreadEvents();
    systemMessages_.reset();
    if (frame_) frame_->Destroy();
}

// The frame from the layout; should the layout ever fail to load, a plain
// frame with an empty tree keeps the program usable from the control
// channel.
void GUIController::loadWindow() {
    wxFrame* frame = wxXmlResource::Get()->LoadFrame(nullptr, "mainFrame");
    tree_ = frame ? XRCCTRL(*frame, "treeCtrl", wxTreeCtrl) : nullptr;
    if (!tree_) {
        wxLogError("The main window layout has no tree; showing a plain window");
        if (frame) frame->Destroy();
        frame = new wxFrame(nullptr, wxID_ANY, kProductTitle);
        tree_ = new wxTreeCtrl(frame, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                               wxTR_DEFAULT_STYLE | wxTR_MULTIPLE);
    }
    frame_ = frame;
    startMinimized_ = application && application->startFlags().startMinimized;
    wxTheApp->SetTopWindow(frame);
    wxTheApp->SetExitOnFrameDelete(true);
}

void GUIController::loadMenus() {
    const struct {
        const char* name;
        std::unique_ptr<wxMenu>* menu;
    } menus[] = {{"RootMenu", &rootMenu_}, {"ServerMenu", &serverMenu_}, {"DeviceMenu", &deviceMenu_}};
    for (const auto& m : menus) {
        wxMenu* menu = wxXmlResource::Get()->LoadMenu(m.name);
        // A menu the layout lacks becomes an empty one, so all three pointers are set from here on
        // and can be dereferenced, as the next line does.
        m.menu->reset(menu ? menu : new wxMenu);
        if (application) trimMenu(**m.menu, m.name, *application, removedItems_);
    }
}

void GUIController::buildTreeImages() {
    auto* images = new wxImageList(16, 16, true, 16);
    for (const char* name : TreeImage::kResources) {
        wxBitmap bitmap = embeddedBitmap(name);
        // A blank picture takes the place of one that fails to load. Leaving it out would shift
        // every later image down by one, and items would show the wrong icon.
        images->Add(bitmap.IsOk() ? bitmap : wxBitmap(16, 16));
    }
    // AssignImageList hands the list to the tree, which deletes it; SetImageList would leave it to
    // the caller.
    tree_->AssignImageList(images);
}

void GUIController::applyGeometry() {
    frame_->SetIcon(embeddedIcon("usb.png"));
    long width = configkeys::MainFrameWidthDefault, height = configkeys::MainFrameHeightDefault;
    long x = configkeys::MainFrameXDefault, y = configkeys::MainFrameYDefault;
    if (application) {
        application->config().configReadLong(configkeys::MainFrameWidth, &width, configkeys::MainFrameWidthDefault);
        application->config().configReadLong(configkeys::MainFrameHeight, &height, configkeys::MainFrameHeightDefault);
        application->config().configReadLong(configkeys::MainFrameX, &x, configkeys::MainFrameXDefault);
        application->config().configReadLong(configkeys::MainFrameY, &y, configkeys::MainFrameYDefault);
    }
    if (width < kMinFrameWidth || height < kMinFrameHeight) {
        width = configkeys::MainFrameWidthDefault;
        height = configkeys::MainFrameHeightDefault;
    }
    frame_->SetSize(int(width), int(height));
    frame_->SetTitle(kProductTitle);
    if (x < 1 || y < 1 || wxDisplay::GetFromPoint(wxPoint(int(x), int(y))) == wxNOT_FOUND)
        frame_->Centre(wxBOTH);
    else
        frame_->Move(int(x), int(y));
    placement_ = frame_->GetPosition();
    if (application && application->config().configGetBool(configkeys::AlwaysOnTop, configkeys::AlwaysOnTopDefault))
        frame_->SetWindowStyleFlag(frame_->GetWindowStyleFlag() | wxSTAY_ON_TOP);
}

void GUIController::bindWindowEvents() {
    frame_->Bind(wxEVT_SIZE, &GUIController::onSize, this, frame_->GetId());
    frame_->Bind(wxEVT_SHOW, &GUIController::onShow, this, frame_->GetId());
    frame_->Bind(wxEVT_CLOSE_WINDOW, &GUIController::onClose, this, frame_->GetId());
    frame_->Bind(wxEVT_CHAR_HOOK, &GUIController::onCharHook, this);
    frame_->Bind(wxEVT_ACTIVATE, &GUIController::onActivate, this);
    tree_->Bind(wxEVT_TREE_ITEM_RIGHT_CLICK, &GUIController::onItemRightClick, this);
    tree_->Bind(wxEVT_TREE_ITEM_COLLAPSED, &GUIController::onItemCollapsed, this);
    tree_->Bind(wxEVT_TREE_ITEM_ACTIVATED, &GUIController::onItemActivated, this);
    tree_->Bind(wxEVT_TREE_SEL_CHANGED, &GUIController::onSelectionChanged, this);
}

void GUIController::bindMenuItems() {
    static const char* const items[] = {
        "autoFindMenuItem",         "manualHubsMenuItem",      "installUninstallServiceMenuItem",
        "autoShareAllMenuItem",     "autoMinimizeMenuItem",    "alwaysOnTopMenuItem",
        "systemMessagesMenuItem",   "settingsMenuItem",        "aboutMenuItem",
        "exitMenuItem",             "autoShareServerMenuItem", "shareServerMenuItem",
        "reverseClientsMenuItem",   "serverPropertiesMenuItem", "shareMenuItem",
        "autoShareDeviceMenuItem",  "autoSharePortMenuItem",   "autoShareDevicePortMenuItem",
        "deviceNicknameMenuItem",   "ignoreDeviceMenuItem",    "deviceCustomEventHandlerMenuItem",
        "hotKeysMenuItem",          "devicePropertiesMenuItem",
    };
    // XRCID gives the same id that the layout loader gave the menu item, so names are enough to
    // bind. An entry whose item is in no menu simply never fires.
    for (const char* name : items) frame_->Bind(wxEVT_MENU, &GUIController::onMenuCommand, this, XRCID(name));
}

void GUIController::bindThreadEvents() {
    // Makes a second call harmless; otherwise each handler would be registered twice and run twice
    // per event.
    if (!threadEvents_.empty()) return;
    for (const auto& b : threadBindings()) threadEvents_.add(b.id, b.handler);
}

void GUIController::unbindThreadEvents() { threadEvents_.clear(); }

void GUIController::start() {
    if (!frame_) return;
    const bool minimized = startMinimized_ || (application && application->config().configGetBool(
                                                                  configkeys::AutoMinimize, configkeys::AutoMinimizeDefault));
    placing_ = Placing::UntilMapped;
    frame_->Show();
    tree_->SetFocus();
    if (minimized) frame_->Iconize(true);
}

void GUIController::stop() {
    unbindThreadEvents();
    if (!frame_) return;
    if (application) {
        const wxPoint position = frame_->GetPosition();
        application->config().configWriteInt(configkeys::MainFrameX, position.x, false);
        application->config().configWriteInt(configkeys::MainFrameY, position.y, false);
    }
    frame_->Unbind(wxEVT_SIZE, &GUIController::onSize, this, frame_->GetId());
    frame_->Unbind(wxEVT_SHOW, &GUIController::onShow, this, frame_->GetId());
    frame_->Unbind(wxEVT_CLOSE_WINDOW, &GUIController::onClose, this, frame_->GetId());
    // The System Messages window is the frame's child but not the frame's
    // to delete: it goes first.
    if (systemMessages_) systemMessages_->unbindEvents();
    systemMessages_.reset();
    releaseModalDialogs(*frame_);
    frame_->Destroy();
    frame_ = nullptr;
}

void GUIController::onSize(wxSizeEvent& event) {
    const wxSize size = event.GetSize();
    // A transient size leaves the tree no room for its scroll bars: laid
    // out in it, the tree would ask the toolkit for a negative size.  The
    // real size follows; nothing is laid out or saved until then.
    if (size.x < kMinFrameWidth || size.y < kMinFrameHeight) return;
    frame_->Layout();
    if (application) {
        application->config().configWriteInt(configkeys::MainFrameWidth, size.x, false);
        application->config().configWriteInt(configkeys::MainFrameHeight, size.y, false);
    }
    if (placing_ == Placing::UntilSized) restorePlacement();
    event.Skip();
}

// A window manager places a new window where it likes, whatever place the
// program gave it before it was shown (openbox puts it in the top-left
// corner).  So once the frame is mapped, and has its real size (the
// toolkit's transient size would be taken as a new size by a move), it is
// moved where the geometry put it: the manager takes that request after
// its own placement and grants it, as it grants any move of a mapped
// window.  The toolkit may still hold the place given before the mapping
// and would then send nothing for the same place, so the request goes out
// as a step aside and back.  Without a window manager the frame is where it
// was put, and the two moves leave it there.
void GUIController::onShow(wxShowEvent& event) {
    event.Skip();
    if (placing_ != Placing::UntilMapped || !event.IsShown()) return;
    placing_ = Placing::UntilSized;
    const wxSize size = frame_->GetSize();
    if (size.x >= kMinFrameWidth && size.y >= kMinFrameHeight) restorePlacement();
}

void GUIController::restorePlacement() {
    placing_ = Placing::Done;
    if (frame_->GetPosition() == placement_) frame_->Move(placement_ + wxPoint(1, 0));
    frame_->Move(placement_);
}

// The tree is the window's one control: it takes the keyboard whenever the
// window becomes active.
void GUIController::onActivate(wxActivateEvent& event) {
    if (event.GetActive()) tree_->SetFocus();
    event.Skip();
}

// A close request only hides the window; Exit in the root menu quits.
void GUIController::onClose(wxCloseEvent& event) {
    if (!event.CanVeto()) {
        event.Skip();
        return;
    }
    event.Veto();
    // The service front end has no channel of its own through which a
    // hidden window could be shown again: closing its window ends it, as
    // Exit does, and the service goes on.
    if (application && application->startFlags().serviceFrontEnd) {
        postThreadEvent(ThreadEventId::AppExitRequest, AppExitRequestPayload(false));
        return;
    }
    frame_->Hide();
    wxLogMessage("Main window hidden");
}

void GUIController::onShowMainWindow(wxThreadEvent&) {
    if (!frame_) return;
    frame_->Show();
    // Show alone would leave an iconised window iconised.
    if (frame_->IsIconized()) frame_->Iconize(false);
    frame_->Raise();
    frame_->SetFocus();
    tree_->SetFocus();
    wxLogMessage("Main window brought forward");
}

void GUIController::onHideMainWindow(wxThreadEvent&) {
    if (frame_) frame_->Hide();
}

void GUIController::onHotKeysChanged(wxThreadEvent&) {}

// Goes through the event queue, so the caller returns first and the box opens later from the event
// loop.
void GUIController::postMessage(const wxString& text, long style) {
    postThreadEvent(ThreadEventId::DisplaySingleMessageBox, MessageBoxEvent(text, style));
}

void GUIController::onSingleMessageBox(wxThreadEvent& event) {
    const auto* message = takePayload<MessageBoxEvent>(event);
    if (!message) return;
    // wxMessageBox runs its own event loop, so this handler can be entered again while a box is
    // open. With one box showing, a second message goes to messageList_ instead of opening a
    // second modal box on top.
    if (singleBoxOpen_) {
        messageList_.add(frame_, message->text, message->style);
        return;
    }
    singleBoxOpen_ = true;
    wxMessageBox(message->text, kProductTitle, message->style);
    singleBoxOpen_ = false;
}

void GUIController::onCoalescableMessageBox(wxThreadEvent& event) {
    // Goes to the list whether or not a single box is open; an event without a payload is ignored.
    if (const auto* message = takePayload<MessageBoxEvent>(event))
        messageList_.add(frame_, message->text, message->style);
}
