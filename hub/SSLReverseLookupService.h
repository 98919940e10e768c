// The listener for hubs that call in over TLS (port 17624 by default,
// "/General/SSLReverseLookupPort"), switched on by
// "/General/SSLReverseLookup".  This client is the TLS client of the session
// even though the hub opened the TCP connection.
#pragma once

#include "hub/ReverseLookupService.h"

class SSLReverseLookupService : public ReverseLookupService {
public:
    explicit SSLReverseLookupService(Application* application);
};
