// One wait on a descriptor that a wake-up descriptor can break, with a time
// limit that signals do not stretch.
#pragma once

enum class WaitResult { Ready, Woken, TimedOut, Failed };

// Waits until fd reports one of events (POLLHUP and POLLERR count as ready),
// wakeFd becomes readable (-1: none) or timeoutMs passes (-1: no limit).
// A signal does not restart the full time.  revents gets what fd reported;
// Failed leaves errno set (EBADF for a descriptor that is not open).
WaitResult waitFd(int fd, short events, int wakeFd, int timeoutMs, short* revents = nullptr);

// Sleeps up to timeoutMs; false when wakeFd became readable first.
bool pauseUnlessWoken(int wakeFd, int timeoutMs);
