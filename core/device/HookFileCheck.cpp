/*
 * Traces a hook command to the files its text names and returns the first reason to refuse one, or
 * an empty string. unsafeCommand splits the text into words, steps over assignments and launchers
 * to the program, then looks for the script when that program is a shell or interpreter. Each file
 * found goes through unsafeFile, which walks from the file up to the root. The text after a
 * shell's -c is fed back into unsafeCommand one level deeper. Nothing is cached: files are
 * examined anew on each call, and relative names are taken from the current folder.
 */
#include "core/device/HookFileCheck.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

struct Word {
    std::string text;
    bool plain = true;  // false when the shell works the text out when it runs
};

bool endsCommand(char c) { return std::strchr(";&|<>()\n", c) != nullptr; }

// The words of the command's first simple command, read as the shell reads
// them: quotes and backslashes taken away, the first unquoted operator ends
// the list.
std::vector<Word> firstCommandWords(const std::string& command) {
    // Words that touch are joined as in the shell: a'b c'd becomes the single word "ab cd". An
    // unclosed quote drops the word being read and returns those before it.
    std::vector<Word> words;
    size_t i = 0;
    const size_t n = command.size();
    for (;;) {
        while (i < n && (command[i] == ' ' || command[i] == '\t')) ++i;
        if (i >= n || endsCommand(command[i])) return words;
        Word w;
        // Only a bare ~ or one followed by a slash is replaced: with HOME=/root, ~/hook becomes
        // /root/hook. With HOME unset or empty the ~ stays in the text.
        if (command[i] == '~' && (i + 1 == n || command[i + 1] == '/')) {
            const char* home = std::getenv("HOME");
            if (home && *home) {
                w.text = home;
                ++i;
            }
        }
        while (i < n && command[i] != ' ' && command[i] != '\t' && !endsCommand(command[i])) {
            const char c = command[i++];
            if (c == '\'') {
                const size_t close = command.find('\'', i);
                if (close == std::string::npos) return words;  // the shell refuses it
                w.text.append(command, i, close - i);
                i = close + 1;
            } else if (c == '"') {
                while (i < n && command[i] != '"') {
                    if (command[i] == '$' || command[i] == '`') w.plain = false;
                    // Inside double quotes a backslash is dropped only before these characters;
                    // before others it stays in the text. The test for $ and ` above has already
                    // looked at the backslash, not at the character after it, so an escaped \$
                    // leaves the word plain.
                    if (command[i] == '\\' && i + 1 < n && std::strchr("$`\"\\\n", command[i + 1])) ++i;
                    w.text += command[i++];
                }
                if (i >= n) return words;
                ++i;
            } else if (c == '\\') {
                // The escaped character is added without the test below, so \* is a literal star
                // and the word stays plain. It also lets a word contain a blank or an operator.
                if (i < n) w.text += command[i++];
            } else {
                if (std::strchr("$`*?[", c)) w.plain = false;
                w.text += c;
            }
        }
        words.push_back(std::move(w));
    }
}

// True for NAME=value words, which the shell or env takes as variables and not as the program. A
// digit may not come first: A1=x matches, 1A=x and =x do not.
bool isAssignment(const Word& w) {
    const size_t eq = w.text.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (size_t i = 0; i < eq; ++i) {
        const char c = w.text[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
    }
    return true;
}

std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool isShell(const std::string& name) {
    for (const char* s : {"sh", "bash", "dash", "ash", "ksh", "mksh", "zsh"})
        if (name == s) return true;
    return false;
}

// Names that start with one of these, then digits and dots at most.
bool isInterpreter(const std::string& name) {
    // The version tail may be empty: "perl" and "python3.11" match, "python3-config" does not
    // because of the "-".
    for (const char* s : {"python", "perl", "ruby", "node", "php", "lua", "tclsh"}) {
        const size_t len = std::strlen(s);
        if (name.compare(0, len, s) == 0 && name.find_first_not_of("0123456789.", len) == std::string::npos)
            return true;
    }
    return false;
}

// stat follows links, so a link to a regular file counts; a folder or a missing path does not.
bool isRegularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The path from the root, without "." parts and doubled slashes (".." is
// kept: the folders it passes are looked at as they are).
std::string absolute(const std::string& path) {
    std::string full = path;
    if (path.empty() || path[0] != '/') {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return path;
        full = std::string(cwd) + "/" + path;
    }
    // Rebuilt part by part: "/opt//hooks/./run" gives "/opt/hooks/run". Empty parts come from
    // doubled or trailing slashes.
    std::string out;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos) end = full.size();
        const std::string part = full.substr(start, end - start);
        if (!part.empty() && part != ".") out += "/" + part;
        start = end + 1;
    }
    return out.empty() ? "/" : out;
}

// The file the shell would start for this program name, or "" when it
// names none (a built-in, or not found).
std::string programFile(const std::string& name, const char* searchPath) {
    // A name with a slash bypasses PATH, as in the shell, and is taken relative to the current
    // folder unless it starts with one.
    if (name.find('/') != std::string::npos) return isRegularFile(name) ? absolute(name) : std::string();
    const char* path = searchPath ? searchPath : std::getenv("PATH");
    const std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        const size_t end = folders.find(':', start);
        std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH entry, as in "/bin::/usr/bin", stands for the current folder.
        if (folder.empty()) folder = ".";
        const std::string candidate = folder + "/" + name;
        if (isRegularFile(candidate) && ::access(candidate.c_str(), X_OK) == 0) return absolute(candidate);
        if (end == std::string::npos) return std::string();
        start = end + 1;
    }
}

// Gives the reason against one file or folder, empty when there is none. Mode 0755 passes, while
// 0775 is refused for its group write bit. A path that stat cannot read is refused too.
std::string unsafeNode(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return path + " cannot be examined";
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return path + " belongs to another user";
    if (st.st_mode & (S_IWGRP | S_IWOTH)) return path + " can be written by other users";
    return std::string();
}

// The file and every folder above it, nearest first.
std::string unsafeChain(const std::string& file) {
    // For /opt/hooks/run this examines the file, then /opt/hooks, /opt and, once the path has
    // become empty, "/". The folders matter because whoever can write to one can replace what lies
    // in it.
    std::string path = file;
    for (;;) {
        std::string reason = unsafeNode(path.empty() ? "/" : path);
        if (!reason.empty()) return reason;
        if (path.empty() || path == "/") return std::string();
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
}

// Walks the path as written first, then the path with links resolved when the two differ, since a
// link and its target can lie under different folders. A path realpath cannot resolve is refused.
std::string unsafeFile(const std::string& file) {
    std::string reason = unsafeChain(file);
    if (!reason.empty()) return reason;
    char resolved[PATH_MAX];
    if (!::realpath(file.c_str(), resolved)) return file + " cannot be examined";
    return resolved == file ? std::string() : unsafeChain(resolved);
}

// Words that start the program after them ("exec /opt/hook", "env X=1 hook").
bool isLauncher(const std::string& name) {
    for (const char* s : {"exec", "command", "env", "nohup", "setsid"})
        if (name == s) return true;
    return false;
}

// For "env X=1 sh /opt/hook.sh" the first round examines env, the second skips X=1 and examines
// sh, and the loop below then examines /opt/hook.sh. A non-empty result is a refusal; an empty one
// means no reason was found among the files looked at.
std::string unsafeCommand(const std::string& command, const char* searchPath, int depth) {
    const std::vector<Word> words = firstCommandWords(command);
    size_t i = 0;
    std::string name;
    // name is empty until a launcher has been passed, so words starting with "-" are skipped as
    // options only after one.
    for (;;) {
        while (i < words.size() && (isAssignment(words[i]) || (!name.empty() && words[i].text[0] == '-'))) ++i;
        if (i >= words.size() || !words[i].plain) return std::string();
        const std::string program = programFile(words[i].text, searchPath);
        if (!program.empty()) {
            std::string reason = unsafeFile(program);
            if (!reason.empty()) return reason;
        }
        name = baseName(words[i].text);
        // Launchers are tested before the empty program, because exec is a shell built-in and
        // usually has no file on PATH; the program after it must still be looked at.
        if (!isLauncher(name)) {
            if (program.empty()) return std::string();
            break;
        }
        ++i;
    }

    const bool shell = isShell(name);
    if (!shell && !isInterpreter(name)) return std::string();
    // The script: the first argument that is no option; for a shell's -c,
    // the command text after it.
    for (size_t k = i + 1; k < words.size(); ++k) {
        const Word& w = words[k];
        // The text after -c is a command of its own, so "sh -c '/opt/hook a'" leads to /opt/hook.
        // The depth test bounds the recursion: calls at depth 0 to 4 may go one deeper, one at
        // depth 5 may not. For an interpreter, -c is skipped like other options.
        if (shell && w.text == "-c") {
            if (k + 1 >= words.size() || !words[k + 1].plain || depth > 4) return std::string();
            return unsafeCommand(words[k + 1].text, searchPath, depth + 1);
        }
        if (!w.text.empty() && w.text[0] == '-') continue;
        // A first argument that is no regular file ends the search; later arguments are not tried
        // as scripts.
        if (!w.plain || !isRegularFile(w.text)) return std::string();
        return unsafeFile(absolute(w.text));
    }
    return std::string();
}

}  // namespace

std::string unsafeHookFile(const std::string& command, const char* searchPath) {
    return unsafeCommand(command, searchPath, 0);
}
