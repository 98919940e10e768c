#include "control/IPCServer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include <wx/log.h>

#include "core/events/DeviceEvent.h"
#include "control/IPCRequestPayload.h"
#include "core/payloads/ListReverseClientsAckPayload.h"
#include "core/payloads/PayloadRegistry.h"
#include "core/payloads/ReversePayload.h"
#include "core/events/ThreadEvents.h"
#include "control/ControlCoreAccess.h"

namespace {
// How long a request waits for the event that releases its waiter.
constexpr std::chrono::milliseconds kWaiterLimit{3000};
}  // namespace

IPCServer::IPCServer(Application* application_, bool isService_, ControlCoreAccess* core_)
    : isService(isService_), application(application_), core(core_), bindings_(this, threadEventTarget()) {
    // The reverse-client payload lives here, not in the core; "EVT" finds
    // it through the registry like the others.
    registerPayloadClass("ReversePayload", payloadFactoryOf<ReversePayload>());
    // Filled before the bindings exist, so no request event can meet an empty command table.
    registerCommands();

    if (!threadEventTarget()) {
        wxLogError("IPC Server: no application object to receive requests");
        return;
    }
    bindings_.add(ThreadEventId::DeviceChanged, &IPCServer::signalListenFors);
    bindings_.add(ThreadEventId::IPCRequest, &IPCServer::dispatchIpcRequest);
    bindings_.add(ThreadEventId::ListReverseClientsAck, &IPCServer::deliverReverseClientList);
}

IPCServer::~IPCServer() = default;

void IPCServer::registerCommand(const wxString& word, CommandHandler handler) {
    // Words must be registered in upper case, because parse upper-cases the word that is looked
    // up. Registering a word twice keeps the later handler.
    commands_[word] = std::move(handler);
}

// Unbinds first so that no further command starts, then answers pending requests with empty text
// and cancels the waiters. The final wait gives up listenForMutex while it sleeps, because
// finishing requests need it to count themselves out.
void IPCServer::stop() {
    bindings_.clear();
    UniqueLock lock(listenForMutex);
    stopping = true;
    for (const auto& sync : pendingRequests) {
        MutexLock l(sync->mutex);
        if (!sync->done) {
            sync->answer.clear();
            sync->done = true;
            sync->condition.notify_all();
        }
    }
    for (const auto& waiter : listenFors) {
        MutexLock l(waiter->mutex);
        waiter->cancelled = true;
        waiter->condition.notify_all();
    }
    while (activeRequests != 0) requestsIdle.wait(lock.native());
}

// Blocks its caller, so it must not run on the thread that handles the events: that thread would
// wait for an answer only it can produce. Returns empty text once stopping is set.
wxString IPCServer::processRequest(const wxString& request) {
    auto sync = std::make_shared<SyncClass>();
    {
        MutexLock lock(listenForMutex);
        if (stopping) return wxString();
        // Counted and listed under the same lock as the stopping check, so stop either turns this
        // request away or sees it and waits for it.
        ++activeRequests;
        pendingRequests.insert(sync);
    }

    wxString answer;
    std::shared_ptr<ListenFor> waiter;
    {
        // Held from before the post, so the answer cannot come before the wait.
        UniqueLock l(sync->mutex);
        if (!postThreadEvent(ThreadEventId::IPCRequest, IPCRequestPayload(sync, request))) {
            sync->done = true;  // no application object: nobody will answer
        }
        while (!sync->done) sync->condition.wait(l.native());
        answer = sync->answer;
        waiter = sync->listenFor;
    }
    {
        MutexLock lock(listenForMutex);
        pendingRequests.erase(sync);
    }

    if (waiter) {
        // Fixed once before the loop, so a spurious wake-up does not start the three seconds anew.
        const auto deadline = std::chrono::steady_clock::now() + kWaiterLimit;
        {
            UniqueLock l(waiter->mutex);
            while (!waiter->done && !waiter->cancelled) {
                if (waiter->condition.wait_until(l.native(), deadline) == std::cv_status::timeout) break;
            }
            if (waiter->done) {
                // A device waiter only delays the command's answer; a serial waiter replaces it
                // with the list it received.
                if (waiter->returnsResult) answer = waiter->result;
            } else {
                answer = waiter->answer;
            }
        }
        removeListenFor(waiter);
    }

    {
        // Last use of the object's members. Notifying under the lock keeps stop from returning,
        // and the owner from destroying the object, before the notification is done.
        MutexLock lock(listenForMutex);
        if (--activeRequests == 0) requestsIdle.notify_all();
    }
    return answer;
}

void IPCServer::dispatchIpcRequest(wxThreadEvent& event) {
    const IPCRequestPayload* payload = takePayload<IPCRequestPayload>(event);
    if (!payload || !payload->sync) return;

    // Run before sync.mutex is taken: a command may register a waiter, which locks listenForMutex,
    // and the reverse order could deadlock with stop.
    const IPCCommandResult result = runCommand(IPCCommandArgs::parse(payload->request));

    SyncClass& sync = *payload->sync;
    bool orphaned = false;
    {
        MutexLock l(sync.mutex);
        if (sync.done) {
            orphaned = true;  // answered by stop already
        } else {
            sync.listenFor = result.listenFor;
            sync.answer = result.answer;
            sync.done = true;
            sync.condition.notify_all();
        }
    }
    // Nobody will wait for the waiter of a request that stop answered.
    if (orphaned && result.listenFor) removeListenFor(result.listenFor);
}

IPCCommandResult IPCServer::runCommand(const IPCCommandArgs& args) {
    const auto it = commands_.find(args.word);
    if (it == commands_.end()) {
        return wxString::Format("ERROR: Unknown IPC request \"%s\"", args.request);
    }
    return it->second(args);
}

std::shared_ptr<ListenFor> IPCServer::createListenFor(uint32_t address, uint16_t connectionId, int32_t kind) {
    auto waiter = std::make_shared<ListenFor>();
    waiter->address = address;
    waiter->connectionId = connectionId;
    waiter->kind = kind;
    waiter->returnsResult = false;
    return registerListenFor(std::move(waiter));
}

std::shared_ptr<ListenFor> IPCServer::createListenForSerial(const wxString& serverSerial) {
    auto waiter = std::make_shared<ListenFor>();
    waiter->serverSerial = serverSerial;
    waiter->returnsResult = true;
    return registerListenFor(std::move(waiter));
}

std::shared_ptr<ListenFor> IPCServer::registerListenFor(std::shared_ptr<ListenFor> waiter) {
    MutexLock lock(listenForMutex);
    // A command may still be running when stop has already gone through the list; its late waiter
    // starts out cancelled, so processRequest does not sleep on it.
    if (stopping) {
        MutexLock l(waiter->mutex);
        waiter->cancelled = true;
    }
    listenFors.push_back(waiter);
    return waiter;
}

void IPCServer::removeListenFor(const std::shared_ptr<ListenFor>& waiter) {
    MutexLock lock(listenForMutex);
    listenFors.erase(std::remove(listenFors.begin(), listenFors.end(), waiter), listenFors.end());
}

size_t IPCServer::waiterCount() {
    MutexLock lock(listenForMutex);
    return listenFors.size();
}

void IPCServer::releaseAddressWaiters(uint32_t address, uint16_t connectionId, bool inUse,
                                      bool inUseByThisClient) {
    MutexLock lock(listenForMutex);
    for (const auto& waiter : listenFors) {
        if (!waiter->serverSerial.empty() || waiter->returnsResult) continue;
        if (waiter->address != address || waiter->connectionId != connectionId) continue;
        // A record showing use by another client releases neither kind; a free device releases
        // only kind 1. The loop goes on after a match, so one record can release several requests
        // for the same device.
        const bool release = inUse ? (waiter->kind == 0 && inUseByThisClient) : (waiter->kind == 1);
        if (!release) continue;
        MutexLock l(waiter->mutex);
        waiter->done = true;
        waiter->condition.notify_all();
    }
}

void IPCServer::signalListenFors(wxThreadEvent& event) {
    event.Skip();
    const DeviceEvent* device = takePayload<DeviceEvent>(event);
    if (!device) return;
    releaseAddressWaiters(device->address, device->connectionId, device->isInUse(),
                          device->connectionUUID == device->boundConnectionUUID);
}

void IPCServer::deliverReverseClientList(wxThreadEvent& event) {
    event.Skip();
    const ListReverseClientsAckPayload* list = takePayload<ListReverseClientsAckPayload>(event);
    if (!list) return;
    releaseSerialWaiters(list->serverSerial, list->clients);
}

void IPCServer::releaseSerialWaiters(const wxString& serverSerial, const wxString& clients) {
    MutexLock lock(listenForMutex);
    for (const auto& waiter : listenFors) {
        if (!waiter->returnsResult || waiter->serverSerial != serverSerial) continue;
        MutexLock l(waiter->mutex);
        waiter->result = clients.Clone();
        waiter->done = true;
        waiter->condition.notify_all();
    }
}

bool IPCServer::parseDeviceAddress(const wxString& text, uint32_t* address, uint16_t* connectionId) {
    auto decimal = [](const wxString& digits, unsigned long long* value) {
        if (digits.empty()) return false;
        // strtoull would accept leading blanks and a sign, turning "-1" into a huge number, so
        // anything but digits is refused first.
        for (wxUniChar c : digits) {
            if (c < '0' || c > '9') return false;
        }
        errno = 0;
        const wxScopedCharBuffer utf8 = digits.utf8_str();
        char* end = nullptr;
        *value = std::strtoull(utf8.data(), &end, 10);
        return errno == 0 && end && *end == '\0';
    };

    unsigned long long value = 0;
    const size_t dot = text.rfind('.');
    if (dot == wxString::npos) {
        if (!decimal(text, &value)) return false;
        *address = static_cast<uint32_t>(value & 0xffffffffULL);
        *connectionId = static_cast<uint16_t>((value >> 32) & 0xffffULL);
        return true;
    }
    if (!decimal(text.substr(dot + 1), &value)) return false;
    if (!core) return false;
    const int id = core->getConnectionIdByHostname(text.substr(0, dot));
    if (id < 0) return false;
    *address = static_cast<uint32_t>(value & 0xffffffffULL);
    *connectionId = static_cast<uint16_t>(id);
    return true;
}
