// Whether another local user could put its own commands into a hook.
//
// A hook command runs with this process's rights (root, as a rule), so the
// files it starts must be as safe as the configuration that names them: the
// program the command starts (a path, or the name found along PATH as the
// shell finds it) and, when that program is a shell or a script
// interpreter, the script it is given (or, for "sh -c TEXT", the program
// TEXT starts).  Each such file, and every folder above it, must belong to
// root or to this process's user and be writable by no one else.  Links are
// followed, and the folders on both sides of a link are checked.
//
// Only what the command's text names plainly is looked at: a program that
// is a shell built-in or is not found, or whose name the shell works out
// only when it runs ("$HOME/x", `cmd`), is left to the shell.
#pragma once

#include <string>

// Empty when the command may run; otherwise the reason, naming the file or
// folder another user can change.  searchPath stands for PATH (nullptr:
// this process's own).
std::string unsafeHookFile(const std::string& command, const char* searchPath = nullptr);
