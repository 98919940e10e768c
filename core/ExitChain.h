// Whether the program is on its way out.  The exit request sets the mark
// once; the steps of the exit chain (stopping the driver, the connections,
// the application) act only while it is set, so the same event ids arriving
// any other way change nothing.
#pragma once

// Main thread: marks the start of the exit; false when it had begun already.
bool beginExitChain();
// Any thread.
bool exitChainActive();
