// Language cases beyond the reference observations, as a table: the text,
// and the answer line the runner prints for it.
#include <gtest/gtest.h>

#include "tests/script/ScriptTestSupport.h"

namespace {

// One row of a table. The text may span several lines; the answer is that of its last expression,
// as "1 + 1" after a first line gives "OK 2". The prefix is compared too: OK for a value,
// EVAL_ERROR for a script error, CXX for failures such as a division by zero or a vector index out
// of range.
struct Case {
    const char* text;
    const char* answer;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// A failure then shows the script and not the bytes of two pointers.
void PrintTo(const Case& c, std::ostream* os) { *os << c.text; }

// Holds no state; it exists so that the one test body below can serve each table through its own
// instantiation.
class Language : public ::testing::TestWithParam<Case> {};

TEST_P(Language, Answers) { EXPECT_EQ(qv::script::test::answerOf(GetParam().text), GetParam().answer); }

const Case kLexing[] = {
    {"#!/usr/bin/env chai\n1 + 1", "OK 2"},
    {"var a = 1\r\nvar b = 2\r\na + b", "OK 3"},
    {"var a = 1 /* one\n two */ a", "OK 1"},
    {"\"\\u00e9\".size()", "OK 2"},
    {"\"\\U0001F600\".size()", "OK 4"},
    {"\"\\101\\x42\\?\"", "OK AB?"},
    {"var n = 2\n\"${n} + ${n * 2} = ${n + n * 2}\"", "OK 2 + 4 = 6"},
    {"\"${8}/${true}/${'c'}/${\"s\"}\"", "OK 8/true/c/s"},
    {"'ab' ", "EVAL_ERROR Single-quoted strings must be 1 character long"},
    {"\"abc", "EVAL_ERROR Unclosed quoted string"},
    {"var x = 1 @ 2", "EVAL_ERROR Illegal character"},
    {"1 2", "EVAL_ERROR Two expressions missing line separator"},
    {"__LINE__ + 0\n__LINE__", "OK 2"},
};
// Cases are named by their position in the table, so a row put in the middle renumbers those after
// it. The first argument must differ between the instantiations of this fixture.
INSTANTIATE_TEST_SUITE_P(Lexing, Language, ::testing::ValuesIn(kLexing));

// Int arithmetic wraps at 32 bits: 2147483647 * 2 is 4294967294, which reads as -2. A shift count
// is taken modulo 32, so 1 << 33 is 1 << 1. 10 / 4 * 1.0 divides as integers first and gives 2.
// Text conversion stops at the first character that doesn't fit and clamps on overflow, as the
// to_int rows show. The size_t rows need a 64-bit size_t.
const Case kNumbers[] = {
    {"type_name(0xffffffff)", "OK uint32_t"},
    {"type_name(2147483648)", "OK int64_t"},
    {"type_name(3000000000u)", "OK uint32_t"},
    {"type_name(5000000000u)", "OK size_t"},
    {"1e-5 * 100000", "OK 1"},
    {"to_string(1.0f / 3.0f)", "OK 0.333333"},
    {"10 / 4 * 1.0", "OK 2"},
    {"-7 / 2.0", "OK -3.5"},
    {"1u + -2", "OK 4294967295"},
    {"2147483647 * 2", "OK -2"},
    {"-2147483647 - 1 - 1", "OK 2147483647"},
    {"1 << 33", "OK 2"},
    {"~0", "OK -1"},
    {"5 % 0", "CXX Arithmetic error: divide by zero"},
    {"var i = 7\ni /= 2\ni", "OK 3"},
    {"var d = 1.5\nd *= 2\nd", "OK 3"},
    {"var c = 'a'\n++c\nto_string(c)", "OK b"},
    {"to_int(\" -12abc\") + to_int(\"+3\")", "OK -9"},
    {"to_double(\"2.5x\")", "OK 2.5"},
    {"to_long(\"99999999999\")", "OK 99999999999"},
    {"to_int(\"-99999999999\")", "OK -2147483648"},
    {"int(-2.9) + int(\"7\".size())", "OK -1"},
    {"size_t(-1)", "OK 18446744073709551615"},
    {"max(3, 9) + min(3, 9)", "OK 12"},
    {"odd(3) && even(4) && !odd(4)", "OK true"},
};
INSTANTIATE_TEST_SUITE_P(Numbers, Language, ::testing::ValuesIn(kNumbers));

// Positions count from 0: the last comma of "a,b,,c" is at 4. A character of a variable can be
// changed in place, 't' + 1 giving 'u', but a literal is constant. += does not turn a number into
// text, whereas join does.
const Case kStrings[] = {
    {"\"a,b,,c\".rfind(\",\")", "OK 4"},
    {"\"hello\".find_first_of(\"lo\")", "OK 2"},
    {"\"hello\".find_last_not_of(\"o\")", "OK 3"},
    {"\"  x \".ltrim() + \"|\" + \"  x \".rtrim() + \"|\"", "OK x |  x|"},
    {"var s = \"ab\"\ns.push_back('c')\ns.size()", "OK 3"},
    {"var s = \"\"\nfor (ch : \"xyz\") { s = to_string(ch) + s }\ns", "OK zyx"},
    {"\"abc\".substr(1)", "OK bc"},
    {"var s = \"cat\"\ns[0] = 'b'\ns", "OK bat"},
    {"var s = \"cat\"\ns[2] += 1\ns", "OK cau"},
    {"\"cat\"[0] = 'b'", "EVAL_ERROR Error, cannot assign to constant value."},
    {"\"b\" > \"a\" && \"ab\" <= \"ab\" && 'a' < 'b'", "OK true"},
    {"var s = \"x\"\ns += 5", "EVAL_ERROR Can not find appropriate '+' operator."},
    {"join([\"a\", 1, true], \"-\")", "OK a-1-true"},
    {"reverse(\"abc\")", "OK cba"},
    {"contains(\"hello\", \"ell\")", "OK true"},
};
INSTANTIATE_TEST_SUITE_P(Strings, Language, ::testing::ValuesIn(kStrings));

// foldl passes the element first and the running value second: 1 * 10 + 0 = 10, 2 * 10 + 10 = 30,
// 3 * 10 + 30 = 60. With a - b the steps are 1, 1, 2. Ranges include both ends. The text of the
// out-of-range answer is that of libstdc++, so another standard library would word it differently.
const Case kContainers[] = {
    {"var v = [1, 2, 3]\nv.pop_back()\nto_string(v.front()) + to_string(v.back()) + to_string(v.size())", "OK 122"},
    {"var v = [1]\nv.resize(3, 7)\nv", "OK [1, 7, 7]"},
    {"var v = [1, 2]\nv.clear()\nv.empty()", "OK true"},
    {"var m = [\"a\": 1, \"b\": 2]\nm.erase(\"a\")\nto_string(m.count(\"a\")) + to_string(m.size())", "OK 01"},
    {"var m = [:]\nm[\"k\"] = [1, 2]\nm[\"k\"][1]", "OK 2"},
    {"var m = Map()\nvar v = Vector()\nm.size() + v.size()", "OK 0"},
    {"var v = [3, 1]\nv[0] = \"x\"\nv", "OK [x, 1]"},
    {"[1..3]", "OK [1, 2, 3]"},
    {"sum([1, 2, 3]) + product([2, 3])", "OK 12"},
    {"foldl([1, 2, 3], fun(a, b) { a * 10 + b }, 0)", "OK 60"},
    {"foldl([1, 2, 3], fun(a, b) { a - b }, 0)", "OK 2"},
    {"[1, 2] == [1, 2]", "OK true"},
    {"[1, [2, \"x\"]] != [1, [2, \"y\"]]", "OK true"},
    {"[\"a\": 1] == [\"a\": 1] && [\"a\": 1] != [\"b\": 1]", "OK true"},
    {"to_string([\"a\": 1, \"b\": 2])", "OK [<a, 1>, <b, 2>]"},
    {"filter([1, 2, 3, 4], odd)", "OK [1, 3]"},
    {"take([1, 2, 3], 2) + [0]", "EVAL_ERROR Can not find appropriate '+' operator."},
    {"concat(take([1, 2, 3], 2), drop([1, 2, 3], 2))", "OK [1, 2, 3]"},
    {"zip([1, 2], [\"a\", \"b\"])", "OK [[1, a], [2, b]]"},
    {"var p = 0\nfor (kv : [\"a\": 1, \"b\": 2]) { p += kv.second }\np", "OK 3"},
    {"[\"a\": 1][\"a\"] + [\"b\": 2].size()", "OK 2"},
    {"var v = []\nv[0]", "CXX vector::_M_range_check: __n (which is 0) >= this->size() (which is 0)"},
    {"[1: 2]", "EVAL_ERROR Map keys must be strings"},
};
INSTANTIATE_TEST_SUITE_P(Containers, Language, ::testing::ValuesIn(kContainers));

// The first loop adds 1 + 3 + 5 + 7 = 16: even numbers are skipped before the test for 7, and 9
// leaves the loop. A stray `break` is an error even in a function that is never called. The column
// for the two-part `if` is that of the semicolon when no `var` comes first.
const Case kFlow[] = {
    {"var s = 0\nfor (var i = 0; i < 10; ++i) { if (i % 2 == 0) { continue }\n if (i > 7) { break }\n s += i }\ns",
     "OK 16"},
    {"var n = 0\nfor (;;) { ++n\n if (n == 3) { break } }\nn", "OK 3"},
    {"var o = \"\"\nswitch (9) { case (1) { o = \"1\" } default { o = \"d\" } }\no", "OK d"},
    {"var o = \"\"\nswitch (\"b\") { case (\"a\") { o += \"a\" } case (\"b\") { o += \"b\" } }\no", "OK b"},
    {"if (false) { 1 }\nelse { 2 }", "OK 2"},
    {"def f(x) { if (x > 0) { return \"pos\" }\n \"neg\" }\nf(1) + f(-1)", "OK posneg"},
    {"def f() { while (true) { return 5 } }\nf()", "OK 5"},
    {"def f() { return }\nf().is_var_null()", "EVAL_ERROR Error with function dispatch with function 'is_var_null'"},
    {"Log(\"a\",\n    \"b\")", "EVAL_ERROR Function dispatch arity mismatch with function 'Log'"},
    {"var x = 1 +\n 2\nx", "OK 3"},
    {"continue", "EVAL_ERROR Unexpected `continue` statement outside of a loop"},
    {"def f() { break }", "EVAL_ERROR Unexpected `break` statement outside of a loop"},
    {"if (true) 1", "EVAL_ERROR Incomplete block, missing '{'"},
    {"def f(x)\n{\n    if (x)\n    {\n        1\n    }\n    else\n    {\n        2\n    }\n}\nf(false)", "OK 2"},
    {"var y = 0\nif (y > 0; y < 2) { }", "EVAL_ERROR unsupported construct 'if (init; condition)' at line 2, column 10"},
};
INSTANTIATE_TEST_SUITE_P(ControlFlow, Language, ::testing::ValuesIn(kFlow));

// Overloads are chosen by parameter type and then by guard; when no guard holds, the call is an
// error. A captured variable is shared, not copied, so two calls of `inc` leave the outer `c` at
// 2. call_exists looks at argument types as well: Log takes one string elsewhere in these tables,
// yet the answer for 1 is false.
const Case kFunctions[] = {
    {"def f(int x) { \"int\" }\ndef f(string x) { \"string\" }\nf(1) + f(\"a\")", "OK intstring"},
    {"def f(x) : x < 0 { \"neg\" }\ndef f(x) : x >= 0 { \"pos\" }\nf(-1) + f(1)", "OK negpos"},
    {"def f(x) : x > 0 { 1 }\nf(0)", "EVAL_ERROR Guard evaluation failed with function 'f'"},
    {"var fs = [fun(x) { x + 1 }]\nfs[0](1)", "OK 2"},
    {"var c = 0\nvar inc = fun[c]() { c += 1 }\ninc()\ninc()\nc", "OK 2"},
    {"def twice(f, x) { f(f(x)) }\ntwice(fun(y) { y * 3 }, 2)", "OK 18"},
    {"\"abc\".size().to_string()", "OK 3"},
    {"var x = 3\nx.to_string().size()", "OK 1"},
    {"def f(a) { a }\nf(1, 2)", "EVAL_ERROR Function dispatch arity mismatch with function 'f'"},
    {"call_exists(Log, 1)", "OK false"},
    {"function_exists(\"nothere\")", "OK false"},
    {"is_type(TextCtrl(\"t\"), \"wxTextCtrlBase\")", "OK true"},
    {"eval(\"var q = 4\\nq * 2\")", "OK 8"},
    {"eval(\"1 +\")", "EVAL_ERROR Incomplete expression"},
    {"def g() { global gx = 5 }\ng()\ngx", "OK 5"},
};
INSTANTIATE_TEST_SUITE_P(Functions, Language, ::testing::ValuesIn(kFunctions));

// A thrown value reaches the handler as itself, so a vector still has its size, and a typed catch
// is passed over when the type differs: 1.5 skips string and lands in double. The inner finally
// runs before the outer catch, hence "f" + "in". A finally block does not replace the value being
// returned.
const Case kErrors[] = {
    {"var r = \"\"\ntry { eval(\"nosuch()\") } catch (e) { r = e.reason() }\nr", "OK Can not find object: nosuch"},
    {"var r = \"\"\ntry { throw([1, 2]) } catch (e) { r = to_string(e.size()) }\nr", "OK 2"},
    {"var r = \"\"\ntry { throw(1.5) } catch (string s) { r = \"s\" } catch (double d) { r = \"d\" }\nr", "OK d"},
    {"var r = \"\"\ntry { try { throw(\"in\") } finally { r += \"f\" } } catch (e) { r += e }\nr", "OK fin"},
    {"var r = \"\"\ntry { 1/0 } catch { r = \"any\" }\nr", "OK any"},
    {"throw(\"up\")", "EVAL_ERROR Uncaught exception: up"},
    {"def f() { try { return 1 } finally { Log(\"fin\") } }\nf()", "OK 1"},
};
INSTANTIATE_TEST_SUITE_P(Errors, Language, ::testing::ValuesIn(kErrors));

// Constructs that are refused at parse time, naming line and column.
const Case kUnsupported[] = {
    {"1\nclass Foo { }", "EVAL_ERROR unsupported construct 'class' at line 2, column 1"},
    {"attr x", "EVAL_ERROR unsupported construct 'attr' at line 1, column 1"},
    {"def Foo::bar() { }", "EVAL_ERROR unsupported construct 'def Type::method' at line 1, column 1"},
    {"var x = 1\nvar &r = x", "EVAL_ERROR unsupported construct reference variable at line 2, column 5"},
    {"var a = 1\nvar b\nb := a", "EVAL_ERROR unsupported construct ':=' at line 3, column 3"},
    {"  bind(Log, _)", "EVAL_ERROR unsupported construct 'bind' at line 1, column 3"},
    {"`+`(1, 2)", "EVAL_ERROR unsupported construct backtick operator name at line 1, column 1"},
    {"if (var x = 1; x > 0) { }", "EVAL_ERROR unsupported construct 'if (init; condition)' at line 1, column 5"},
    {"__FUNC__", "EVAL_ERROR unsupported construct '__FUNC__' at line 1, column 1"},
    {"var d = Dynamic_Object()", "EVAL_ERROR unsupported construct 'Dynamic_Object' at line 1, column 9"},
    {"def method_missing(x) { }", "EVAL_ERROR unsupported construct 'method_missing' at line 1, column 1"},
    {"use(\"x.chai\")", "EVAL_ERROR Can not find object: use"},
    {"load_module(\"x\")", "EVAL_ERROR Can not find object: load_module"},
};
// Columns count from 1 and point at the construct, so the & of "var &r" is at 5 and two leading
// spaces put `bind` at 3. The last two rows differ: `use` and `load_module` parse as ordinary
// calls and fail as unknown names, without a position.
INSTANTIATE_TEST_SUITE_P(Unsupported, Language, ::testing::ValuesIn(kUnsupported));

}  // namespace
