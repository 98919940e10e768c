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

}  // namespace qv::script
