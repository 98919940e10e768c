#include "core/payloads/PayloadRegistry.h"

#include <utility>

#include "core/payloads/AddressConnIdStringPayload.h"
#include "core/payloads/IgnoreDevicePayload.h"
#include "core/sys/Mutex.h"
#include "core/payloads/QualifiedAddressPayload.h"
#include "core/payloads/RenameServerPayload.h"
#include "core/payloads/SetDebugLevelPayload.h"
#include "core/payloads/SetDeviceNicknamePayload.h"
#include "core/payloads/StringPayload.h"
#include "core/payloads/ToggleAutoUsePayload.h"
#include "core/payloads/ToggleVantorelPayload.h"

namespace {

struct Entry {
    wxString name;
    PayloadFactory factory;
};

// Payload classes with a text form that live in the core.  A new one gets a
// line here (or registers itself with registerPayloadClass).
std::vector<Entry> builtInEntries() {
    return {
        {"AddressConnIdStringPayload", payloadFactoryOf<AddressConnIdStringPayload>()},
        {"ToggleAutoUsePayload", payloadFactoryOf<ToggleAutoUsePayload>()},
        {"IgnoreDevicePayload", payloadFactoryOf<IgnoreDevicePayload>()},
        {"SetDeviceNicknamePayload", payloadFactoryOf<SetDeviceNicknamePayload>()},
        {"QualifiedAddressPayload", payloadFactoryOf<QualifiedAddressPayload>()},
        {"StringPayload", payloadFactoryOf<StringPayload>()},
        {"RenameServerPayload", payloadFactoryOf<RenameServerPayload>()},
        {"SetDebugLevelPayload", payloadFactoryOf<SetDebugLevelPayload>()},
        {"ToggleVantorelPayload", payloadFactoryOf<ToggleVantorelPayload>()},
    };
}

struct Registry {
    Mutex mutex;
    std::vector<Entry> entries QV_GUARDED_BY(mutex) = builtInEntries();
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

std::unique_ptr<SerializablePayload> createPayloadByName(const wxString& name) {
    PayloadFactory factory;
    {
        Registry& r = registry();
        MutexLock lock(r.mutex);
        for (const Entry& e : r.entries) {
            if (e.name == name) {
                factory = e.factory;
                break;
            }
        }
    }
    return factory ? factory() : nullptr;
}

bool registerPayloadClass(const wxString& name, PayloadFactory factory) {
    if (name.empty() || !factory) return false;
    Registry& r = registry();
    MutexLock lock(r.mutex);
    for (const Entry& e : r.entries) {
        if (e.name == name) return false;
    }
    r.entries.push_back({name, std::move(factory)});
    return true;
}

std::vector<wxString> registeredPayloadNames() {
    Registry& r = registry();
    MutexLock lock(r.mutex);
    std::vector<wxString> names;
    names.reserve(r.entries.size());
    for (const Entry& e : r.entries) names.push_back(e.name);
    return names;
}
