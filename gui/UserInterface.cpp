#include "gui/UserInterface.h"

#include <wx/filesys.h>
#include <wx/fs_mem.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/xrc/xmlres.h>

#include "core/text/EmbeddedResource.h"
#include "core/text/Language.h"

namespace {
constexpr const char* kLayoutName = "UserInterface.xrc";
// Must stay "memory:" followed by kLayoutName, the name under which the file is stored.
constexpr const char* kLayoutUrl = "memory:UserInterface.xrc";
constexpr const char* kIconName = "usb.png";
// The main frame's style as written in the layout, and as it is shown: a
// minimise button, no close button, and a task-bar entry.
constexpr const char* kWrittenFrameStyle = "wxCAPTION|wxCLOSE_BOX|wxRESIZE_BORDER|wxFRAME_NO_TASKBAR";
constexpr const char* kShownFrameStyle = "wxCAPTION|wxRESIZE_BORDER|wxMINIMIZE_BOX";

bool gHandlersAdded = false;
bool gMemoryFilesAdded = false;

void addHandlersOnce() {
    if (gHandlersAdded) return;
    gHandlersAdded = true;
    wxXmlResource::Get()->InitAllHandlers();
    wxInitAllImageHandlers();
    wxFileSystem::AddHandler(new wxMemoryFSHandler);
}

void replaceMemoryFile(const char* name, const void* data, size_t size) {
    // AddFile refuses a name that is already stored, so the old file has to go first.
    if (gMemoryFilesAdded) wxMemoryFSHandler::RemoveFile(name);
    wxMemoryFSHandler::AddFile(name, data, size);
}
}  // namespace

wxString translatedUserInterface() {
    wxString text = translateLanguageKeys(getEmbeddedResource(kLayoutName));
    // Matches the exact text; a layout that lists the styles in another order would keep its own
    // style without any error.
    text.Replace(kWrittenFrameStyle, kShownFrameStyle, true);
    return text;
}

bool loadUserInterface() {
    addHandlersOnce();
    wxXmlResource* resource = wxXmlResource::Get();
    if (gMemoryFilesAdded) resource->Unload(kLayoutUrl);
    const std::string utf8 = translatedUserInterface().ToStdString(wxConvUTF8);
    const std::string icon = embeddedResourceBytes(getEmbeddedResource(kIconName));
    // AddFile copies the bytes, so the local strings may end with this call.
    replaceMemoryFile(kLayoutName, utf8.data(), utf8.length());
    replaceMemoryFile(kIconName, icon.data(), icon.size());
    // Set before the load is tried, so that a call after a failed load still replaces the stored
    // files.
    gMemoryFilesAdded = true;
    if (!resource->Load(kLayoutUrl)) {
        wxLogError("The user interface layout could not be loaded");
        return false;
    }
    return true;
}

wxBitmap embeddedBitmap(const wxString& name) {
    addHandlersOnce();
    const std::string bytes = embeddedResourceBytes(getEmbeddedResource(name));
    if (bytes.empty()) return wxBitmap();
    // The stream reads from bytes without copying, so the string must live until the image is
    // decoded.
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image(in, wxBITMAP_TYPE_PNG);
    return image.IsOk() ? wxBitmap(image) : wxBitmap();
}

wxIcon embeddedIcon(const wxString& name) {
    wxIcon icon;
    const wxBitmap bitmap = embeddedBitmap(name);
    if (bitmap.IsOk()) icon.CopyFromBitmap(bitmap);
    return icon;
}
