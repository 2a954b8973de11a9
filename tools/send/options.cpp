#include "options.h"

#include <cmdlink/communication.h>

#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace cmdlink::tools::send {

namespace {

// 67108864 bytes, well within an int, which is what lets -m narrow its range-checked long without
// loss.
constexpr int kLargestMaxBytes = 64 << 20;

constexpr const char kUsage[] = R"(Usage: cmdlink-send [OPTION]... COMMAND...
  or:  cmdlink-send [OPTION]... --file FILE
  or:  cmdlink-send [OPTION]... -i
Sends COMMAND (its words joined by single blanks) to the AT command server,
or with --dci to the DCI server, through libcmdlink, waits for the result
and prints the result data on standard output. With --file, each line of
FILE is a command of its own, answered in order; with -i, the commands are
typed at a prompt.

Options:
  -d, --dci              send to the DCI server (/dev/socket/DCI_COMMUNICATION_SERVER)
                         instead of the AT server (/dev/socket/AT_COMMUNICATION_SERVER)
  -T, --target T         put T (at most 32 characters) in the record's target
                         field (default: empty)
  -t, --timeout SECS     give up when the exchange (connect, send and the
                         whole answer) has not ended after SECS seconds,
                         fractions allowed (default 10; 0 waits for ever)
      --wait SECS        before the first command, wait up to SECS seconds for
                         the server's socket to appear and accept (default 0:
                         try once)
  -m, --max-bytes N      size of the buffer handed to the library for the
                         result data (default 65536); data in the record must
                         not be longer than N bytes, data in a result file
                         must be shorter, else the command fails (too-large)
  -f, --file FILE        read the commands from FILE (- for standard input,
                         which must not be a terminal: see -i), one a line;
                         blank lines are skipped
  -e, --stop-on-error    with --file: stop after the first command that fails
  -i, --interactive      a session on a terminal: commands typed at a prompt,
                         with line editing; lines that begin with ':' are the
                         session's own (:help lists them)
      --history FILE     with -i: read the line history from FILE and save it
                         there at the end (default: kept in memory only)
      --echo             text output: print each command on a line of its
                         own before its answer
      --separator TEXT   text output: print TEXT on a line of its own after
                         each answer, whatever became of the command
  -j, --json             print one JSON object (one line) per command instead
                         of the bare data
      --data=FORM        print the data as text (the default: the bytes as
                         they came), hex or base64
      --log=WHEN         the library's log lines (a dozen or more per command,
                         on standard error): failure (the default: only for a
                         command that fails; never with -i), always, or never
  -q, --quiet            no library log lines (--log=never) and no messages on
                         standard error but usage errors: the exit status
                         tells
  -h, --help             show this text and exit
      --version          show the version and exit

The command record goes out with status COMM_RET_NOT_SET, no data and
transmission mode TRANS_BY_BUFFER; the server's answer decides the rest. The library does not say
how many bytes it delivered, so the data are taken to end at their first NUL
byte (data in the record cannot hold one). A command that fails may still
bring data (an error text from the server); they are printed as well. The
library's own error texts (COMMONICATION:...) are no data: they go into the
message. Text data that lack a final newline get one on a terminal, with
--file, --echo or --separator, and before a message where standard
output and error are one file (2>&1).

With --json, each command prints one line:
  {"command":C,"server":"at"|"dci","target":T,"status":S,"exit":E,
   "elapsed_ms":MS,"bytes":N,"data":D,"message":M,"errno":X,"reason":R,
   "socket":P,"hint":H,"line":L}
N counts the result data bytes, D is them in --data's form (text that is
not UTF-8 shows as null), E is the command's exit status; "message" comes
with failures only, "errno" (the symbolic name, as ENOENT) and "reason"
(the system's text) with failures that have one, "socket" and "hint" with
a failed connect, "line" (the line number) with --file. A file that cannot
be opened or read is a line too, with "command" null. S is one of:
  ok                 the command succeeded
  command-failed     the server's status said that it failed
  no-answer          the server closed the connection without answering
  cut-short          the server's answer ended before the whole record came
  too-large          the result data do not fit --max-bytes
  bad-answer         the answer breaks the protocol (its status, a field, the
                     data's length, the result file)
  not-utf8           it succeeded, but its data are not UTF-8 (--data=text)
  time-out           no connection, command sent or whole answer within --timeout
  could-not-connect  no server listens
  not-taken          the server took no command
  usage              (--file) a line that cannot be a command, or a file
                     that cannot be read

Exit status:
  0  the command succeeded
  1  the command failed (any status but those below), or the answer could
     not be written
  2  usage error
  3  could not connect to the server, or it took no command
  4  time-out: the exchange did not end within --timeout
With --file, the exit status of the first command that failed, else 0.
Every non-zero status comes with a one-line message on standard error
(none with -q; with -i, on standard output after the answer). A closed
output pipe ends the tool quietly, as SIGPIPE ends other tools (the shell
shows status 141).

Examples:
  cmdlink-devns -- cmdlink-send AT+CSQ
  cmdlink-send -j -t 2 ATI
  printf 'AT+CSQ\nATI\n' | cmdlink-send --json --file -
  printf 'AT+CSQ\nATI\n' | cmdlink-send --echo --separator END --file -
  cmdlink-send --wait 5 AT+CSQ
)";

// The option getopt_long stopped at, from its word: a long option as
// written, a short one alone (its word may hold several).
std::string OptionName(const char *word)
{
    // optopt is 0 after an unknown long option. A long option that lacks its value leaves its own
    // code there, 256 for --data, which is no letter to print, so the leading "--" is tested as
    // well.
    if (std::strncmp(word, "--", 2) == 0 || optopt == 0) {
        return word;
    }
    // The braces pick the initializer-list constructor: two characters, "-x" when optopt is 'x'.
    return {'-', static_cast<char>(optopt)};
}

} // namespace

// NOLINTBEGIN(concurrency-mt-unsafe): option parsing (exit, getopt_long) runs before any thread
void UsageError(const std::string &message)
{
    std::fprintf(stderr, "cmdlink-send: %s\nTry 'cmdlink-send --help'.\n", message.c_str());
    // Callers count on this not returning: Choice has no return after it, and ParseOptions has no
    // break.
    std::exit(kExitUsage);
}

std::string CommandProblem(const std::string &command, bool json)
{
    // Equality is refused too, which keeps a byte of the field for the terminating NUL. The size
    // is in bytes, so a letter that takes two bytes in UTF-8 counts as two characters in the
    // message.
    if (command.size() >= sizeof(CommunicationMessage::command)) {
        return "the command has " + std::to_string(command.size()) + " characters, at most " +
               std::to_string(sizeof(CommunicationMessage::command) - 1) + " fit";
    }
    // Words from argv cannot hold a NUL, but a line of --file can, since getline reads past it. In
    // a C string the command would end there and the rest would be lost.
    if (command.find('\0') != std::string::npos) {
        return "the command holds a NUL byte";
    }
    // Only the JSON line needs UTF-8; without --json other bytes are accepted as they are.
    if (json && FirstInvalidUtf8(command)) {
        return "the command is not valid UTF-8, which --json cannot show";
    }
    return {};
}

// Seconds from 0 to a day, fractions allowed.
double Seconds(const char *option, const char *word)
{
    char *end = nullptr;
    errno = 0;
    const double seconds = std::strtod(word, &end);
    if (errno != 0 || end == word || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 86400) {
        UsageError(std::string(option) + " takes seconds from 0 to 86400, not '" + word + "'");
    }
    return seconds;
}

// The value of one of three choices that an option's word names.
template <typename Value>
Value Choice(const char *option, const char *word, const std::pair<const char *, Value> (&choices)[3])
{
    // The whole word must match, case included: --data=HEX is refused.
    for (const auto &[name, value] : choices) {
        if (std::strcmp(word, name) == 0) {
            return value;
        }
    }
    // For --data=xml this reads "--data takes text, hex or base64, not 'xml'".
    UsageError(std::string(option) + " takes " + choices[0].first + ", " + choices[1].first + " or " +
               choices[2].first + ", not '" + word + "'");
}

Options ParseOptions(int argc, char **argv)
{
    enum {
        kData = 256,
        kLog,
        kVersion,
        kWait,
        kHistory,
        kEcho,
        kSeparator,
    };
    // One option a line.
    // clang-format off
    static const option kLong[] = {
        {"dci", no_argument, nullptr, 'd'},
        {"target", required_argument, nullptr, 'T'},
        {"timeout", required_argument, nullptr, 't'},
        {"max-bytes", required_argument, nullptr, 'm'},
        {"file", required_argument, nullptr, 'f'},
        {"stop-on-error", no_argument, nullptr, 'e'},
        {"interactive", no_argument, nullptr, 'i'},
        {"history", required_argument, nullptr, kHistory},
        {"echo", no_argument, nullptr, kEcho},
        {"separator", required_argument, nullptr, kSeparator},
        {"wait", required_argument, nullptr, kWait},
        {"json", no_argument, nullptr, 'j'},
        {"data", required_argument, nullptr, kData},
        {"log", required_argument, nullptr, kLog},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    // clang-format on
    Options options;
    opterr = 0;
    for (;;) {
        // "+": options end at the first word of the command (AT commands
        // may begin with a '-' in their arguments, never in their first word).
        const int c = getopt_long(argc, argv, "+:dT:t:m:f:eijqh", kLong, nullptr);
        if (c == -1) {
            break;
        }
        char *end = nullptr;
        switch (c) {
        case 'd':
            options.dci = true;
            break;
        case 'T':
            options.target = optarg;
            if (options.target.size() >= sizeof(CommunicationMessage::target)) {
                UsageError("--target takes at most " +
                           std::to_string(sizeof(CommunicationMessage::target) - 1) + " characters");
            }
            break;
        case 't':
            options.timeoutSeconds = Seconds("--timeout", optarg);
            break;
        case kWait:
            options.waitSeconds = Seconds("--wait", optarg);
            break;
        case 'i':
            options.interactive = true;
            break;
        case kHistory:
            options.history = optarg;
            break;
        case kEcho:
            options.echo = true;
            break;
        case kSeparator:
            options.separator = optarg;
            break;
        case 'm': {
            errno = 0;
            const long value = std::strtol(optarg, &end, 10);
            if (errno != 0 || end == optarg || *end != '\0' || value < 1 || value > kLargestMaxBytes) {
                UsageError("--max-bytes takes a number from 1 to " + std::to_string(kLargestMaxBytes) +
                           ", not '" + optarg + "'");
            }
            options.maxBytes = static_cast<int>(value);
            break;
        }
        case 'f':
            options.file = optarg;
            break;
        case 'e':
            options.stopOnError = true;
            break;
        case 'j':
            options.json = true;
            break;
        case kData:
            options.data = Choice<DataForm>(
                "--data", optarg,
                {{"text", DataForm::kText}, {"hex", DataForm::kHex}, {"base64", DataForm::kBase64}});
            break;
        case kLog:
            options.logGiven = true;
            options.log = Choice<LogMode>(
                "--log", optarg,
                {{"failure", LogMode::kFailure}, {"always", LogMode::kAlways}, {"never", LogMode::kNever}});
            break;
        case 'q':
            options.logGiven = true;
            options.quiet = true;
            options.log = LogMode::kNever;
            break;
        case 'h':
            std::fputs(kUsage, stdout);
            std::exit(kExitOk);
        case kVersion:
            std::printf("cmdlink-send %s\n", CMDLINK_TOOLS_VERSION);
            std::exit(kExitOk);
        case ':':
            UsageError("option '" + OptionName(argv[optind - 1]) + "' needs a value");
        default:
            UsageError("unknown option '" + OptionName(argv[optind - 1]) + "'");
        }
    }
    if (optind < argc && std::strcmp(argv[optind], "--") == 0) {
        ++optind;
    }
    for (int i = optind; i < argc; ++i) {
        if (i > optind) {
            options.command += ' ';
        }
        options.command += argv[i];
    }
    if (options.json && FirstInvalidUtf8(options.target)) {
        UsageError("--target is not valid UTF-8, which --json cannot show");
    }
    if (options.json && (options.echo || options.separator)) {
        UsageError("--echo and --separator are for text output; each --json line carries its command");
    }
    if (options.history && !options.interactive) {
        UsageError("--history is for the line history of -i");
    }
    if (options.interactive) {
        if (options.file || !options.command.empty()) {
            UsageError("-i takes the commands from the terminal; give no --file or COMMAND as well");
        }
        if (isatty(STDIN_FILENO) != 1) {
            UsageError(
                "-i needs a terminal on standard input; for commands from a pipe or a file, use --file");
        }
        if (!options.logGiven) {
            options.log = LogMode::kNever;
        }
        return options;
    }
    if (options.file) {
        if (*options.file == "-" && isatty(STDIN_FILENO) == 1) {
            UsageError("--file - reads commands from a pipe or a file, and standard input is a terminal; "
                       "for typed commands, use -i");
        }
        if (!options.command.empty()) {
            UsageError("--file takes the commands from the file; give no COMMAND as well");
        }
        return options;
    }
    if (options.command.empty()) {
        UsageError("no command given");
    }
    if (const std::string problem = CommandProblem(options.command, options.json); !problem.empty()) {
        UsageError(problem);
    }
    return options;
}
// NOLINTEND(concurrency-mt-unsafe)

} // namespace cmdlink::tools::send
