// The state of a hub connection, as the connection keeps it and as every hub
// record (ConnectionEvent::state) reports it.
//
//   Created    -2  constructed, nothing started; never reported
//   Connecting  4  the connect thread is connecting the transport
//   Connected   1  transport up, threads running, client hello queued
//   HelloReceived  bit 2, added once the hub's hello was handled (accepted
//                  or refused): a connected connection then reports 3
//   Closed      8  every thread has ended; the last record of a connection
#pragma once

#include <cstdint>

namespace ConnectionStateValue {
constexpr int32_t Created = -2;
constexpr int32_t Connecting = 4;
constexpr int32_t Connected = 1;
constexpr int32_t HelloReceived = 2;
constexpr int32_t Closed = 8;
}  // namespace ConnectionStateValue
