// The parser's tree stays proportional to its text, and places in a large
// text are still reported right.
#include <string>

#include <gtest/gtest.h>

#include "admin/script/Ast.h"
#include "admin/script/ScriptEngine.h"

namespace {

using namespace qv::script;

// A text of just under `size` bytes made of `unit` repeated, ended by `tail`.
std::string repeatTo(size_t size, const std::string& unit, const std::string& tail, const std::string& head = "") {
    // The tail's room is reserved on each pass, so the result stays within size as long as head
    // and tail alone fit. The loop ends only because s grows, so unit must not be empty.
    std::string s = head;
    while (s.size() + unit.size() + tail.size() <= size) s += unit;
    return s + tail;
}

struct Shape {
    const char* name;
    std::string text;
};

// GoogleTest finds this by argument-dependent lookup when it prints a parameter, so a failure
// shows the short name.
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

// A sum of 100 ones: 99 times "1+", then "1" and a line feed, 200 bytes in all.
std::string sumLine() {
    std::string sum;
    for (int i = 0; i < 99; ++i) sum += "1+";
    return sum + "1\n";
}

const size_t kSize = 1u << 20;

class TreeSize : public ::testing::TestWithParam<Shape> {};

TEST_P(TreeSize, StaysWithinASmallMultipleOfItsText) {
    const std::string& text = GetParam().text;
    auto program = parseProgram(text, "big", ParseLimits());
    ASSERT_NE(program->root, nullptr);
    // The bound is a ratio, so small statements are the hard case: "x\n" is two bytes, which
    // leaves its part of the tree 20 bytes on average.
    EXPECT_LE(program->tree.heldBytes(), 10 * text.size());
}

// The names returned by the last argument become part of the test names, so they must be unique
// and hold only letters, digits and underscores. "vector" needs its own head and tail to come out
// as "[1,1,...,1]".
INSTANTIATE_TEST_SUITE_P(
    Parser, TreeSize,
    ::testing::Values(
        Shape{"code", repeatTo(kSize,
                               "var item = values[i] + offset * 3\n"
                               "if (item.size() > 2) { out += to_string(item) + \"; \" } else { Log(\"short\") }\n"
                               "settings[\"name\"] = SubStr(text, 1, 3)\n",
                               "")},
        Shape{"sums", repeatTo(kSize, sumLine(), "")}, Shape{"vector", repeatTo(kSize, "1,", "1]", "[")},
        Shape{"names", repeatTo(kSize, "x\n", "")}, Shape{"strings", repeatTo(kSize, "\"a${x}b\"\n", "")},
        Shape{"calls", repeatTo(kSize, "f(a, [b], c.d(e))\n", "")}),
    [](const ::testing::TestParamInfo<Shape>& i) { return std::string(i.param.name); });

TEST(Parser, PlacesFarIntoALargeTextAreRight) {
    struct Case {
        const char* tail;
        const char* reason;
        int col;
    } cases[] = {
        {"  var y = 1 2\n", "Two expressions missing line separator", 13},
        {"  print(\"${ 1 + }\")\n", "Incomplete expression", 17},
        {"  nope\n", "Can not find object: nope", 3},
    };
    for (const Case& c : cases) {
        // The head declares x, so the first error met is the one in the tail. The filler's comment
        // spans a line feed, so line feeds inside comments must be counted too.
        const std::string text = repeatTo(kSize, "x = 1 /* a\n comment */\n", "", "var x = 0\n") + c.tail;
        int lines = 1;
        for (char ch : text) lines += ch == '\n';
        ScriptEngine engine;
        auto r = engine.evaluate(text);
        ASSERT_FALSE(r.ok) << c.tail;
        EXPECT_EQ(r.error.reason, c.reason) << c.tail;
        EXPECT_EQ(r.error.line, lines - 1) << c.tail;
        EXPECT_EQ(r.error.col, c.col) << c.tail;
    }
}

}  // namespace
