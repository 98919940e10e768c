// The client core's driver pointer as the hub layer sees it: written on the
// main thread when the driver is made and when it is deleted, read afresh
// at every use by the hub's threads (null until the first use request).
#pragma once

#include <atomic>

class ClientDriver;

using ClientDriverSlot = std::atomic<ClientDriver*>;
