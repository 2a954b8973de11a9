// cmdlink-server's command line: --help's text and the options.
#include "options.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace cmdlink::tools {

namespace {

// Kept apart from the status 1 that main.cpp returns when the rules or the sockets cannot be set
// up, so that a script can tell a mistyped command line from a failed start.
constexpr int kExitUsage = 2;

// The raw string is closed and reopened around CMDLINK_INSTALLED_RULES, which therefore has to
// expand to a string literal: adjacent literals are joined at compile time. The defaults and
// limits quoted in the text are plain words that do not follow the code; the 200 bytes, for
// instance, are kLoggedTextBytes in report.cpp and have to be changed in both places.
constexpr const char kUsage[] = R"(Usage: cmdlink-server [OPTION]...
Stand-in for the AT and DCI command servers: listens on
/dev/socket/AT_COMMUNICATION_SERVER and /dev/socket/DCI_COMMUNICATION_SERVER,
takes one command record per connection and answers it as the first
matching rule of the rules file says. On a host, run it in a private /dev:
inside cmdlink-devns --no-server (cmdlink-devns alone starts one itself).
Stops on SIGINT or SIGTERM and removes its socket files. On SIGHUP it reads
the rules file again; when the new one is invalid it says why and keeps
answering from the rules it has.

Options:
  -r, --rules FILE         answer from FILE (default: the built-in modem rules,
                           the same as )" CMDLINK_INSTALLED_RULES R"()
      --at                 listen on the AT socket only
      --dci                listen on the DCI socket only (both: the default)
  -t, --threads N          worker threads (default: one per core)
      --record-timeout SECS
                           a command record must be whole within SECS seconds
                           of its connection's accept (default 10), else what
                           came is answered as short; an answer the client
                           takes nothing of for SECS is dropped
                           (--idle-timeout: the same)
      --max-connections N  at most N connections at once (default 512, and
                           fewer if the descriptor limit calls for it); at
                           the limit, the idlest one still reading its
                           record is closed for a new one
      --result-file-timeout SECS
                           remove a result file that the client has not
                           removed SECS seconds after its answer (default 60)
      --transcript FILE    append one JSON line per command to FILE, with the
                           time it was written
      --transcript-data    put the data of each answer into its transcript line
  -q, --quiet              log only errors: no line per command, no line when
                           it starts, reloads or stops
      --check              read the rules file, report every error in it and
                           warn about rules that never answer, rules that match
                           every command and unknown {...} placeholders; exit
  -v, --verbose            with --check: list the rules as understood
  -h, --help               show this text and exit
      --version            show the version and exit

The rules file is JSON: 'man cmdlink-server' describes its keys and what
they do.
A short or garbled command record is answered with status fail and the
reason in the buffer. An invalid rules file is refused with one line
FILE:LINE: reason for each error.
Log lines show at most 200 bytes of a command's texts. On SIGINT or SIGTERM
the server is gone within a second, whatever its workers are doing.

Exit status: 0 after a stop by SIGINT or SIGTERM or a valid --check, 1 when
the rules or the sockets could not be set up, 2 for a usage error.
)";

// NOLINTBEGIN(concurrency-mt-unsafe): option parsing (exit, getopt_long) runs before any thread
[[noreturn]] void UsageError(const std::string &message)
{
    std::fprintf(stderr, "cmdlink-server: %s\nTry 'cmdlink-server --help'.\n", message.c_str());
    // Ending the process here is what lets the callers go on without a return or break: the ':'
    // case in ParseOptions would otherwise fall into default, and Number would return a value it
    // has just refused.
    std::exit(kExitUsage);
}

// Returns a decimal number from low to high, both included, or ends the program with a usage error
// that names option. Callers can convert the result without checking it again.
unsigned long Number(const char *text, const char *option, unsigned long low, unsigned long high)
{
    char *end = nullptr;
    // strtoul reports overflow through errno but does not clear it on success, so an error left by
    // an earlier call would make a good number look bad.
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    // end == text catches a text without digits, *end one with something behind them, such as
    // "10s". The minus has its own test because strtoul accepts it and negates in unsigned
    // arithmetic: with a 64-bit long, "-18446744073709551615" comes back as 1, which the range
    // test would let through.
    if (errno != 0 || end == text || *end != '\0' || text[0] == '-' || value < low || value > high) {
        UsageError(std::string(option) + " takes a whole number from " + std::to_string(low) + " to " +
                   std::to_string(high) + ", not '" + text + "'");
    }
    return value;
}

} // namespace

// Goes through argv once, storing values as they come, so of a repeated option with a value the
// last one counts. Rules that involve two options wait until the loop is over, since the options
// may come in either order.
Options ParseOptions(int argc, char **argv)
{
    // Codes for the options without a short letter. Starting at 256 keeps them clear of the
    // characters getopt_long returns, such as 'r', ':' and '?'.
    enum {
        kAt = 256,
        kDci,
        kRecordTimeout,
        kMaxConnections,
        kResultFileTimeout,
        kTranscript,
        kTranscriptData,
        kCheck,
        kVersion
    };
    // With a null flag, getopt_long returns the last field of the matching row, which selects the
    // case below. Two names with the same code are synonyms. The row of zeros ends the table and
    // has to stay last.
    static const option kLong[] = {
        {"rules", required_argument, nullptr, 'r'},
        {"at", no_argument, nullptr, kAt},
        {"dci", no_argument, nullptr, kDci},
        {"threads", required_argument, nullptr, 't'},
        {"record-timeout", required_argument, nullptr, kRecordTimeout},
        {"idle-timeout", required_argument, nullptr, kRecordTimeout},
        {"max-connections", required_argument, nullptr, kMaxConnections},
        {"result-file-timeout", required_argument, nullptr, kResultFileTimeout},
        {"transcript", required_argument, nullptr, kTranscript},
        {"transcript-data", no_argument, nullptr, kTranscriptData},
        {"quiet", no_argument, nullptr, 'q'},
        {"check", no_argument, nullptr, kCheck},
        {"verbose", no_argument, nullptr, 'v'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    // Noted here instead of being written to options directly, because what --at means depends on
    // whether --dci is given too.
    bool onlyAt = false;
    bool onlyDci = false;
    // Silences getopt_long's own messages, so that UsageError's is the one the user sees.
    opterr = 0;
    for (;;) {
        // The leading ':' makes a missing value come back as ':' instead of '?', which gives it a
        // message of its own. A ':' after a letter means that the letter takes a value.
        const int c = getopt_long(argc, argv, ":r:t:qvh", kLong, nullptr);
        if (c == -1) {
            break;
        }
        switch (c) {
        case 'r':
            options.rulesPath = optarg;
            break;
        case kAt:
            onlyAt = true;
            break;
        case kDci:
            onlyDci = true;
            break;
        case 't':
            options.server.threads = static_cast<unsigned>(Number(optarg, "--threads", 1, 1024));
            break;
        case kRecordTimeout:
            // --idle-timeout arrives here too, so "--idle-timeout 0" is refused with a message
            // that names --record-timeout.
            options.server.recordTimeout = std::chrono::seconds(Number(optarg, "--record-timeout", 1, 86400));
            break;
        case kMaxConnections:
            options.server.maxConnections = Number(optarg, "--max-connections", 1, 1'000'000);
            break;
        case kResultFileTimeout:
            options.server.resultFileTimeout =
                std::chrono::seconds(Number(optarg, "--result-file-timeout", 1, 86400));
            break;
        case kTranscript:
            options.transcriptPath = optarg;
            break;
        case kTranscriptData:
            options.server.transcriptData = true;
            break;
        case 'q':
            options.server.quiet = true;
            break;
        case kCheck:
            options.check = true;
            break;
        case 'v':
            options.verbose = true;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            // Takes effect as soon as it is reached: "--help --bogus" prints the help and exits
            // with 0, while "--bogus --help" is a usage error.
            std::exit(0);
        case kVersion:
            std::printf("cmdlink-server %s\n", CMDLINK_TOOLS_VERSION);
            std::exit(0);
        case ':':
            UsageError(std::string("option '") + argv[optind - 1] + "' needs a value");
        default:
            UsageError(std::string("unknown option '") + argv[optind - 1] + "'");
        }
    }
    // optind now stands at the first argument that is neither an option nor an option's value. The
    // program takes none, so a leftover word is refused instead of ignored.
    if (optind < argc) {
        UsageError(std::string("unexpected argument '") + argv[optind] + "'");
    }
    if (options.verbose && !options.check) {
        UsageError("--verbose goes with --check");
    }
    if (options.server.transcriptData && options.transcriptPath.empty()) {
        UsageError("--transcript-data goes with --transcript");
    }
    // With both or neither given, the two are equal and the defaults of ServerOptions stay. With
    // one given, both fields are set: --at alone makes at true and dci false.
    if (onlyAt != onlyDci) {
        options.server.at = onlyAt;
        options.server.dci = onlyDci;
    }
    return options;
}
// NOLINTEND(concurrency-mt-unsafe)

} // namespace cmdlink::tools
