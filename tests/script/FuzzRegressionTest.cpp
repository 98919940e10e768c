// Inputs the fuzzer once broke the engine with (tests/script/fuzz-regressions)
// run as the fuzz target runs them: each must simply end.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "script/ScriptEngine.h"
#include "standins/StandIns.h"

namespace {

using namespace qv::script;

TEST(FuzzRegressions, EveryInputEnds) {
    const char* src = std::getenv("QV_SOURCE_DIR");
    std::filesystem::path dir = std::filesystem::path(src ? src : ".") / "tests/script/fuzz-regressions";
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ScriptLimits limits;
        limits.stepsPerEntry = 200000;
        ScriptEngine engine(limits);
        auto discard = [](const std::string&) {};
        engine.setOutput(discard);
        StandIns standIns(discard);
        standIns.registerObservationSet(engine);
        standIns.registerTextHelpers(engine);
        engine.evaluate(text.str());
        engine.call("buttonClicked", {Value::string("okButton")});
        ++n;
    }
    EXPECT_GT(n, 0);
}

}  // namespace
