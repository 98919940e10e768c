// Runaway scripts end in their script error within the limits: no hang, no
// crash, and the engine stays usable afterwards.
#include <pthread.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "admin/script/ScriptEngine.h"

namespace {

using qv::script::ScriptEngine;
using qv::script::ScriptError;
using qv::script::ScriptLimits;

struct Runaway {
    const char* name;
    const char* text;
    const char* reason;
    bool shortBudget = false;  // ends at the step budget: use a smaller one
};

void PrintTo(const Runaway& r, std::ostream* os) { *os << r.name; }

class Limits : public ::testing::TestWithParam<Runaway> {};

// The default limits, with a step budget of 10 million instead of 50 for the
// runaways that end at the step budget, so that they stay quick in sanitizer
// builds (the default budget has a test of its own below).
ScriptLimits shortLimits() {
    ScriptLimits l;
    l.stepsPerEntry = 10'000'000;
    return l;
}

TEST_P(Limits, EndInAScriptErrorWithinTheLimits) {
    ScriptEngine engine(GetParam().shortBudget ? shortLimits() : ScriptLimits());
    auto r = engine.evaluate(GetParam().text);
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ScriptError::Kind::Limit);
    // Deep recursion meets either bound first, depending on frame sizes
    // (sanitizer builds have much larger frames).
    std::string want = GetParam().reason;
    if (want == "depth")
        EXPECT_TRUE(r.error.reason == "Call depth limit reached" || r.error.reason == "Stack limit reached")
            << r.error.reason;
    else
        EXPECT_EQ(r.error.reason, want);
    // The next entry has a budget of its own (memory the script still holds
    // in its variables stays counted, though).
    if (std::string(GetParam().reason) != "Memory limit reached") {
        auto next = engine.evaluate("1 + 1");
        ASSERT_TRUE(next.ok) << next.error.text();
    }
}

const Runaway kRunaways[] = {
    {"endless_loop", "while (true) { }", "Step limit reached", true},
    {"endless_for", "for (;;) { var x = 1 }", "Step limit reached", true},
    {"deep_recursion", "def r(n) { if (n == 0) { 0 } else { r(n - 1) + 1 } }\nr(1000000)", "depth"},
    {"endless_recursion", "def r(n) { r(n + 1) }\nr(0)", "depth"},
    {"lambda_recursion", "var f = fun(g) { g(g) }\nf(f)", "depth"},
    {"eval_recursion", "def e() { eval(\"e()\") }\ne()", "depth"},
    {"string_doubled", "var s = \"x\"\nwhile (true) { s = s + s }", "String size limit reached"},
    {"string_doubled_in_place", "var s = \"x\"\nwhile (true) { s += s }", "String size limit reached"},
    {"vector_grown", "var v = []\nwhile (true) { v.push_back(1) }", "Container size limit reached"},
    {"map_grown", "var m = [:]\nvar i = 0\nwhile (true) { m[to_string(i)] = i; ++i }", "Container size limit reached"},
    {"nested_without_end", "var w = []\nwhile (true) { var u = []; u.push_back(w); w = u }", "Memory limit reached"},
    {"lambda_chain", "var f = fun() { 1 }\nwhile (true) { var g = f; f = fun[g]() { g() } }", "Memory limit reached"},
    {"self_append", "var q = [1]\nwhile (true) { q.push_back(q) }", "Step limit reached", true},
    {"resize_huge", "var v = []\nv.resize(4000000000)", "Container size limit reached"},
    // 2^32 + 1: the same limit where size_t has 32 bits (it must not be cut to 1)
    {"resize_past_32_bits", "var v = []\nv.resize(4294967297)", "Container size limit reached"},
    {"string_resize_past_32_bits", "var s = \"\"\ns.resize(4294967297)", "String size limit reached"},
    {"range_huge", "var v = [1..100000000]", "Container size limit reached"},
    {"deep_parentheses", "var x = ((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((((1))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))))",
     "Parse depth limit reached"},
};
INSTANTIATE_TEST_SUITE_P(Runaways, Limits, ::testing::ValuesIn(kRunaways),
                         [](const auto& info) { return std::string(info.param.name); });

// 500 levels, as the reference engine was seen to manage, stay within the
// stack budget even in a sanitizer build, whose frames are several times
// larger.
TEST(Limits, DeepButBoundedRecursionWorks) {
    ScriptEngine engine;
    auto r = engine.evaluate(
        "def rec(n) { if (n == 0) { 0 } else { var v = [n]\n for (x : v) { if (x > 0) { return rec(n - 1) + 1 } } } }\n"
        "rec(500)");
    ASSERT_TRUE(r.ok) << r.error.text();
    EXPECT_EQ(r.value.num().asInt64(), 500);
}

TEST(Limits, TheDefaultStepBudgetEndsAnEndlessLoop) {
    ScriptEngine engine;
    auto r = engine.evaluate("var i = 0\nwhile (true) { ++i }");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ScriptError::Kind::Limit);
    EXPECT_EQ(r.error.reason, "Step limit reached");
    EXPECT_EQ(r.error.line, 2);
}

TEST(Limits, RunawayCaughtByTheScriptStillEnds) {
    ScriptEngine engine(shortLimits());
    auto r = engine.evaluate("var n = 0\nwhile (true) { try { while (true) { } } catch (e) { ++n } }");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.reason, "Step limit reached");
}

TEST(Limits, AreConfigurable) {
    ScriptLimits l;
    l.stepsPerEntry = 1000;
    l.callDepth = 10;
    l.stringBytes = 100;
    l.containerElements = 5;
    ScriptEngine engine(l);
    EXPECT_EQ(engine.evaluate("var i = 0\nwhile (i < 10000) { ++i }").error.reason, "Step limit reached");
    EXPECT_EQ(engine.evaluate("def r(n) { r(n) }\nr(1)").error.reason, "Call depth limit reached");
    EXPECT_EQ(engine.evaluate("var s = \"x\"\nfor (var i = 0; i < 8; ++i) { s += s }").error.reason,
              "String size limit reached");
    EXPECT_EQ(engine.evaluate("[1, 2, 3, 4, 5, 6]").error.reason, "Container size limit reached");
    EXPECT_TRUE(engine.evaluate("def ok(n) { n }\nok([1, 2, 3, 4, 5])").ok);
}

// Deep recursion on a thread with a small stack ends at the stack guard,
// before the machine stack runs out.
void* recurseOnSmallStack(void* arg) {
    ScriptLimits l;
    l.callDepth = 1000000;
    ScriptEngine engine(l);
    auto r = engine.evaluate("def r(n) { if (n == 0) { 0 } else { 1 + r(n - 1) } }\nr(1000000)");
    *static_cast<std::string*>(arg) = r.error.reason;
    return nullptr;
}

TEST(Limits, StackGuardOnASmallStack) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 1u << 20);
    pthread_t t;
    std::string reason;
    ASSERT_EQ(pthread_create(&t, &attr, recurseOnSmallStack, &reason), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(reason, "Stack limit reached");
}

}  // namespace

namespace {

// One budget over the engine's whole life: what each call keeps adds up.
TEST(MemoryBudget, CountsWhatTheScriptKeepsAcrossCalls) {
    ScriptEngine engine;
    auto budget = std::make_shared<qv::script::MemoryBudget>(64u << 20);
    engine.setMemoryBudget(budget);
    ASSERT_TRUE(engine.evaluate("global kept = []\n"
                                "def big() { var s = \"x,\"; while (s.size() < 1000000) { s += s; } s }\n"
                                "def keep() { kept.push_back(big()); }\n")
                    .ok);
    int calls = 0;
    qv::script::ScriptResult r;
    for (; calls < 200; ++calls) {
        r = engine.call("keep", {});
        if (!r.ok) break;
    }
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.kind, ScriptError::Kind::Limit);
    EXPECT_EQ(r.error.reason, "Memory limit reached");
    EXPECT_GT(calls, 20);
    EXPECT_LT(calls, 64);
    EXPECT_TRUE(budget->exceeded());
    // Letting go of it gives the bytes back.
    ASSERT_TRUE(engine.evaluate("kept.clear()").ok);
    EXPECT_LT(budget->used(), 8u << 20);
}

}  // namespace

namespace {

// The constants of a long script are part of its text, not values it holds:
// a text with more of them than the live-value bound still runs.
TEST(ScriptText, ManyConstantsAreNotLiveValues) {
    ScriptLimits limits;
    limits.liveValues = 10000;
    ScriptEngine engine(limits);
    std::string text = "var n = 0\nif (n == 1) {\n";
    for (int i = 0; i < 20000; ++i) text += "n = 1 + 2\n";
    text += "}\nn";
    auto r = engine.evaluate(text);
    ASSERT_TRUE(r.ok) << r.error.text();
}

}  // namespace

namespace {

// Each engine keeps its own accounts: what one engine holds on a thread does
// not count against another engine on the same thread.
TEST(MemoryBudget, TwoEnginesOnOneThreadCountApart) {
    ScriptLimits small;
    small.liveValues = 2000;
    ScriptEngine quiet(small);
    auto quietBudget = std::make_shared<qv::script::MemoryBudget>(1u << 20);
    quiet.setMemoryBudget(quietBudget);
    ScriptEngine busy;
    ASSERT_TRUE(busy.evaluate("global kept = []\nfor (var i = 0; i < 20000; ++i) { kept.push_back(i) }").ok);
    auto r = quiet.evaluate("var v = []\nfor (var i = 0; i < 100; ++i) { v.push_back(i) }\nv.size()");
    ASSERT_TRUE(r.ok) << r.error.text();
    EXPECT_FALSE(quietBudget->exceeded());
    // The busy engine's values are its own, and go with it.
    EXPECT_EQ(busy.evaluate("var w = []\nfor (var i = 0; i < 3000; ++i) { w.push_back(i) }").error.reason,
              "");
    EXPECT_EQ(quiet.evaluate("var w = []\nfor (var i = 0; i < 3000; ++i) { w.push_back(i) }").error.reason,
              "Memory limit reached");
}

}  // namespace

namespace {

// Values a host keeps from an engine's results may outlive the engine; they
// go later without touching what the engine has freed.
TEST(MemoryBudget, ValuesKeptPastTheirEngineGoSafely) {
    std::vector<qv::script::Value> kept;
    {
        ScriptEngine engine;
        for (const char* text : {"[1, [2, \"three\"], [\"k\": 4]]", "var x = \"y\"\nfun[x]() { x }", "[1, 2]"})
            kept.push_back(engine.evaluate(text).value);
        auto r = engine.evaluate("global g = [1, 2]\ng");
        ASSERT_TRUE(r.ok) << r.error.text();
        kept.push_back(r.value);
    }
    ScriptEngine other;
    EXPECT_TRUE(other.evaluate("var v = [1, 2, 3]\nv.size()").ok);
    kept.clear();
    EXPECT_TRUE(other.evaluate("[4, 5]").ok);
}

}  // namespace

namespace {

using qv::script::MemoryBudget;
using qv::script::NativeArgs;
using qv::script::ParamType;
using qv::script::Value;

// A native of one engine that hands a string of its own making to a second
// engine, which keeps it: the bytes count in the engine that keeps them, not
// in the one whose entry happens to be running on the thread.
TEST(MemoryBudget, AStringHandedToAnotherEngineCountsInThatEngine) {
    ScriptEngine keeper;
    auto keeperBudget = std::make_shared<MemoryBudget>(64u << 20);
    keeper.setMemoryBudget(keeperBudget);
    ASSERT_TRUE(keeper.evaluate("global kept = []\ndef keep(s) { kept.push_back(s) }").ok);
    ScriptEngine caller;
    auto callerBudget = std::make_shared<MemoryBudget>(4u << 20);
    caller.setMemoryBudget(callerBudget);
    caller.addFunction("handOver", {ParamType::integer()}, [&](NativeArgs& a) {
        const auto r = keeper.call("keep", {Value::string(std::string(size_t(a.integer(0)), 'x'))});
        if (!r.ok) throw std::runtime_error(r.error.reason);
        return Value::none();
    });
    const auto r = caller.evaluate("for (var i = 0; i < 4; ++i) { handOver(2097152) }");
    ASSERT_TRUE(r.ok) << r.error.text();
    EXPECT_FALSE(callerBudget->exceeded());
    EXPECT_LT(callerBudget->used(), 1u << 20);
    EXPECT_GE(keeperBudget->used(), 8u << 20);
    // The keeper's script letting go gives the bytes back to its budget.
    ASSERT_TRUE(keeper.evaluate("kept.clear()").ok);
    EXPECT_LT(keeperBudget->used(), 1u << 20);
}

// Whatever way a string enters an engine, it counts in that engine's budget
// for as long as the script keeps it.
struct WayIn {
    const char* name;
    const char* text;  // run after `big` and `keep` are there; "call" and
                       // "literal": the host's argument, a constant of the text
};
void PrintTo(const WayIn& w, std::ostream* os) { *os << w.name; }

class StringsComingIn : public ::testing::TestWithParam<WayIn> {};

TEST_P(StringsComingIn, CountInTheEnginesBudget) {
    ScriptEngine engine;
    auto budget = std::make_shared<MemoryBudget>(4u << 20);
    engine.setMemoryBudget(budget);
    engine.addFunction("big", {qv::script::ParamType::integer()},
                       [](NativeArgs& a) { return Value::string(std::string(size_t(a.integer(0)), 'x')); });
    ASSERT_TRUE(engine.evaluate("global kept = []\ndef keep(s) { kept.push_back(s) }").ok);
    std::string text = GetParam().text;
    qv::script::ScriptResult r;
    if (text == "call")
        r = engine.call("keep", {Value::string(std::string(6u << 20, 'x'))});
    else if (text == "literal")
        r = engine.evaluate("keep(\"" + std::string(6u << 20, 'x') + "\")");
    else
        r = engine.evaluate(text);
    EXPECT_TRUE(budget->exceeded()) << r.error.text();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error.reason, "Memory limit reached");
}

const WayIn kWaysIn[] = {
    {"made_by_the_script", "var s = \"x\"\nwhile (s.size() < 6291456) { s += s }\nkeep(s)"},
    {"returned_by_a_native", "keep(big(6291456))"},
    {"written_in_the_text", "literal"},
    {"copied_on_write", "var s = big(3145728)\nkeep(s)\ns[0] = 'y'\nkeep(s)"},
    {"passed_by_the_host", "call"},
};
INSTANTIATE_TEST_SUITE_P(WaysIn, StringsComingIn, ::testing::ValuesIn(kWaysIn),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
