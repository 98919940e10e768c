// The lexer of the script language and its tokens: the text as identifiers,
// numbers, strings (with their ${...} parts), characters, operators and
// line ends, one token at a time.
#pragma once

#include <cstring>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "admin/script/Ast.h"
#include "admin/script/Operators.h"
#include "admin/script/ScriptErrors.h"
#include "admin/script/Value.h"

namespace qv::script {

enum class Tok { End, Newline, Ident, Number, String, Char, Op };

// A piece of a string token: literal text, or the text of a ${...} part
// (from begin to end in the script text).
struct StrPart {
    bool expr = false;
    std::string text;
    uint32_t begin = 0;
    uint32_t end = 0;
};

// The words the parser treats apart from other names: its keywords and the
// names it replaces or refuses.
inline bool isReservedWord(std::string_view w) {
    static constexpr std::string_view words[] = {
        "def",      "var",     "auto",     "global",    "GLOBAL",   "fun",          "if",
        "else",     "while",   "for",      "break",     "continue", "return",       "try",
        "catch",    "finally", "switch",   "case",      "default",  "true",         "false",
        "class",    "attr",    "__LINE__", "Infinity",  "NaN",      "__FILE__",     "__FUNC__",
        "__CLASS__", "Dynamic_Object", "method_missing", "bind"};
    for (std::string_view k : words) {
        if (k.size() != w.size() || k[0] != w[0]) continue;
        size_t i = 1;
        while (i < k.size() && k[i] == w[i]) ++i;
        if (i == k.size()) return true;
    }
    return false;
}

struct Token {
    Tok t = Tok::End;
    bool reserved = false;  // an identifier that is a reserved word
    const BinaryOperator* binary = nullptr;  // an operator token that is one
    std::string_view text;  // identifier, operator: where it is in the script text
    uint32_t offset = 0;    // where the token starts in the script text
    Value value;                 // number, char
    std::vector<StrPart> parts;  // string
};

// Reads the part of src from begin to end; places are reported through the
// tree's line index.
class Lexer {
public:
    Lexer(const std::string& src, size_t begin, size_t end, const SyntaxTree& tree)
        : s_(src), p_(begin), end_(end), tree_(tree) {}

    // The next token into t (whose storage is used again); End once the
    // text is used up, again on every call.  Runs of line ends give one
    // Newline token.
    void next(Token& t) {
        if (!queue_.empty()) return pop(t);
        if (!started_) {
            started_ = true;
            if (tree_.where(uint32_t(p_)).line == 1 && end_ - p_ >= 2 && s_.compare(p_, 2, "#!") == 0)
                while (p_ < end_ && s_[p_] != '\n') advance();
        }
        for (;;) {
            skipBlanks();
            t.binary = nullptr;
            t.reserved = false;
            t.text = std::string_view();
            t.offset = uint32_t(p_);
            if (p_ >= end_) {
                t.t = Tok::End;
                return emit(t);
            }
            char c = s_[p_];
            if (c == '\n') {
                advance();
                t.t = Tok::Newline;
                if (!lastNewline_) return emit(t);
                if (!queue_.empty()) return pop(t);
                continue;
            }
            if (isIdentStart(c)) {
                size_t b = p_;
                while (p_ < end_ && isIdentChar(s_[p_])) advance();
                t.t = Tok::Ident;
                t.text = std::string_view(s_.data() + b, p_ - b);
                t.reserved = isReservedWord(t.text);
            } else if (c >= '0' && c <= '9') {
                lexNumber(t);
            } else if (c == '"') {
                lexString(t);
            } else if (c == '\'') {
                lexChar(t);
            } else if (c == '`') {
                unsupportedHere("backtick operator name");
            } else {
                lexOp(t);
            }
            return emit(t);
        }
    }

private:
    static bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
    static bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

    void advance() { ++p_; }
    char peek(size_t k = 0) const { return p_ + k < end_ ? s_[p_ + k] : '\0'; }
    void pop(Token& t) {
        t = std::move(queue_.front());
        queue_.pop_front();
    }
    // Hands out t after the tokens a comment queued before it.
    void emit(Token& t) {
        lastNewline_ = t.t == Tok::Newline;
        if (queue_.empty()) return;
        queue_.push_back(std::move(t));
        pop(t);
    }
    [[noreturn]] void fail(const std::string& why) { failAt(why, p_); }
    [[noreturn]] void failAt(const std::string& why, size_t at) {
        const Position p = tree_.where(uint32_t(at));
        throwEval(why, p.line, p.col);
    }
    [[noreturn]] void unsupportedHere(const std::string& what) {
        const Position p = tree_.where(uint32_t(p_));
        unsupported(what, p.line, p.col);
    }

    void skipBlanks() {
        while (p_ < end_) {
            char c = s_[p_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '#' || (c == '/' && peek(1) == '/')) {
                while (p_ < end_ && s_[p_] != '\n') advance();
            } else if (c == '/' && peek(1) == '*') {
                size_t at = p_;
                advance();
                advance();
                bool newline = false;
                while (p_ < end_ && !(s_[p_] == '*' && peek(1) == '/')) {
                    if (s_[p_] == '\n') newline = true;
                    advance();
                }
                if (p_ >= end_) failAt("Unclosed block comment", at);
                advance();
                advance();
                if (newline) {
                    Token t;
                    t.t = Tok::Newline;
                    t.offset = uint32_t(p_);
                    queue_.push_back(std::move(t));
                    lastNewline_ = true;
                }
            } else {
                return;
            }
        }
    }

    void lexNumber(Token& t) {
        t.t = Tok::Number;
        int base = 10;
        size_t b = p_;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            base = 16;
            advance();
            advance();
        } else if (peek() == '0' && (peek(1) == 'b' || peek(1) == 'B')) {
            base = 2;
            advance();
            advance();
        }
        size_t digitsStart = p_;
        bool floating = false;
        auto isDigit = [&](char c) {
            if (base == 16) return std::isxdigit(static_cast<unsigned char>(c)) != 0;
            if (base == 2) return c == '0' || c == '1';
            return c >= '0' && c <= '9';
        };
        while (isDigit(peek())) advance();
        if (p_ == digitsStart) fail("Invalid number");
        if (base == 10) {
            if (peek() == '.' && peek(1) >= '0' && peek(1) <= '9') {
                floating = true;
                advance();
                while (peek() >= '0' && peek() <= '9') advance();
            }
            if ((peek() == 'e' || peek() == 'E') &&
                ((peek(1) >= '0' && peek(1) <= '9') ||
                 ((peek(1) == '+' || peek(1) == '-') && peek(2) >= '0' && peek(2) <= '9'))) {
                floating = true;
                advance();
                if (peek() == '+' || peek() == '-') advance();
                while (peek() >= '0' && peek() <= '9') advance();
            }
        }
        std::string_view digits(s_.data() + digitsStart, p_ - digitsStart);
        if (floating) {
            std::string all = s_.substr(b, p_ - b);
            double d = std::strtod(all.c_str(), nullptr);
            NumKind k = NumKind::Double;
            if (peek() == 'f' || peek() == 'F') {
                k = NumKind::Float;
                advance();
            } else if (peek() == 'l' || peek() == 'L') {
                advance();
            }
            if (isIdentChar(peek())) fail("Invalid number");
            t.value = Value::number(Number::ofDouble(k, d));
            return;
        }
        bool isUnsigned = false;
        int longs = 0;
        for (int i = 0; i < 3; ++i) {
            char c = peek();
            if ((c == 'u' || c == 'U') && !isUnsigned) {
                isUnsigned = true;
                advance();
            } else if ((c == 'l' || c == 'L') && longs == 0) {
                advance();
                longs = 1;
                if (peek() == c) {
                    advance();
                    longs = 2;
                }
            } else {
                break;
            }
        }
        if (isIdentChar(peek())) fail("Invalid number");
        uint64_t v = 0;
        for (char c : digits) {
            unsigned d = c <= '9' ? unsigned(c - '0') : unsigned((c | 0x20) - 'a' + 10);
            if (__builtin_mul_overflow(v, uint64_t(base), &v) || __builtin_add_overflow(v, uint64_t(d), &v))
                fail("Number too large");
        }
        const uint64_t intMax = 0x7fffffff, uintMax = 0xffffffff, longMax = 0x7fffffffffffffffull;
        NumKind k;
        if (longs == 2) {
            k = isUnsigned ? NumKind::ULongLong : (v <= longMax ? NumKind::LongLong : NumKind::ULongLong);
        } else if (longs == 1) {
            k = isUnsigned ? NumKind::ULong : (v <= longMax ? NumKind::Long : NumKind::ULong);
        } else if (isUnsigned) {
            k = v <= uintMax ? NumKind::UInt : NumKind::ULong;
        } else if (v <= intMax) {
            k = NumKind::Int;
        } else if (base != 10 && v <= uintMax) {
            k = NumKind::UInt;
        } else if (v <= longMax) {
            k = NumKind::Long;
        } else {
            k = NumKind::ULong;
        }
        t.value = Value::number(Number::ofUnsigned(k, v));
    }

    // One escape after the backslash; appends the bytes it stands for.
    void lexEscape(std::string& out) {
        advance();  // backslash
        if (p_ >= end_) fail("Unknown escaped sequence in string");
        char c = s_[p_];
        auto hexval = [](char h) {
            return h <= '9' ? h - '0' : (h | 0x20) - 'a' + 10;
        };
        switch (c) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case '\'': out += '\''; break;
        case '?': out += '?'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'v': out += '\v'; break;
        case '$': out += '$'; break;
        case 'x': {
            advance();
            int v = 0, n = 0;
            while (n < 2 && std::isxdigit(static_cast<unsigned char>(peek()))) {
                v = v * 16 + hexval(peek());
                advance();
                ++n;
            }
            if (n == 0) fail("Unknown escaped sequence in string");
            out += char(v);
            return;
        }
        case 'u':
        case 'U': {
            int want = c == 'u' ? 4 : 8;
            advance();
            uint32_t cp = 0;
            for (int n = 0; n < want; ++n) {
                if (!std::isxdigit(static_cast<unsigned char>(peek()))) fail("Incomplete unicode escape sequence");
                cp = cp * 16 + uint32_t(hexval(peek()));
                advance();
            }
            if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) fail("Invalid 32 bit universal character");
            if (cp < 0x80) {
                out += char(cp);
            } else if (cp < 0x800) {
                out += char(0xc0 | (cp >> 6));
                out += char(0x80 | (cp & 0x3f));
            } else if (cp < 0x10000) {
                out += char(0xe0 | (cp >> 12));
                out += char(0x80 | ((cp >> 6) & 0x3f));
                out += char(0x80 | (cp & 0x3f));
            } else {
                out += char(0xf0 | (cp >> 18));
                out += char(0x80 | ((cp >> 12) & 0x3f));
                out += char(0x80 | ((cp >> 6) & 0x3f));
                out += char(0x80 | (cp & 0x3f));
            }
            return;
        }
        default:
            if (c >= '0' && c <= '7') {
                int v = 0, n = 0;
                while (n < 3 && peek() >= '0' && peek() <= '7') {
                    v = v * 8 + (peek() - '0');
                    advance();
                    ++n;
                }
                out += char(v & 0xff);
                return;
            }
            fail("Unknown escaped sequence in string");
        }
        advance();
    }

    void lexString(Token& t) {
        t.t = Tok::String;
        t.parts.clear();
        const size_t at = p_;
        advance();
        StrPart cur;
        for (;;) {
            if (p_ >= end_) failAt("Unclosed quoted string", at);
            char ch = s_[p_];
            if (ch == '"') {
                advance();
                break;
            }
            if (ch == '\\') {
                lexEscape(cur.text);
            } else if (ch == '$' && peek(1) == '{') {
                t.parts.push_back(std::move(cur));
                cur = StrPart();
                advance();
                advance();
                StrPart e;
                e.expr = true;
                size_t b = p_;
                int depth = 1;
                while (p_ < end_) {
                    char x = s_[p_];
                    if (x == '"') {  // a nested string: skip it whole
                        advance();
                        while (p_ < end_ && s_[p_] != '"') {
                            if (s_[p_] == '\\' && p_ + 1 < end_) advance();
                            advance();
                        }
                        if (p_ < end_) advance();
                        continue;
                    }
                    if (x == '{') ++depth;
                    if (x == '}' && --depth == 0) break;
                    advance();
                }
                if (p_ >= end_) failAt("Unclosed in-string eval", at);
                e.begin = uint32_t(b);
                e.end = uint32_t(p_);
                advance();
                t.parts.push_back(std::move(e));
            } else {
                cur.text += ch;
                advance();
            }
        }
        t.parts.push_back(std::move(cur));
    }

    void lexChar(Token& t) {
        t.t = Tok::Char;
        const size_t at = p_;
        advance();
        std::string v;
        while (p_ < end_ && s_[p_] != '\'') {
            if (s_[p_] == '\n') break;
            if (s_[p_] == '\\')
                lexEscape(v);
            else {
                v += s_[p_];
                advance();
            }
        }
        if (p_ >= end_ || s_[p_] != '\'') failAt("Unclosed single-quoted string", at);
        advance();
        if (v.size() != 1) failAt("Single-quoted strings must be 1 character long", at);
        t.value = Value::number(Number::of(NumKind::Char, int8_t(v[0])));
    }

    void lexOp(Token& t) {
        static const char* ops[] = {"<<=", ">>=", "...", "==", "!=", "<=", ">=", "&&", "||", "<<", ">>", "+=", "-=",
                                    "*=",  "/=",  "%=",  "&=", "^=", "|=", ":=", "++", "--", "::", "..", "+",  "-",
                                    "*",   "/",   "%",   "<",  ">",  "=",  "!",  "~",  "&",  "|",  "^",  "?",  ":",
                                    ",",   ";",   ".",   "(",  ")",  "[",  "]",  "{",  "}"};
        constexpr size_t count = sizeof ops / sizeof ops[0];
        // (Longer operators come first; each first character has its own
        // short list of them.)
        static const struct Known {
            size_t length[count];
            const BinaryOperator* binary[count];
            uint8_t first[256][5];  // the operators beginning with a character, ended by count
            Known() {
                for (auto& f : first) f[0] = count;
                for (size_t i = 0; i < count; ++i) {
                    length[i] = std::strlen(ops[i]);
                    binary[i] = binaryOperatorOf(ops[i]);
                    uint8_t* f = first[static_cast<unsigned char>(ops[i][0])];
                    size_t k = 0;
                    while (f[k] != count) ++k;
                    f[k] = uint8_t(i);
                    f[k + 1] = count;
                }
            }
        } known;
        for (const uint8_t* f = known.first[static_cast<unsigned char>(s_[p_])]; *f != count; ++f) {
            const size_t i = *f;
            const char* op = ops[i];
            const size_t n = known.length[i];
            if (end_ - p_ >= n && (n < 2 || s_[p_ + 1] == op[1]) && (n < 3 || s_[p_ + 2] == op[2])) {
                t.t = Tok::Op;
                t.text = std::string_view(s_.data() + p_, n);
                t.binary = known.binary[i];
                p_ += n;
                return;
            }
        }
        fail("Illegal character");
    }

    const std::string& s_;
    size_t p_;
    size_t end_;
    const SyntaxTree& tree_;
    std::deque<Token> queue_;  // line ends of block comments, then the token after them
    bool started_ = false;
    bool lastNewline_ = false;
};

}  // namespace qv::script
