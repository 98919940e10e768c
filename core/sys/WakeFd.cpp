#include "core/sys/WakeFd.h"

#include <sys/eventfd.h>

#include <cstdint>

WakeFd::WakeFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void WakeFd::wake() {
    if (!fd_) return;
    const uint64_t one = 1;
    // A full counter is woken already; nothing else can fail here.
    (void)!::write(fd_.get(), &one, sizeof one);
}

void WakeFd::clear() {
    if (!fd_) return;
    uint64_t drained = 0;
    (void)!::read(fd_.get(), &drained, sizeof drained);
}
