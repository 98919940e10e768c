// libFuzzer entry: any bytes as a script text through the lexer, the parser
// and the interpreter, with small limits so that every input ends quickly,
// then the calls a dialog host makes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "script/ScriptEngine.h"
#include "standins/StandIns.h"

using namespace qv::script;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ScriptLimits limits;
    limits.stepsPerEntry = 200000;
    limits.callDepth = 200;
    limits.stringBytes = 1u << 20;
    limits.containerElements = 10000;
    limits.liveValues = 200000;
    ScriptEngine engine(limits);
    auto discard = [](const std::string&) {};
    engine.setOutput(discard);
    StandIns standIns(discard);
    standIns.registerObservationSet(engine);
    standIns.registerTextHelpers(engine);
    std::string text(reinterpret_cast<const char*>(data), size);
    engine.evaluate(text);
    engine.call("buttonClicked", {Value::string("okButton")});
    engine.call("onAnswer", {Value::string("data"), Value::string("more")});
    // The same text once more in the same engine: definitions now exist.
    engine.evaluate(text);
    return 0;
}
