// The listener for hubs that call in over plain TCP (port 17627 by default,
// "/General/ReverseLookupPort"), switched on by "/General/ReverseLookup".
// SSLReverseLookupService is the same listener over TLS.
//
// The listener thread accepts one socket at a time and hands each on as a
// transport named by the peer's address.  A TLS peer's handshake runs on a
// worker thread of its own, so a slow or silent peer holds up neither the
// other hubs nor a stop: a stop (and a handshake that takes longer than
// HandshakeLimit) shuts the peer's socket down, which ends its handshake at
// once.  A failed accept is logged and the listener goes on.
#pragma once

#include <chrono>
#include <memory>

#include "core/sys/UniqueFd.h"
#include "core/sys/WakeFd.h"
#include "core/sys/WorkerGroup.h"
#include "hub/LookupService.h"

class ReverseLookupService : public LookupService {
public:
    explicit ReverseLookupService(Application* application);
    ~ReverseLookupService() override;

    void start() override;
    void stop() override;
    void refresh() override {}

    // TLS handshakes in progress at one time; a peer beyond it is refused.
    static constexpr size_t MaxPendingHandshakes = 16;
    // A handshake still running after this long is ended.
    static constexpr std::chrono::seconds HandshakeLimit{20};

    // The texts and keys that tell the two listeners apart.
    struct Texts {
        const char* name;
        const char* description;
        const char* enableKey;
        bool enableDefault;
        const char* portKey;
        long defaultPort;
        bool secure;
        const char* failedWait;
        const char* failedAccept;
        const char* peerNotPrintable;
        const char* noDelayRefused;
        const char* listening;
        const char* lookupFailed;
        const char* setupFailed;
        const char* stopped;
        const char* className;
    };

protected:
    ReverseLookupService(Application* application, const Texts& texts);

private:
    struct Handshake;

    void lookupThreadRoutine();
    // The listening socket; an empty one when none could be set up.
    UniqueFd setupTCPServer();
    void serveSockets(const UniqueFd& listeningSocket);
    void handleAccepted(UniqueFd fd, const wxString& host, int port);
    void handshakeThreadRoutine(Handshake& handshake);
    // Joins the finished handshakes; with `all`, ends and joins every one.
    void reapHandshakes(bool all);

    const Texts& texts;
    WakeFd wakeUp;                                       // a stop, or a handshake's end, wakes the listener's wait
    WorkerGroup<std::unique_ptr<Handshake>> handshakes;  // started by the listener thread
};
