// qvscript: runs an administration script without a hub or a window.
//
//   qvscript [--callbacks] FILE
//
// A file whose lines include "@@ title" lines is run chunk by chunk in one
// engine (definitions carry over), printing one answer line per chunk:
//   title => OK <value>  |  title => EVAL_ERROR <reason>  |  title => CXX <what>
// Any other file is run as one text and gets one answer line.  With
// --callbacks the runner then calls into the script the way the dialog does
// (buttonClicked, an answer handler held in a global, a native, ...).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "script/ScriptEngine.h"
#include "standins/StandIns.h"

using namespace qv::script;

namespace {

void out(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
}

std::string answer(ScriptEngine& engine, const ScriptResult& r) {
    if (r.ok) {
        if (r.value.isVoid() || r.value.isUndef()) return "OK <v>";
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

int main(int argc, char** argv) {
    bool callbacks = false;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--callbacks") callbacks = true;
        else if (a == "-h" || a == "--help") {
            out("usage: qvscript [--callbacks] FILE\n");
            return 0;
        } else file = a;
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: qvscript [--callbacks] FILE\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qvscript: cannot read %s\n", file.c_str());
        return 2;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();

    std::vector<Chunk> chunks;
    bool chunked = text.compare(0, 3, "@@ ") == 0 || text.find("\n@@ ") != std::string::npos;
    if (chunked) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.compare(0, 3, "@@ ") == 0) {
                std::string title = line.substr(3);
                if (!title.empty() && title.back() == '\r') title.pop_back();
                chunks.push_back({title, ""});
            } else if (!chunks.empty()) {
                chunks.back().text += line + "\n";
            }
        }
    } else {
        chunks.push_back({file, text});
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
            out(r.error.text() + "\n");
    }
    if (callbacks) {
        struct Call {
            std::string name;
            std::vector<Value> args;
        };
        std::vector<Call> calls = {
            {"buttonClicked", {Value::string("okButton")}},
            {"onAnswer", {Value::string("data1")}},
            {"Log", {Value::string("native via lookup")}},
            {"Log(\"injected\"); Log", {Value::string("x")}},
            {"cb2", {Value::string("a"), Value::string("b")}},
            {"nosuch", {Value::string("x")}},
        };
        for (const Call& c : calls) {
            ScriptResult r = engine.call(c.name, c.args);
            if (!r.ok) out("CB " + c.name + " failed: " + r.error.text() + "\n");
        }
    }
    return chunked || allOk ? 0 : 1;
}
