/*
 * Remembers asked-for connections by the low 16 bits of their id in one function-local set; taking
 * one erases it.
 */
#include "admin/host/AdminRequests.h"

#include <set>

namespace qv::admin {

namespace {
std::set<uint32_t>& pending() {
    static std::set<uint32_t> ids;
    return ids;
}
}  // namespace

void noteServerAdminRequested(uint32_t connectionId) { pending().insert(connectionId & 0xffffu); }

bool takeServerAdminRequest(uint32_t connectionId) { return pending().erase(connectionId & 0xffffu) > 0; }

}  // namespace qv::admin
