/*
 * Fills in whichever controls the loaded layout has, then runs the dialog's modal loop inside the
 * constructor. The statistics button sets a flag and ends that loop; the flag is read after
 * ShowModal returns and becomes a posted event. If the dialog cannot be loaded, the constructor
 * returns early with the flag still false.
 */
#include "gui/AboutController.h"

#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/stattext.h>

#include "core/Application.h"
#include "gui/DialogSupport.h"
#include "core/text/ProductInfo.h"
#include "core/events/ThreadEvents.h"

const char* const AboutController::WebsiteAddress = "https://www.quorvanta.com";

AboutController::AboutController(wxWindow* parent, Application* application) {
    if (!loadLayoutDialog(dialog, parent, "aboutDialog")) return;
    if (auto* statistics = findControl<wxButton>(dialog, "statisticsButton")) {
        statistics->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) {
            showStatistics = true;
            dialog.EndModal(0);
        });
        // A null application leaves the button visible, since there are no start flags to consult.
        if (application && application->startFlags().serviceFrontEnd) statistics->Hide();
    }
    if (auto* label = findControl<wxStaticText>(dialog, "applicationLabel"))
        label->SetLabel(wxString::Format("%s %s", kProductTitle, kProductVersion));
    if (auto* label = findControl<wxStaticText>(dialog, "descriptionLabel")) label->SetLabel(kProductTitle);
    if (auto* label = findControl<wxStaticText>(dialog, "detailLabel")) label->SetLabel(wxString());
    if (auto* link = findControl<wxHyperlinkCtrl>(dialog, "websiteLabel")) {
        link->SetLabel(WebsiteAddress);
        link->SetURL(WebsiteAddress);
    }
    dialog.Layout();
    dialog.SetSize(450, 450);
    dialog.Centre(wxBOTH);
    showStatistics = false;
    dialog.ShowModal();
    if (showStatistics) postThreadEvent(ThreadEventId::ShowStatistics);
}

AboutController::~AboutController() = default;
