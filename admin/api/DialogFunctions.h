// The functions a hub's administration script can call, declared once: their
// names, parameter types and results, with the handle classes and their
// base-class relations.  The dialog binds its implementations to this table,
// the stand-ins of qvscript bind theirs to the same entries, and the tests
// check both against it.  Also the text helpers both sides share.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "admin/script/ScriptEngine.h"

namespace qv::admin {

struct DialogFunction {
    const char* name;
    std::vector<script::ParamType> params;
    const char* result;  // "none", "bool", "int", "string", "text", a handle class, ...
};

// The dialog's functions in registration order (overloads in the order the
// engine tries them).
const std::vector<DialogFunction>& dialogFunctions();
// derived -> base: a parameter of class base takes a handle of class derived.
const std::vector<std::pair<const char*, const char*>>& dialogBaseClasses();
// The class names typed script parameters and is_type() may name.
const std::vector<const char*>& dialogTypeNames();

// Registers implementations on an engine by the table: each bind() takes the
// table's next entry of that name, with its parameter types.  A name the
// table does not have (or has no more overloads of) is a programming error.
class DialogFunctionBinder {
public:
    explicit DialogFunctionBinder(script::ScriptEngine& engine) : engine_(engine) {}
    void bind(const char* name, script::NativeFunction fn);
    // The base-class relations and type names of the table.
    void addClasses();
    // The entries not bound yet, by name.
    std::vector<std::string> unbound() const;

private:
    script::ScriptEngine& engine_;
    std::vector<bool> bound_ = std::vector<bool>(dialogFunctions().size(), false);
};

// --- text helpers of the dialog's functions ----------------------------------

// A string tokenizer as the toolkit's in its default mode, by characters
// (UTF-8): when every delimiter is white space, runs of delimiters count as
// one and no empty token is returned; otherwise an empty token is returned
// between two adjacent delimiters, but none after a delimiter at the very
// end.  Tokens are found as they are asked for.
class StringTokens {
public:
    StringTokens(std::string text, const std::string& delims);
    bool hasMore();
    // The next token; empty when there is none.
    std::string next();
    // The bytes it holds.
    size_t bytes() const { return text_.capacity() + delims_.capacity(); }

private:
    size_t charAt(size_t i) const;  // length of the character at byte i
    bool delimiterAt(size_t i, size_t n) const;
    void skipDelimiters();

    std::string text_;
    std::string delims_;
    bool allSpace_ = false;
    size_t pos_ = 0;
};

// Every token of text at once.
std::vector<std::string> tokenizeDefault(const std::string& text, const std::string& delims);
// The text without the white space around it and without CR and LF.
std::string removeCrLfAndTrim(const std::string& text);
// Characters (code points) of a UTF-8 text.
int32_t utf8Length(const std::string& text);

}  // namespace qv::admin
