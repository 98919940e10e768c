#include "hub/HubEventRouter.h"

#include <map>
#include <memory>

#include <wx/log.h>

#include "core/sys/Mutex.h"

HubEventRouter* HubEventRouter::of(wxEvtHandler* target) {
    if (!target) return nullptr;
    // One per target for the life of the process: a router is small, and
    // the targets (the application object, a test's stand-in) are few.
    static Mutex mutex;
    static std::map<wxEvtHandler*, std::unique_ptr<HubEventRouter>> routers;
    MutexLock lock(mutex);
    std::unique_ptr<HubEventRouter>& router = routers[target];
    if (!router) router.reset(new HubEventRouter(target));
    return router.get();
}

void HubEventRouter::Bindings::clear() {
    if (router_)
        for (auto b = bound_.rbegin(); b != bound_.rend(); ++b) router_->remove(b->first, b->second);
    bound_.clear();
}

void HubEventRouter::add(Bindings& bindings, int id, int key, Call call, KeyReader keyOf) {
    if (bindings.router_ && bindings.router_ != this) {
        wxLogWarning("Thread-event handlers of one owner bound through two routers; the earlier ones are unbound");
        bindings.clear();
    }
    bindings.router_ = this;
    Table& table = tables[id];
    const bool keyed = key != NoKey;
    if (table.slots.empty()) {
        table.keyed = keyed;
        table.keyOf = keyOf;
    }
    if (table.keyed != keyed || table.keyOf != keyOf) {
        wxLogWarning("Thread event %d bound both for one hub and for every hub; the handler is not bound", id);
        return;
    }
    const uint64_t sequence = nextSequence--;
    table.slots.emplace(sequence, Slot{key, std::make_shared<const Call>(std::move(call))});
    if (keyed) table.byKey.insert({key, sequence});
    bindings.bound_.push_back({id, sequence});
    forward(id);
}

void HubEventRouter::remove(int id, uint64_t sequence) {
    auto table = tables.find(id);
    if (table == tables.end()) return;
    auto slot = table->second.slots.find(sequence);
    if (slot == table->second.slots.end()) return;
    if (table->second.keyed) table->second.byKey.erase({slot->second.key, sequence});
    table->second.slots.erase(slot);
}

size_t HubEventRouter::handlerCount(ThreadEventId id) const {
    auto table = tables.find(toInt(id));
    return table == tables.end() ? 0 : table->second.slots.size();
}

void HubEventRouter::forward(int id) {
    target->Unbind(wxEVT_THREAD, &HubEventRouter::onEvent, this, id);
    target->Bind(wxEVT_THREAD, &HubEventRouter::onEvent, this, id);
}

void HubEventRouter::onEvent(wxThreadEvent& event) {
    auto found = tables.find(event.GetId());
    if (found == tables.end() || found->second.slots.empty()) {
        event.Skip();
        return;
    }
    // The handlers to run, picked first: a handler may bind or unbind others
    // (a connection's shutdown unbinds its protocol handler's), and one
    // unbound before its turn is not run.
    std::vector<uint64_t> due;
    const Table& table = found->second;
    const int eventKey = table.keyed ? table.keyOf(event) : -1;
    if (eventKey == NoEventKey) {
        event.Skip();
        return;
    }
    if (table.keyed && eventKey >= 0) {
        for (auto it = table.byKey.lower_bound({eventKey, 0}); it != table.byKey.end() && it->first == eventKey; ++it)
            due.push_back(it->second);
    } else {
        due.reserve(table.slots.size());
        for (const auto& slot : table.slots) due.push_back(slot.first);
    }
    const int id = event.GetId();
    for (uint64_t sequence : due) {
        auto current = tables.find(id);
        if (current == tables.end()) break;
        auto slot = current->second.slots.find(sequence);
        if (slot == current->second.slots.end()) continue;
        // As the toolkit calls a handler: it consumes the event unless it
        // skips it.  The handler may unbind itself: its call is held here.
        const std::shared_ptr<const Call> call = slot->second.call;
        event.Skip(false);
        (*call)(event);
        if (!event.GetSkipped()) return;
    }
    // Consumed by no per-hub handler: on to the target's other handlers.
    event.Skip();
}
