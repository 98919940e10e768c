/*
 * Keeps one process-wide flag; the atomic exchange gives only the first caller true.
 */
#include "core/ExitChain.h"

#include <atomic>

namespace {
std::atomic<bool> gExiting{false};
}  // namespace

bool beginExitChain() { return !gExiting.exchange(true); }

bool exitChainActive() { return gExiting.load(); }
