// qvscript: runs an administration script without a hub or a window.
//
//   qvscript [--callbacks] FILE
//
// A file whose lines include "@@ title" lines is run chunk by chunk in one
// engine (definitions carry over), printing one answer line per chunk:
//   title => OK <value>  |  title => EVAL_ERROR <reason>  |  title => CXX <what>
// Any other file is run as one text; an error is printed with its line and
// column and the exit status is 1.  With --callbacks the runner then calls
// into the script the way the dialog does (buttonClicked, an answer handler
// held in a global, a native, ...).
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "admin/standins/ChunkRunner.h"

int main(int argc, char** argv) {
    qv::script::ChunkRunOptions options;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--callbacks") {
            options.callbacks = true;
        } else if (a == "-h" || a == "--help") {
            std::printf("usage: qvscript [--callbacks] FILE\n");
            return 0;
        } else {
            file = a;
        }
    }
    if (file.empty()) {
        std::fprintf(stderr, "usage: qvscript [--callbacks] FILE\n");
        return 2;
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "qvscript: cannot read %s\n", file.c_str());
        return 2;
    }
    std::stringstream buf;
    buf << in.rdbuf();
    bool ok = qv::script::runChunks(buf.str(), file, options, [](const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), stdout);
        std::fflush(stdout);
    });
    return ok ? 0 : 1;
}
