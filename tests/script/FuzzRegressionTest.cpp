// Inputs the fuzzer once broke the engine with (tests/script/fuzz-regressions)
// run as the fuzz target runs them: each must simply end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "admin/standins/ChunkRunner.h"

namespace {

TEST(FuzzRegressions, EveryInputEnds) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::filesystem::path dir = std::filesystem::path(src ? src : ".") / "tests/script/fuzz-regressions";
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        qv::script::runAsDialogWould(text.str());
        ++n;
    }
    EXPECT_GT(n, 0);
}

}  // namespace
