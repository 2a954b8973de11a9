#include "options.h"

#include <cmdlink/communication.h>

#include <getopt.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace cmdlink::tools::send {

namespace {

constexpr int kLargestMaxBytes = 64 << 20;

constexpr const char kUsage[] = R"(Usage: cmdlink-send [OPTION]... COMMAND...
  or:  cmdlink-send [OPTION]... --file FILE
Sends COMMAND (its words joined by single blanks) to the AT command server,
or with --dci to the DCI server, through libcmdlink, waits for the result
and prints the result data on standard output. With --file, each line of
FILE is a command of its own, answered in order.

Options:
  -d, --dci              send to the DCI server (/dev/socket/DCI_COMMUNICATION_SERVER)
                         instead of the AT server (/dev/socket/AT_COMMUNICATION_SERVER)
  -T, --target T         put T (at most 32 characters) in the record's target
                         field (default: empty)
  -t, --timeout SECS     give up when the exchange (connect, send and the
                         whole answer) has not ended after SECS seconds,
                         fractions allowed (default 10; 0 waits for ever)
  -m, --max-bytes N      size of the buffer handed to the library for the
                         result data (default 65536); data in the record must
                         not be longer than N bytes, data in a result file
                         must be shorter, else the command fails (too-large)
  -f, --file FILE        read the commands from FILE (- for standard input),
                         one a line; blank lines are skipped
  -e, --stop-on-error    with --file: stop after the first command that fails
  -j, --json             print one JSON object (one line) per command instead
                         of the bare data
      --data=FORM        print the data as text (the default: the bytes as
                         they came), hex or base64
      --log=WHEN         the library's log lines (a dozen or more per command,
                         on standard error): failure (the default: only for a
                         command that fails), always, or never
  -q, --quiet            the same as --log=never
  -h, --help             show this text and exit
      --version          show the version and exit

The command record goes out with status COMM_RET_NOT_SET, no data and
transmission mode TRANS_BY_BUFFER; the server's answer decides the rest. The library does not say
how many bytes it delivered, so the data are taken to end at their first NUL
byte (data in the record cannot hold one). A command that fails may still
bring data (an error text from the server, or the library's own); they are
printed as well. Text data that lack a final newline get one on a terminal,
and with --file.

With --json, each command prints one line:
  {"command":C,"server":"at"|"dci","target":T,"status":S,"exit":E,
   "elapsed_ms":MS,"bytes":N,"data":D,"message":M}
N counts the data bytes, D is them in --data's form (text that is not UTF-8
shows as null), E is the command's exit status, and "message" comes with
failures only. S is one of:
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
  usage              (--file) a line that cannot be a command

Exit status:
  0  the command succeeded
  1  the command failed (any status but those below), or the answer could
     not be written
  2  usage error
  3  could not connect to the server, or it took no command
  4  time-out: the exchange did not end within --timeout
With --file, the exit status of the first command that failed, else 0.
Every non-zero status comes with a one-line message on standard error.

Examples:
  cmdlink-devns -- cmdlink-send AT+CSQ
  cmdlink-send -j -t 2 ATI
  printf 'AT+CSQ\nATI\n' | cmdlink-send --json --file -
)";

// The option getopt_long stopped at, from its word: a long option as
// written, a short one alone (its word may hold several).
std::string OptionName(const char *word)
{
    if (std::strncmp(word, "--", 2) == 0 || optopt == 0) {
        return word;
    }
    return {'-', static_cast<char>(optopt)};
}

} // namespace

// NOLINTBEGIN(concurrency-mt-unsafe): option parsing (exit, getopt_long) runs before any thread
void UsageError(const std::string &message)
{
    std::fprintf(stderr, "cmdlink-send: %s\nTry 'cmdlink-send --help'.\n", message.c_str());
    std::exit(kExitUsage);
}

std::string CommandProblem(const std::string &command, bool json)
{
    if (command.size() >= sizeof(CommunicationMessage::command)) {
        return "the command has " + std::to_string(command.size()) + " characters, at most " +
               std::to_string(sizeof(CommunicationMessage::command) - 1) + " fit";
    }
    if (command.find('\0') != std::string::npos) {
        return "the command holds a NUL byte";
    }
    if (json && FirstInvalidUtf8(command)) {
        return "the command is not valid UTF-8, which --json cannot show";
    }
    return {};
}

// The value of one of three choices that an option's word names.
template <typename Value>
Value Choice(const char *option, const char *word, const std::pair<const char *, Value> (&choices)[3])
{
    for (const auto &[name, value] : choices) {
        if (std::strcmp(word, name) == 0) {
            return value;
        }
    }
    UsageError(std::string(option) + " takes " + choices[0].first + ", " + choices[1].first + " or " +
               choices[2].first + ", not '" + word + "'");
}

Options ParseOptions(int argc, char **argv)
{
    enum {
        kData = 256,
        kLog,
        kVersion
    };
    static const option kLong[] = {
        {"dci", no_argument, nullptr, 'd'},
        {"target", required_argument, nullptr, 'T'},
        {"timeout", required_argument, nullptr, 't'},
        {"max-bytes", required_argument, nullptr, 'm'},
        {"file", required_argument, nullptr, 'f'},
        {"stop-on-error", no_argument, nullptr, 'e'},
        {"json", no_argument, nullptr, 'j'},
        {"data", required_argument, nullptr, kData},
        {"log", required_argument, nullptr, kLog},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kVersion},
        {nullptr, 0, nullptr, 0},
    };
    Options options;
    opterr = 0;
    for (;;) {
        // "+": options end at the first word of the command (AT commands
        // may begin with a '-' in their arguments, never in their first word).
        const int c = getopt_long(argc, argv, "+:dT:t:m:f:ejqh", kLong, nullptr);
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
            errno = 0;
            options.timeoutSeconds = std::strtod(optarg, &end);
            if (errno != 0 || end == optarg || *end != '\0' || !std::isfinite(options.timeoutSeconds) ||
                options.timeoutSeconds < 0 || options.timeoutSeconds > 86400) {
                UsageError(std::string("--timeout takes seconds from 0 to 86400, not '") + optarg + "'");
            }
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
            options.log = Choice<LogMode>(
                "--log", optarg,
                {{"failure", LogMode::kFailure}, {"always", LogMode::kAlways}, {"never", LogMode::kNever}});
            break;
        case 'q':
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
    if (options.file) {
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
