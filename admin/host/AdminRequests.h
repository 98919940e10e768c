// Which hubs this window has asked for their administration dialog.  A hub
// that sends a dialog nobody asked for is not listened to.  Main thread only.
#pragma once

#include <cstdint>

namespace qv::admin {

void noteServerAdminRequested(uint32_t connectionId);
// True once per request: the hub's dialog may be opened now.
bool takeServerAdminRequest(uint32_t connectionId);

}  // namespace qv::admin
