// Runs a script file laid out in "@@ title" chunks in one engine with the
// stand-in natives, writing one answer line per chunk:
//   title => OK <value>  |  title => EVAL_ERROR <reason>  |  title => CXX <what>
#pragma once

#include <functional>
#include <string>

namespace qv::script {

struct ChunkRunOptions {
    // After the chunks, call into the script as the dialog does:
    // buttonClicked, onAnswer, Log, a name that is code, cb2, nosuch.
    bool callbacks = false;
};

// Returns false when a text without chunks failed.
bool runChunks(const std::string& text, const std::string& fileName, const ChunkRunOptions& options,
               const std::function<void(const std::string&)>& out);

// Runs a text as the dialog would, with small limits so that any text ends
// quickly: evaluates it, calls buttonClicked and an answer handler, and
// evaluates it once more in the same engine (its definitions now exist).
// The fuzz target and its regression inputs go through here.
void runAsDialogWould(const std::string& text);

}  // namespace qv::script
