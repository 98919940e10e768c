// Small helpers shared by the test programs.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace qvtest {

// A temporary folder removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Polls cond every few milliseconds until it is true or the bound passes.
// Returns the last value of cond.  Use generous bounds: this waits for an
// event, it does not measure time.
bool waitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds bound = std::chrono::seconds(10));

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

// Folder of the source tree and of the build tree (set by CTest).
std::string sourceDir();
std::string binaryDir();

}  // namespace qvtest
