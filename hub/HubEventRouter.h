// Where the per-hub objects (connections, protocol handlers) bind their
// thread-event handlers.
//
// The toolkit keeps the handlers bound on an object in one list that it
// walks for every event, and it links every binding and every weak
// reference to the objects involved in lists of their own that it walks
// again at each binding and unbinding.  With a few dozen handlers per hub
// that made each event, each new hub and each closed hub cost in proportion
// to the number of hubs.  The router keeps the per-hub handlers in a table
// of its own and binds one forwarder on the thread-event target for each id
// they use: only those events reach the per-hub table, and binding or
// unbinding one handler costs the same at any number of hubs.
//
// Within the table the handlers run as they would on the target (the most
// recently bound first, each passing the event on by skipping it); an
// event no handler there consumed goes on to the target's other handlers.
// A handler bound with a key (bindKeyed; a connection binds its id) is for
// the events whose key is that key or -1 (every hub): an event with another
// key never reaches it, so an event for one hub does not walk every hub's
// handler.  An event's key is its integer, or what the binding's key reader
// takes from its payload (the connection id a device record carries); an
// event the reader finds no key in reaches no keyed handler.  An id is bound
// either keyed or not, and with one key reader, never both.  The
// forwarder is bound again at each per-hub binding, so it holds the place
// on the target that the most recent per-hub handler would have held (the
// target's own list is short: the forwarders and the few other handlers).
//
// Main thread only, like the binding it replaces.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include <wx/event.h>

#include "core/events/ThreadEventId.h"

class HubEventRouter : public wxEvtHandler {
public:
    // The handlers one owner bound through the router, unbound together by
    // clear() or the destructor.  The router lives as long as the process,
    // so the holder needs no weak reference to it.
    class Bindings {
    public:
        Bindings() = default;
        ~Bindings() { clear(); }
        Bindings(const Bindings&) = delete;
        Bindings& operator=(const Bindings&) = delete;
        void clear();
        bool empty() const { return bound_.empty(); }

    private:
        friend class HubEventRouter;
        HubEventRouter* router_ = nullptr;
        std::vector<std::pair<int, uint64_t>> bound_;  // id, sequence number
    };

    // The router of a thread-event target (made on first use).
    static HubEventRouter* of(wxEvtHandler* target);

    // Binds owner's handler for id, held by bindings (which unbind it when
    // the owner goes).
    template <class Owner>
    void bind(Bindings& bindings, ThreadEventId id, Owner* owner, void (Owner::*handler)(wxThreadEvent&)) {
        add(bindings, toInt(id), NoKey, [owner, handler](wxThreadEvent& event) { (owner->*handler)(event); },
            nullptr);
    }
    // The same for a handler that only takes the events whose integer is key
    // (0 or more) or -1.
    // The key of an event: 0 or more, -1 for every hub, NoEventKey for none.
    using KeyReader = int (*)(const wxThreadEvent& event);
    static constexpr int NoEventKey = -2;
    static int integerKey(const wxThreadEvent& event) { return event.GetInt(); }

    template <class Owner>
    void bindKeyed(Bindings& bindings, ThreadEventId id, int key, Owner* owner,
                   void (Owner::*handler)(wxThreadEvent&), KeyReader keyOf = &integerKey) {
        add(bindings, toInt(id), key < 0 ? 0 : key,
            [owner, handler](wxThreadEvent& event) { (owner->*handler)(event); }, keyOf);
    }

    // Handlers bound for id (for tests and checks).
    size_t handlerCount(ThreadEventId id) const;

private:
    static constexpr int NoKey = -1;
    using Call = std::function<void(wxThreadEvent&)>;
    struct Slot {
        int key;
        std::shared_ptr<const Call> call;  // kept alive by a running handler that unbinds itself
    };
    struct Table {
        bool keyed = false;
        KeyReader keyOf = nullptr;  // keyed tables only
        // Sequence numbers count down, so the most recent binding comes first.
        std::map<uint64_t, Slot> slots;
        std::set<std::pair<int, uint64_t>> byKey;  // keyed tables only
    };

    explicit HubEventRouter(wxEvtHandler* target_) : target(target_) {}
    void add(Bindings& bindings, int id, int key, Call call, KeyReader keyOf);
    void remove(int id, uint64_t sequence);
    void forward(int id);
    void onEvent(wxThreadEvent& event);

    wxEvtHandler* const target;
    std::unordered_map<int, Table> tables;
    uint64_t nextSequence = UINT64_MAX;
};
