#include "gui/ServerPropertiesController.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/textdlg.h>
#include <wx/utils.h>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/Application.h"
#include "core/events/ConnectionEvent.h"
#include "core/events/ConnectionStateValue.h"
#include "gui/DialogSupport.h"
#include "core/text/Language.h"
#include "core/events/MessageBoxEvent.h"
#include "core/text/ProductInfo.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/events/ServerConfigChangedEvent.h"

namespace {
constexpr int kStateConnected = ConnectionStateValue::Connected;
constexpr int kStateConnecting = ConnectionStateValue::Connecting;
constexpr int kStateClosed = ConnectionStateValue::Closed;

void bindLink(wxDialog& dialog, const char* name, void (ServerPropertiesController::*handler)(wxCommandEvent&),
              ServerPropertiesController* controller) {
    // The dialog handles the click itself; the link's address is never opened.
    if (auto* link = findControl<wxHyperlinkCtrl>(dialog, name)) link->Bind(wxEVT_HYPERLINK, handler, controller);
}
}  // namespace

ServerPropertiesController::ServerPropertiesController(Application* application, wxWindow* parent,
                                                       const ConnectionEvent& item)
    : application_(application) {
    if (!loadLayoutDialog(dialog, parent, "serverPropertiesDialog")) return;
    if (auto* close = findControl<wxButton>(dialog, "closeButton"))
        close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { dialog.EndModal(wxID_OK); });
    bindLink(dialog, "renameServerLink", &ServerPropertiesController::onRenameLink, this);
    bindLink(dialog, "latencyLink", &ServerPropertiesController::onLatencyLink, this);
    bindLink(dialog, "manageIgnoresLink", &ServerPropertiesController::onManageIgnoresLink, this);
    // The finder-service links are never shown; a click on one does nothing.
    for (const char* name : {"vantorelLabelLink", "vantorelLink", "vantorelStatusLink"})
        if (auto* link = findControl<wxHyperlinkCtrl>(dialog, name)) link->Bind(wxEVT_HYPERLINK, [](wxCommandEvent&) {});
    bindings_.add(ThreadEventId::ServerConfigChanged, &ServerPropertiesController::onServerConfigChanged);
    bindings_.add(ThreadEventId::ConnectionChanged, &ServerPropertiesController::onConnectionChanged);

    connectedForTimer = new wxTimer(&dialog, ConnectedForTimerId);
    dialog.Bind(wxEVT_TIMER, &ServerPropertiesController::onPropertiesTimer, this);
    connectedForTimer->Start(1000);

    isServiceFrontEnd = application && application->startFlags().serviceFrontEnd;
    connectionId = item.connectionId;
    showConnection(item);
    applyServerConfig(item.serverName);

    dialog.SetEscapeId(wxXmlResource::GetXRCID("closeButton"));
    dialog.Fit();
    dialog.CentreOnScreen(wxBOTH);
    dialog.ShowModal();
}

ServerPropertiesController::~ServerPropertiesController() {
    // Null when the layout could not be loaded. The timer is deleted here, before the dialog that
    // owns its events is destroyed as a member.
    if (connectedForTimer) {
        connectedForTimer->Stop();
        delete connectedForTimer;
    }
    bindings_.clear();
}

// A value field is at least as wide as its text, so the fitted dialog shows
// the whole of it.
void ServerPropertiesController::setText(const char* control, const wxString& text) {
    auto* field = findControl<wxTextCtrl>(dialog, control);
    if (!field) return;
    // ChangeValue() sends no text event, unlike SetValue().
    field->ChangeValue(text);
    // The two extra letters leave a margin. The minimum width only grows, so a shorter text later
    // does not shrink the field.
    const int width = field->GetTextExtent(text + "MM").x;
    if (width > field->GetMinSize().x) field->SetMinSize(wxSize(width, field->GetMinSize().y));
}

void ServerPropertiesController::showControl(const char* control, bool show) {
    // A control that the layout lacks is passed over.
    if (wxWindow* window = findLayoutChild(dialog, control)) window->Show(show);
}

wxString ServerPropertiesController::stateText(const ConnectionEvent& item) {
    const char* suffix = item.error ? " (error)" : "";
    if (item.state == kStateConnected) return wxString::Format("Connected%s", suffix);
    if (item.state == kStateConnecting) return wxString::Format("Connecting%s", suffix);
    // Any state other than Connected and Connecting ends up here.
    return wxString::Format("Logged in%s", suffix);
}

wxString ServerPropertiesController::addressText(const ConnectionEvent& item, const wxString& peerIp,
                                                 const wxString& tlsInfo) {
    const wxString tlsPart = item.secure ? " (" + tlsInfo + ")" : wxString();
    // When the two ids match, host and port are left out and only the TLS part may follow.
    if (item.vantorelAvailable && item.vantorelId == item.transportId) return "via Vantorel" + tlsPart;
    // An empty host, or one that does not start with a digit, counts as a name and gets the peer
    // address added. Host "hub1", port 5, peer "P" and TLS info "T" on a secure connection give
    // "hub1:5 (P:5) (T)".
    const bool byName = item.host.empty() || !wxIsdigit(item.host[0]);
    const wxString ipPart =
        byName ? wxString::Format(" (%s:%u)", peerIp, static_cast<unsigned>(item.port)) : wxString();
    return wxString::Format("%s:%u", item.host, static_cast<unsigned>(item.port)) + ipPart + tlsPart;
}

void ServerPropertiesController::showConnection(const ConnectionEvent& item) {
    setText("stateTextCtrl", stateText(item));
    // In other states both links keep the visibility they already have.
    if (item.state == kStateConnected || item.state == kStateConnecting) {
        showControl("renameServerLink", item.state == kStateConnected);
        showControl("latencyLink", item.state == kStateConnected);
    }
    // A connectedTime of 0 blanks the version, the duration and the serial field.
    const bool connected = item.connectedTime != 0;
    setText("versionTextCtrl", connected ? wxString::Format("%d.%d.%d", item.serverMajor, item.serverMinor,
                                                            item.serverRevision)
                                         : wxString());
    // Only this starting value is computed from the clock; onPropertiesTimer() counts on from the
    // text.
    setText("connectedForTextCtrl",
            connected ? wxString::Format("%ld sec", static_cast<long>(wxGetLocalTime() - item.connectedTime))
                      : wxString());
    setText("connectionIdTextCtrl", wxString::Format("%u", static_cast<unsigned>(item.connectionId)));
    const uint16_t id = item.connectionId;
    const bool byName = item.host.empty() || !wxIsdigit(item.host[0]);
    // Each lookup runs only if addressText() will use its result. In the service front end each
    // one is a request to the service, so a needless one would cost a round trip.
    setText("addressTextCtrl",
            addressText(item, byName && application_ ? application_->getConnectionIpAsString(id) : wxString(),
                        item.secure && application_ ? application_->getSslPeerInfoString(id) : wxString()));
    setText("serverNetworkInterfaceTextCtrl", item.interfaceName);
    setText("serialNumberTextCtrl", connected ? item.serverSerial : wxString());
    // Kept even when the field is blank, because onRenameLink() sends it to name the hub.
    serverSerial = item.serverSerial;

    if (auto* configure = findControl<wxButton>(dialog, "configureButton")) {
        // The button is either bound or hidden, depending on whether the record allows remote
        // administration.
        if (item.remoteAdmin)
            configure->Bind(wxEVT_BUTTON, &ServerPropertiesController::onConfigureButton, this);
        else
            configure->Hide();
    }
    // Must follow the state block above, which shows this link for a connected hub.
    if (isServiceFrontEnd) showControl("latencyLink", false);
    // Version 3.8 is below the limit; 3.9 and 4.0 are above it.
    const bool ignoresKnown = item.serverMajor > 3 || (item.serverMajor == 3 && item.serverMinor > 8);
    if (ignoresKnown) {
        showControl("ignoredDevicesLabel", true);
        showControl("manageIgnoresLink", true);
    } else {
        for (const char* name : {"ignoredDevicesLabel", "manageIgnoresLink"})
            if (wxWindow* window = findLayoutChild(dialog, name)) window->SetMaxSize(wxSize(0, 0));
    }
}

// Runs at opening and again at each reported name. setText() may have widened the name field, so
// the dialog is laid out and fitted anew each time.
void ServerPropertiesController::applyServerConfig(const wxString& name) {
    setText("nameTextCtrl", name);
    serverName = name;
    for (const char* hidden : {"vantorelTextCtrl", "vantorelLabelLink", "vantorelLink", "vantorelStatusLink"})
        showControl(hidden, false);
    if (wxWindow* close = findLayoutChild(dialog, "closeButton")) close->SetFocus();
    dialog.Layout();
    dialog.Refresh();
    dialog.Fit();
}

void ServerPropertiesController::onPropertiesTimer(wxTimerEvent& event) {
    if (event.GetId() != ConnectedForTimerId) return;
    auto* field = findControl<wxTextCtrl>(dialog, "connectedForTextCtrl");
    // An empty field means the record had no connection time, and it stays empty.
    if (!field || field->GetValue().empty()) return;
    // The field's text is the only store of the count: "59 sec" is read as 59 and written back as
    // "60 sec". The number must therefore stay at the front of the text.
    const unsigned long seconds = leadingUnsigned(field->GetValue());
    field->ChangeValue(wxString::Format("%lu sec", seconds + 1));
}

void ServerPropertiesController::onRenameLink(wxCommandEvent&) {
    wxTextEntryDialog prompt(&dialog, getLanguageString("RENAME_SERVER_MSG"), kProductTitle, serverName,
                             wxOK | wxCANCEL);
    prompt.ShowModal();
    const wxString name = prompt.GetValue();
    // Covers Cancel too, since the prompt then still returns its starting text, the current name.
    if (name == serverName) return;
    postThreadEvent(ThreadEventId::RenameServer, RenameServerPayload(serverSerial, name));
}

void ServerPropertiesController::onLatencyLink(wxCommandEvent&) {
    postThreadEvent(ThreadEventId::ShowStatistics);
    dialog.EndModal(wxID_OK);
}

void ServerPropertiesController::onManageIgnoresLink(wxCommandEvent&) {
    postThreadEvent(ThreadEventId::ShowManageIgnores,
                    AddressConnIdStringPayload(0, static_cast<uint16_t>(connectionId), wxString()));
    dialog.EndModal(wxID_OK);
}

void ServerPropertiesController::onConfigureButton(wxCommandEvent&) {
    // The service front end only shows a warning, and the dialog stays open.
    if (isServiceFrontEnd) {
        MessageBoxEvent("Currently unavailable when running the client as a service", kMessageBoxStyleWarning)
            .post(ThreadEventId::DisplaySingleMessageBox);
        return;
    }
    postThreadEventInt(ThreadEventId::RequestServerAdmin, connectionId);
    dialog.EndModal(wxID_OK);
}

void ServerPropertiesController::onConnectionChanged(wxThreadEvent& event) {
    event.Skip();
    const auto* record = takePayload<ConnectionEvent>(event);
    // EndModal() is valid only while the modal loop runs. The IsModal() test drops a Closed record
    // that arrives after a button has already ended the dialog.
    if (record && record->connectionId == connectionId && record->state == kStateClosed && dialog.IsModal())
        dialog.EndModal(wxID_OK);
}

void ServerPropertiesController::onServerConfigChanged(wxThreadEvent& event) {
    event.Skip();
    const auto* change = takePayload<ServerConfigChangedEvent>(event);
    if (change && change->connectionId == connectionId) applyServerConfig(change->serverName);
}
