// cmdlink-server's command line (options.cpp).
#ifndef CMDLINK_TOOLS_OPTIONS_H
#define CMDLINK_TOOLS_OPTIONS_H

#include <string>

#include "server.h"

namespace cmdlink::tools {

struct Options {
    ServerOptions server;
    std::string rulesPath; // "": the built-in rules
    std::string transcriptPath;
    bool check = false;
    bool verbose = false; // --check lists the rules
};

// The options of argv; for --help, --version and a usage error it prints
// and exits (status 0, 0 and 2).
Options ParseOptions(int argc, char **argv);

} // namespace cmdlink::tools

#endif
