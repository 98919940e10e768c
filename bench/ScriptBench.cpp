// script_bench: how long the script engine takes for a 2,000-line
// administration-style script (parse and run, a fresh engine each time, as
// the dialog does), and for a callback.  Not a test; run it by hand:
//   build/bench/script_bench [--write FILE]
// With --write the generated script is also saved, for timing qvscript on it.
// With --parse-8mib it parses texts of the largest accepted size instead and
// prints the time and the memory each one takes.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "admin/script/Ast.h"

#include "admin/script/ScriptEngine.h"
#include "admin/standins/StandIns.h"

using namespace qv::script;

namespace {

// 100 blocks of 20 lines: a settings parser, a formatter and a table builder
// per block, all called once from the top level, plus the callbacks.
std::string makeScript() {
    // The header ends in three newlines, so the count starts at 3. It has to match the text by
    // hand, because the loop limits below rely on it.
    std::string s = "// generated administration-style script\nglobal results = []\nglobal settings = [:]\n";
    int lines = 3;
    // Each block adds exactly 20 lines and b runs from 0 to 98, which leaves lines at 1983 and
    // room for the callbacks before 2000.
    for (int b = 0; lines + 20 <= 1990; ++b) {
        std::string n = std::to_string(b);
        // The number in each name keeps the functions of the blocks apart. In block 0 the item
        // "port=800" has its "=" at 4, so the key is substr(0, 4), "port", and the value substr(5,
        // 3), "800". The keys repeat from block to block, so settings stays small while results
        // gains one string per block.
        s += "def parse" + n + "(text) {\n"
             "    var t = StringTokenizer(text, \";\")\n"
             "    var count = 0\n"
             "    while (HasMoreTokens(t)) {\n"
             "        var item = StdString(GetNextToken(t))\n"
             "        var eq = item.find(\"=\")\n"
             "        if (eq != -1) { settings[item.substr(0, eq)] = item.substr(eq + 1, item.size() - eq - 1); ++count }\n"
             "    }\n"
             "    DeleteStringTokenizer(t)\n"
             "    count\n"
             "}\n"
             "def format" + n + "(values) {\n"
             "    var out = \"\"\n"
             "    for (v : values) { out += \"[\" + to_string(v) + \"]\" }\n"
             "    for (var i = 0; i < 20; ++i) { if (i % 3 == 0) { out += \"${i}\" } else { out += \".\" } }\n"
             "    out\n"
             "}\n"
             "var n" + n + " = parse" + n + "(\"port=80" + n + ";name=hub" + n + ";mode=fast;level=" + n + "\")\n"
             "results.push_back(format" + n + "([n" + n + ", " + n + ", \"x\", 2.5]) + SubStr(\"abcdef\", 1, 3))\n"
             "SetValue(TextCtrl(\"field" + n + "\"), wxString(settings[\"name\"]))\n";
        lines += 20;
    }
    s += "def buttonClicked(name) {\n"
         "    var total = 0\n"
         "    for (r : results) { total += r.size() }\n"
         "    Log(name + \" \" + to_string(total))\n"
         "}\n"
         "global onAnswer = fun(a, b) { settings[a] = b }\n";
    lines += 6;
    // The callbacks bring the count to 1989, so 11 comment lines fill it up to 2000.
    while (lines < 2000) {
        s += "// padding\n";
        ++lines;
    }
    return s;
}

// Peak resident memory of this process so far, in KiB.
long peakKib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmHWM:") == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A text of just under `size` bytes made of `unit` repeated, ended by `tail`.
std::string repeatTo(size_t size, const std::string& unit, const std::string& tail, const char* head = "") {
    std::string s;
    s.reserve(size);
    s += head;
    while (s.size() + unit.size() + tail.size() <= size) s += unit;
    return s + tail;
}

// Each text is parsed in a child process of its own, so that the peak memory
// seen is that text's alone.
int parseLargest() {
    const ParseLimits limits;
    const size_t size = limits.sourceBytes;
    struct Case {
        const char* name;
        std::string (*make)(size_t);
    };
    const Case cases[] = {
        {"code lines", [](size_t n) {
             return repeatTo(n,
                             "var item = values[i] + offset * 3\n"
                             "if (item.size() > 2) { out += to_string(item) + \"; \" } else { Log(\"short\") }\n"
                             "settings[\"name\"] = SubStr(text, 1, 3)\n",
                             "");
         }},
        {"1+1+...", [](size_t n) {  // (one sum per line: a longer one is too deep)
             std::string sum;
             for (int i = 0; i < 99; ++i) sum += "1+";
             return repeatTo(n, sum + "1\n", "");
         }},
        {"[1,2,...]", [](size_t n) { return repeatTo(n, "1,", "1]", "["); }},
        {"x per line", [](size_t n) { return repeatTo(n, "x\n", ""); }},
    };
    for (const Case& c : cases) {
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid < 0) return 1;
        if (pid == 0) {
            std::string text = c.make(size);
            long before = peakKib();
            auto t0 = std::chrono::steady_clock::now();
            std::string outcome = "parsed";
            try {
                auto program = parseProgram(text, "bench", limits);
            } catch (const ScriptException& e) {
                outcome = "refused (" + e.reason + ")";
            }
            auto t1 = std::chrono::steady_clock::now();
            long peak = peakKib();
            double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
            std::printf("parse %-11s %zu bytes: %s in %.0f ms, peak memory %.1f MiB over the text (%.1fx its size)\n",
                        c.name, text.size(), outcome.c_str(), ms, (peak - before) / 1024.0,
                        (peak - before) * 1024.0 / static_cast<double>(text.size()));
            std::fflush(stdout);
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--parse-8mib") == 0) return parseLargest();
    std::string script = makeScript();
    if (argc == 3 && std::string(argv[1]) == "--write") std::ofstream(argv[2]) << script;
    int lineCount = 0;
    for (char c : script) lineCount += c == '\n';

    auto discard = [](const std::string&) {};
    const int runs = 20;
    double best = 1e9, total = 0;
    for (int i = 0; i < runs; ++i) {
        ScriptEngine engine;
        engine.setOutput(discard);
        StandIns standIns(discard);
        standIns.registerObservationSet(engine);
        standIns.registerTextHelpers(engine);
        auto t0 = std::chrono::steady_clock::now();
        auto r = engine.evaluate(script);
        auto t1 = std::chrono::steady_clock::now();
        if (!r.ok) {
            std::fprintf(stderr, "script failed: %s\n", r.error.text().c_str());
            return 1;
        }
        double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
        best = std::min(best, ms);
        total += ms;
    }

    ScriptEngine engine;
    engine.setOutput(discard);
    StandIns standIns(discard);
    standIns.registerObservationSet(engine);
    standIns.registerTextHelpers(engine);
    engine.evaluate(script);
    const int calls = 2000;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) engine.call("buttonClicked", {Value::string("okButton")});
    auto t1 = std::chrono::steady_clock::now();
    double perCall = std::chrono::duration<double, std::micro>(t1 - t0).count() / calls;

    std::printf("script: %d lines, %zu bytes\n", lineCount, script.size());
    std::printf("evaluate (parse and run, fresh engine): best %.2f ms, mean %.2f ms over %d runs\n", best,
                total / runs, runs);
    std::printf("callback buttonClicked (loops over the results): %.1f us per call\n", perCall);
    return 0;
}
