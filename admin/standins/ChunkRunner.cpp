#include "admin/standins/ChunkRunner.h"

#include <sstream>
#include <vector>

#include "admin/script/ScriptEngine.h"
#include "admin/standins/StandIns.h"

namespace qv::script {

namespace {

std::string answer(ScriptEngine& engine, const ScriptResult& r) {
    if (r.ok) {
        if (r.value.isVoid() || r.value.isUndef() || r.value.isNothing()) return "OK <v>";
        ScriptResult s = engine.call("to_string", {r.value});
        return "OK " + (s.ok ? s.value.str() : std::string("<v>"));
    }
    if (r.error.kind == ScriptError::Kind::Native) return "CXX " + r.error.reason;
    return "EVAL_ERROR " + r.error.reason;
}

struct Chunk {
    std::string title;
    std::string text;
};

}  // namespace

bool runChunks(const std::string& text, const std::string& fileName, const ChunkRunOptions& options,
               const std::function<void(const std::string&)>& out) {
    std::vector<Chunk> chunks;
    // A title counts only at the start of the text or right after a newline, so "x @@ y" inside a
    // line does not switch to chunk mode.
    bool chunked = text.compare(0, 3, "@@ ") == 0 || text.find("\n@@ ") != std::string::npos;
    if (chunked) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            // Lines ahead of the first title belong to no chunk and are dropped. A title directly
            // followed by another title leaves a chunk with empty text, which is still evaluated.
            if (line.compare(0, 3, "@@ ") == 0) {
                std::string title = line.substr(3);
                // getline removes only the newline, so a file with CRLF ends would otherwise carry
                // the carriage return into the answer line.
                if (!title.empty() && title.back() == '\r') title.pop_back();
                chunks.push_back({title, ""});
            } else if (!chunks.empty()) {
                chunks.back().text += line + "\n";
            }
        }
    } else {
        chunks.push_back({fileName, text});
    }

    ScriptEngine engine;
    engine.setOutput(out);
    StandIns standIns(out);
    standIns.registerObservationSet(engine);
    standIns.registerTextHelpers(engine);

    bool allOk = true;
    for (const Chunk& c : chunks) {
        ScriptResult r = engine.evaluate(c.text, "__EVAL__");
        allOk = allOk && r.ok;
        if (chunked)
            out(c.title + " => " + answer(engine, r) + "\n");
        else if (!r.ok)
            out(fileName + ": " + r.error.text() + "\n");
    }
    if (options.callbacks) {
        struct Call {
            std::string name;
            std::vector<Value> args;
        };
        const std::vector<Call> calls = {
            {"buttonClicked", {Value::string("okButton")}},
            {"onAnswer", {Value::string("data1")}},
            {"Log", {Value::string("native via lookup")}},
            {"Log(\"injected\"); Log", {Value::string("x")}},
            {"cb2", {Value::string("a"), Value::string("b")}},
            {"nosuch", {Value::string("x")}},
        };
        // Failures here are printed but leave allOk alone, so they do not change the return value.
        for (const Call& c : calls) {
            ScriptResult r = engine.call(c.name, c.args);
            if (!r.ok) out("CB " + c.name + " failed: " + r.error.text() + "\n");
        }
    }
    // In chunk mode a failed evaluation is an answer like any other, already written out, so the
    // run itself counts as successful.
    return chunked || allOk;
}

void runAsDialogWould(const std::string& text) {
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
    engine.evaluate(text);
    engine.call("buttonClicked", {Value::string("okButton")});
    engine.call("onAnswer", {Value::string("data"), Value::string("more")});
    engine.evaluate(text);
}

}  // namespace qv::script
