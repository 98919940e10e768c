// Every chunk of the reference observations gives the answer line the
// reference engine gave, through the same chunk runner qvscript uses.  The
// only accepted differences are listed below with their reason.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/standins/ChunkRunner.h"

namespace {

std::string sourceDir() {
    const char* d = std::getenv("QV_SOURCE_DIR");
    // Without the variable, paths resolve against the working directory, so the tests must then be
    // started from the source root.
    return d ? d : ".";
}

// A file that can't be opened gives an empty string, not an error; the emptiness check in the
// conformance test catches this for the expected answers.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A final newline adds no empty entry: "a\nb\n" and "a\nb" both give two lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    return out;
}

// This single line stands where the reference has two, LOG:injected and LOG:x. The trailing space
// is part of the comparison.
const char* const kInjected = "CB Log(\"injected\"); Log failed: Error: \"Not a function name\" ";

// Expected line -> our line.
struct Accepted {
    const char* reference;
    const char* ours;
    const char* why;
};
// Matched on the whole reference line. Our line must then equal `ours`, so an entry fails once the
// engine starts to answer as the reference does.
const Accepted kAccepted[] = {
    {"class => OK 3", "class => EVAL_ERROR unsupported construct 'class' at line 1, column 1",
     "classes are refused at parse time"},
    {"GLOBAL uppercase => EVAL_ERROR Two expressions missing line separator", "GLOBAL uppercase => OK 1",
     "GLOBAL is accepted like global (older versions of the language)"},
};

std::string runFile(const std::string& name) {
    std::string out;
    qv::script::ChunkRunOptions options;
    options.callbacks = true;
    qv::script::runChunks(readFile(sourceDir() + "/tests/script/observations/" + name + ".chai"), name, options,
                          [&](const std::string& s) { out += s; });
    return out;
}

class Conformance : public ::testing::TestWithParam<const char*> {};

TEST_P(Conformance, EveryChunkAnswersAsObserved) {
    std::string name = GetParam();
    std::vector<std::string> expected = lines(readFile(sourceDir() + "/tests/script/observations/" + name + ".out"));
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> got = lines(runFile(name));
    // `g` runs apart from `e` because two expected lines can be met by one line of ours.
    size_t g = 0;
    for (size_t e = 0; e < expected.size(); ++e) {
        // Must stop the test here, since got[g] below would read past the end.
        ASSERT_LT(g, got.size()) << "missing output for: " << expected[e];
        // The hub-style name that is code is refused instead of run.
        if (expected[e] == "LOG:injected" && e + 1 < expected.size() && expected[e + 1] == "LOG:x") {
            EXPECT_EQ(got[g], kInjected);
            // Steps over LOG:x; with the loop's own increment, `e` moves by two while `g` moves by
            // one.
            ++e;
            ++g;
            continue;
        }
        bool accepted = false;
        for (const Accepted& a : kAccepted) {
            if (expected[e] == a.reference) {
                EXPECT_EQ(got[g], a.ours) << a.why;
                accepted = true;
            }
        }
        if (!accepted) {
            EXPECT_EQ(got[g], expected[e]);
        }
        ++g;
    }
    EXPECT_EQ(g, got.size()) << "extra output lines";
}

INSTANTIATE_TEST_SUITE_P(Observations, Conformance, ::testing::Values("t1", "t2", "t3", "t4", "t5", "t6"));

TEST(Runner, ProgramPrintsTheSameAnswers) {
    const char* bin = std::getenv("QV_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    std::string cmd = std::string(bin) + "/admin/qvscript --callbacks " + sourceDir() +
                      "/tests/script/observations/t4.chai";
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // The program must exit with 0 even though single chunks may answer with errors.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(out, runFile("t4"));
    // Guards against both sides being equal only because both are empty.
    EXPECT_NE(out.find("vector copy shares elements => OK 99\n"), std::string::npos);
}

TEST(Runner, PlainFileReportsLineAndColumn) {
    std::string out;
    bool ok = qv::script::runChunks("var a = 1\nvar b = a +\n", "x.chai", {}, [&](const std::string& s) { out += s; });
    EXPECT_FALSE(ok);
    EXPECT_NE(out.find("at (__EVAL__ 3, 1)"), std::string::npos) << out;
}

}  // namespace
