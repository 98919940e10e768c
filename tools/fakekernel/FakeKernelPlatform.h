// The Platform of a fake kernel: paths below its root, and the kernel's
// answers (uname, attach and detach, programs, module loading) from the
// fake kernel.
#pragma once

#include <string>

#include "core/sys/Platform.h"

namespace fakekernel {
class FakeKernel;
}

class FakeKernelPlatform : public Platform {
public:
    FakeKernelPlatform(const std::string& root, const std::string& release, fakekernel::FakeKernel* kernel)
        : Platform(root), release_(release), kernel_(kernel) {}

    bool kernelIdentity(KernelIdentity* identity) override;
    bool writeFile(const std::string& systemPath, const std::string& data) override;
    int runProgram(const std::vector<std::string>& argv) override;
    int runShell(const std::string& line) override;
    int loadModule(const std::string& file) override;
    void writeSystemLog(int priority, const std::string& text) override;

    // The write of the real platform, for files the kernel does not watch.
    bool writePlainFile(const std::string& systemPath, const std::string& data) {
        return Platform::writeFile(systemPath, data);
    }

private:
    std::string release_;
    fakekernel::FakeKernel* kernel_;
};
