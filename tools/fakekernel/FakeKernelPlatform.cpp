/*
 * Passes file writes, program runs and module loads on to the fake kernel, and answers the
 * identity query with fixed values around the configured release, so no program or module of the
 * host is started.
 */
#include "tools/fakekernel/FakeKernelPlatform.h"

#include <cerrno>

#include "tools/fakekernel/FakeKernel.h"

bool FakeKernelPlatform::kernelIdentity(KernelIdentity* identity) {
    identity->sysname = "Linux";
    identity->release = release_;
    identity->version = "#1 SMP fake";
    identity->machine = "x86_64";
    return true;
}

bool FakeKernelPlatform::writeFile(const std::string& systemPath, const std::string& data) {
    return kernel_->writeSysFile(systemPath, data);
}

int FakeKernelPlatform::runProgram(const std::vector<std::string>& argv) { return kernel_->runProgram(argv); }

int FakeKernelPlatform::runShell(const std::string& line) {
    // Recorded under "/bin/sh", so a modprobe inside the line does not make the driver appear.
    return kernel_->runProgram({"/bin/sh", "-c", line});
}

int FakeKernelPlatform::loadModule(const std::string& file) { return kernel_->loadModule(file); }

// Log text joins the list of programs run, in call order; the priority is dropped.
void FakeKernelPlatform::writeSystemLog(int, const std::string& text) {
    kernel_->runProgram({"syslog", text});
}
