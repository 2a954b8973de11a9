// cmdlink-send -i: a session on a terminal, one command a line typed at a
// prompt; lines that begin with ':' switch the server and the target.
#ifndef CMDLINK_TOOLS_SEND_INTERACTIVE_H
#define CMDLINK_TOOLS_SEND_INTERACTIVE_H

#include "options.h"
#include "runner.h"

namespace cmdlink::tools::send {

// Reads and answers lines until :quit or the end of input. Returns 0, or 2
// when the history file cannot be written.
int RunInteractive(Runner &runner, const Options &options);

} // namespace cmdlink::tools::send

#endif
