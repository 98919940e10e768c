// How a host meets the engine: callbacks looked up by name at call time,
// nested calls from natives (modal loops), errors that never escape.
#include <stdexcept>

#include <gtest/gtest.h>

#include "admin/script/ScriptEngine.h"

namespace {

using namespace qv::script;

// Drives a ScriptEngine as a host would: addFunction registers C++ natives, evaluate runs script
// text that defines functions or globals, and call enters one of them by name. Outcomes come back
// in a ScriptResult, with a value when ok and otherwise an error holding kind, reason and
// position. Natives reach the engine again through their NativeArgs, so one entry can nest inside
// another. The helper turns a failed or non-string result into "?", so a comparison with the
// expected text fails instead of reading a value that isn't there.
std::string str(const ScriptResult& r) { return r.ok && r.value.isString() ? r.value.str() : "?"; }

TEST(Host, CallbacksAreLookedUpWhenCalled) {
    ScriptEngine engine;
    auto before = engine.call("buttonClicked", {Value::string("ok")});
    ASSERT_FALSE(before.ok);
    EXPECT_EQ(before.error.text(), "Error: \"Can not find object: buttonClicked\" ");
    ASSERT_TRUE(engine.evaluate("def later() { def buttonClicked(name) { \"late \" + name } }").ok);
    // The inner def takes effect when later() runs, so the name that was unknown above is found by
    // the next call.
    ASSERT_TRUE(engine.evaluate("later()").ok);
    EXPECT_EQ(str(engine.call("buttonClicked", {Value::string("ok")})), "late ok");
    // The same signature again is refused; a global holding a function can
    // be replaced at any time.
    EXPECT_EQ(engine.evaluate("def buttonClicked(n) { 1 }").error.reason, "Function redefined 'buttonClicked'");
    ASSERT_TRUE(engine.evaluate("global onAnswer = fun(a) { \"first \" + a }").ok);
    EXPECT_EQ(str(engine.call("onAnswer", {Value::string("x")})), "first x");
    ASSERT_TRUE(engine.evaluate("onAnswer = fun(a) { \"second \" + a }").ok);
    EXPECT_EQ(str(engine.call("onAnswer", {Value::string("x")})), "second x");
    // Overloads by arity, as an answer with or without its third string.
    ASSERT_TRUE(engine.evaluate("def cb(a) { \"one\" }\ndef cb(a, b) { \"two\" }").ok);
    EXPECT_EQ(str(engine.call("cb", {Value::string("a")})), "one");
    EXPECT_EQ(str(engine.call("cb", {Value::string("a"), Value::string("b")})), "two");
}

TEST(Host, NamesAreIdentifiersOnly) {
    ScriptEngine engine;
    int logged = 0;
    engine.addFunction("Log", {ParamType::string()}, [&](NativeArgs&) {
        ++logged;
        return Value::none();
    });
    EXPECT_TRUE(engine.call("Log", {Value::string("a")}).ok);
    EXPECT_FALSE(engine.call("Log(\"x\"); Log", {Value::string("a")}).ok);
    EXPECT_FALSE(engine.call("", {}).ok);
    EXPECT_FALSE(engine.call("1abc", {}).ok);
    // Still 1 after the refused names: had the second one been pasted into script text, Log would
    // have run two more times.
    EXPECT_EQ(logged, 1);
}

TEST(Host, NativesMayCallBackInFromANestedLoop) {
    ScriptEngine engine;
    // Stands for a modal box whose loop delivers two hub answers before it
    // returns the user's choice.
    engine.addFunction("YesNoMsgBox", {ParamType::string()}, [&](NativeArgs& a) {
        EXPECT_EQ(a.engine().activeEntries(), 1);
        auto r1 = a.engine().call("onAnswer", {Value::string("A")});
        EXPECT_TRUE(r1.ok) << r1.error.text();
        // A finished nested entry is taken off the count again, while the button's own entry
        // stays.
        EXPECT_EQ(a.engine().activeEntries(), 1);
        auto r2 = a.engine().call("failing", {});
        // The failure belongs to the nested entry alone; buttonClicked goes on and returns its
        // value.
        EXPECT_FALSE(r2.ok);
        return Value::boolean(true);
    });
    ASSERT_TRUE(engine
                    .evaluate(R"(
global trace = ""
def onAnswer(a) { var x = "inner"; trace += a + x }
def failing() { nosuch() }
def buttonClicked(name) {
    var x = "outer"
    var yes = YesNoMsgBox("sure?")
    trace += "|" + x + to_string(yes)
    trace
}
)")
                    .ok);
    auto r = engine.call("buttonClicked", {Value::string("b")});
    ASSERT_TRUE(r.ok) << r.error.text();
    // onAnswer first adds "A" + "inner"; once the box returns, the button adds "|" + "outer" +
    // "true". Its x is still "outer", so the nested call's x is a separate variable.
    EXPECT_EQ(r.value.str(), "Ainner|outertrue");
    EXPECT_EQ(engine.activeEntries(), 0);
}

TEST(Host, NestedEntriesHaveTheirOwnStepBudget) {
    ScriptLimits l;
    // spin uses up all 20000 steps; outer can still reach its 7 only if those aren't charged to it
    // as well.
    l.stepsPerEntry = 20000;
    ScriptEngine engine(l);
    engine.addFunction("Modal", {}, [&](NativeArgs& a) {
        auto r = a.engine().call("spin", {});
        EXPECT_EQ(r.error.reason, "Step limit reached");
        return Value::none();
    });
    ASSERT_TRUE(engine.evaluate("def spin() { while (true) { } }\ndef outer() { Modal()\n 7 }").ok);
    auto r = engine.call("outer", {});
    ASSERT_TRUE(r.ok) << r.error.text();
    EXPECT_EQ(r.value.num().asInt64(), 7);
}

TEST(Host, ErrorsNeverEscape) {
    ScriptEngine engine;
    engine.addFunction("Std", {}, [](NativeArgs&) -> Value { throw std::runtime_error("broken"); });
    // An int carries no what(), so the engine can only name the function in its message.
    engine.addFunction("Odd", {}, [](NativeArgs&) -> Value { throw 42; });
    // Running out of memory is reported as a Limit error, not as a Native one.
    engine.addFunction("Oom", {}, [](NativeArgs&) -> Value { throw std::bad_alloc(); });
    auto a = engine.evaluate("Std()");
    EXPECT_EQ(a.error.kind, ScriptError::Kind::Native);
    EXPECT_EQ(a.error.reason, "broken");
    auto b = engine.evaluate("\n  Odd()");
    EXPECT_EQ(b.error.kind, ScriptError::Kind::Native);
    EXPECT_EQ(b.error.reason, "Unknown error in function 'Odd'");
    EXPECT_EQ(b.error.line, 2);
    EXPECT_EQ(b.error.col, 3);
    EXPECT_EQ(engine.evaluate("Oom()").error.kind, ScriptError::Kind::Limit);
    ASSERT_TRUE(engine.evaluate("def thrower(x) { throw(\"bad \" + x) }").ok);
    auto c = engine.call("thrower", {Value::string("input")});
    EXPECT_EQ(c.error.kind, ScriptError::Kind::Thrown);
    EXPECT_EQ(c.error.reason, "Uncaught exception: bad input");
    EXPECT_EQ(engine.lastError().reason, c.error.reason);
    // A script catches a native's error with its text.
    auto d = engine.evaluate("var m = \"\"\ntry { Std() } catch (e) { m = e.what() }\nm");
    EXPECT_EQ(str(d), "broken");
}

TEST(Host, ErrorTextNamesLineAndColumn) {
    ScriptEngine engine;
    auto r = engine.evaluate("var a = 1\nif (a == 1) {\n  a = nosuch\n}", "__EVAL__");
    ASSERT_FALSE(r.ok);
    EXPECT_EQ(r.error.line, 3);
    // In "  a = nosuch" the name starts after six characters, so the column is that of the name,
    // not of the statement.
    EXPECT_EQ(r.error.col, 7);
    EXPECT_EQ(r.error.text(), "Error: \"Can not find object: nosuch\" at (__EVAL__ 3, 7)");
    auto p = engine.evaluate("var b = (1 + \n");
    EXPECT_EQ(p.error.kind, ScriptError::Kind::Eval);
    EXPECT_GT(p.error.line, 0);
}

TEST(Host, TypedNativesAndHandles) {
    ScriptEngine engine;
    engine.addBaseClass("wxWindow", "wxWindowBase");
    engine.addBaseClass("wxBookCtrlBase", "wxWindow");
    engine.addFunction("Book", {ParamType::string()},
                       [](NativeArgs& a) { return Value::handle("wxBookCtrlBase", a.str(0) == "none" ? 0 : 7); });
    uint64_t page = 0;
    // The handle parameter lacks the second argument true that Release passes, so a handle with id
    // 0 is refused before this body runs, while Release accepts it.
    engine.addFunction("SetSelection", {ParamType::handle("wxBookCtrlBase"), ParamType::size()}, [&](NativeArgs& a) {
        EXPECT_EQ(a.handle(0).id, 7u);
        page = a.unsignedInteger(1);
        return Value::integer(0);
    });
    engine.addFunction("Release", {ParamType::handle("wxBookCtrlBase", true)}, [](NativeArgs&) { return Value::none(); });
    EXPECT_TRUE(engine.evaluate("SetSelection(Book(\"b\"), 2)").ok);  // int converts to size
    EXPECT_EQ(page, 2u);
    EXPECT_EQ(engine.evaluate("SetSelection(Book(\"none\"), 1)").error.reason, "Error calling function 'SetSelection'");
    EXPECT_TRUE(engine.evaluate("Release(Book(\"none\"))").ok);
    EXPECT_EQ(str(engine.evaluate("type_name(Book(\"b\"))")), "wxBookCtrlBase");
    EXPECT_TRUE(engine.evaluate("Book(\"none\").is_var_null()").value.asBool());
}

TEST(Host, ArgumentsFromTheHostAreStringsAndBools) {
    ScriptEngine engine;
    ASSERT_TRUE(engine.evaluate("def checkClicked(string name, bool on) { name + \":\" + to_string(on) }").ok);
    EXPECT_EQ(str(engine.call("checkClicked", {Value::string("c"), Value::boolean(true)})), "c:true");
    // "x" isn't converted to bool; the mismatch is reported with the same reason as a guard that
    // yields false.
    EXPECT_EQ(engine.call("checkClicked", {Value::string("c"), Value::string("x")}).error.reason,
              "Guard evaluation failed with function 'checkClicked'");
}

TEST(Host, PrintGoesToTheOutput) {
    ScriptEngine engine;
    std::string out;
    engine.setOutput([&](const std::string& s) { out += s; });
    ASSERT_TRUE(engine.evaluate("print(\"a\")\nputs(1)").ok);
    // print ends its text with a newline and puts doesn't.
    EXPECT_EQ(out, "a\n1");
}

}  // namespace
