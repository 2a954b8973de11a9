#include "answer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "../common/errno_text.h"

namespace cmdlink::tools {

namespace {

// The record's integer fields may be enumerations or plain integers.
template <typename Field>
void Set(Field &field, int64_t value)
{
    field = static_cast<Field>(value);
}

// Copies what fits and returns that count, adding no NUL: a text of N bytes or more fills the
// field to its last byte. Shorter texts have an end only because the callers clear the whole
// record first.
template <size_t N>
size_t PutText(char (&field)[N], std::string_view text)
{
    const size_t n = std::min(text.size(), N);
    std::memcpy(field, text.data(), n);
    return n;
}

int32_t StatusValue(const Status &status)
{
    switch (status.kind) {
    case Status::Kind::kOk:
        return COMM_RET_OK;
    case Status::Kind::kFail:
        return COMM_RET_FAIL;
    case Status::Kind::kNotSet:
        return COMM_RET_NOT_SET;
    case Status::Kind::kRaw:
        return status.raw;
    }
    return COMM_RET_FAIL;
}

// write may take only part of the data, so the loop goes on with the rest. On failure errno is
// left for the caller to report.
bool WriteAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t done = write(fd, data.data(), data.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done <= 0) {
            return false;
        }
        data.remove_prefix(static_cast<size_t>(done));
    }
    return true;
}

} // namespace

ReceivedCommand DecodeCommand(Endpoint endpoint, const unsigned char *bytes, size_t got)
{
    constexpr size_t kSize = sizeof(CommunicationMessage);
    ReceivedCommand command;
    command.endpoint = endpoint;
    command.bytes = std::min(got, kSize);
    // A text ends at its NUL, at the end of its field, or where a short
    // record stopped.
    const auto text = [&](size_t offset, size_t size) {
        // A field that starts at or past the received bytes gets 0 and so an empty text. With 10
        // bytes received, a 16-byte field at offset 4 yields at most 6 characters.
        const size_t available = command.bytes > offset ? std::min(size, command.bytes - offset) : 0;
        const char *start = reinterpret_cast<const char *>(bytes) + offset;
        return std::string(start, strnlen(start, available));
    };
    command.target = text(offsetof(CommunicationMessage, target), sizeof(CommunicationMessage::target));
    command.command = text(offsetof(CommunicationMessage, command), sizeof(CommunicationMessage::command));
    // The texts are kept even when a problem is set. A text as long as its field means that
    // strnlen met no NUL there.
    if (command.bytes < kSize) {
        command.problem = "short command record (" + std::to_string(command.bytes) + " of " +
                          std::to_string(kSize) + " bytes)";
    } else if (command.target.size() == sizeof(CommunicationMessage::target)) {
        command.problem = "garbled command record (target text without an end)";
    } else if (command.command.size() == sizeof(CommunicationMessage::command)) {
        command.problem = "garbled command record (command text without an end)";
    }
    return command;
}

// prefix_ is built from directory_, since the parameter has been moved from by then; this needs
// directory_ declared first. In "/tmp" with process id 42 the first file is
// "/tmp/cmdlink-server-42-0".
ResultFiles::ResultFiles(std::string directory)
    : directory_(std::move(directory)),
      prefix_(directory_ + "/cmdlink-server-" + std::to_string(getpid()) + "-")
{
}

std::string ResultFiles::Create(std::string_view data, std::string &error)
{
    for (;;) {
        std::string path = prefix_ + std::to_string(next_.fetch_add(1, std::memory_order_relaxed));
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno == EEXIST) {
            continue; // left by an earlier run with the same process id
        }
        if (fd < 0) {
            error = "cannot create a result file in " + directory_ + ": " + ErrnoText(errno);
            return {};
        }
        // Exactly 0600 whatever the umask.
        const bool written = fchmod(fd, 0600) == 0 && WriteAll(fd, data);
        // Saved because close may change errno. close comes first in the test below so that the
        // descriptor is released even after a failed write; the partial file is then removed.
        const int writeErrno = errno;
        if (close(fd) != 0 || !written) {
            error = "cannot write the result file " + path + ": " + ErrnoText(written ? errno : writeErrno);
            unlink(path.c_str());
            return {};
        }
        return path;
    }
}

HandedFiles::~HandedFiles()
{
    for (const auto &file : files_) {
        unlink(file.second.c_str());
    }
}

void HandedFiles::Add(std::string path, Clock::time_point now)
{
    // Every file gets the same lifetime, so as long as now does not run backwards between calls
    // the front is due first; Next and RemoveDue look only there.
    files_.emplace_back(now + lifetime_, std::move(path));
}

std::optional<HandedFiles::Clock::time_point> HandedFiles::Next() const
{
    if (files_.empty()) {
        return std::nullopt;
    }
    return files_.front().first;
}

std::vector<std::string> HandedFiles::RemoveDue(Clock::time_point now)
{
    std::vector<std::string> left;
    while (!files_.empty() && files_.front().first <= now) {
        // Names are never reused within a run, so this is the file handed out.
        if (unlink(files_.front().second.c_str()) == 0) {
            left.push_back(std::move(files_.front().second));
        }
        // Dropped even if unlink failed, as it does when the client has already removed the file,
        // so nothing is tried twice.
        files_.pop_front();
    }
    return left;
}

std::string ExpandData(std::string_view text, const ReceivedCommand &command,
                       const std::vector<std::string> &groups)
{
    std::string out;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t brace = text.find('{', pos);
        out.append(text.substr(pos, brace - pos));
        if (brace == std::string_view::npos) {
            break;
        }
        const Placeholder placeholder = ReadPlaceholder(text.substr(brace));
        const std::string *with = nullptr;
        if (placeholder.kind == Placeholder::Kind::kCommand) {
            with = &command.command;
        } else if (placeholder.kind == Placeholder::Kind::kTarget) {
            with = &command.target;
        } else if (placeholder.kind == Placeholder::Kind::kGroup &&
                   static_cast<size_t>(placeholder.group) <= groups.size()) {
            with = &groups[static_cast<size_t>(placeholder.group) - 1];
        }
        if (with == nullptr) {
            // Only the brace is copied and the scan resumes right after it, so a later '{' gets
            // its own chance.
            out += '{';
            pos = brace + 1;
            continue;
        }
        // Inserted text is not scanned again: a command that itself contains "{target}" appears
        // literally.
        out += *with;
        pos = brace + placeholder.length;
    }
    return out;
}

AnswerSummary BuildAnswer(const Answer &answer, const ReceivedCommand &command, ResultFiles &files,
                          CommunicationMessage &record, const std::vector<std::string> &groups)
{
    record = CommunicationMessage{};
    // The answer names the command it answers, as the client's dump shows.
    PutText(record.target, command.target);
    PutText(record.command, command.command);
    AnswerSummary summary;
    summary.status = StatusValue(answer.status);
    summary.road = answer.road;
    std::string data =
        answer.form == DataForm::kText ? ExpandData(answer.data, command, groups) : answer.data;
    size_t delivered = 0;
    switch (answer.road) {
    case Road::kNone:
        break;
    case Road::kBuffer:
        delivered = PutText(record.buffer, data);
        break;
    case Road::kFile:
        delivered = data.size();
        if (!answer.path) {
            summary.resultFile = files.Create(data, summary.error);
            if (summary.resultFile.empty()) {
                std::string error = std::move(summary.error);
                summary = BuildFailure("cmdlink-server: " + error, record);
                summary.error = std::move(error);
                return summary;
            }
            PutText(record.path, summary.resultFile);
        }
        break;
    }
    if (answer.path) {
        PutText(record.path, *answer.path);
    }
    summary.dataLen = answer.dataLen.value_or(static_cast<uint32_t>(delivered));
    // With a path of the rule's own, no file holds the data.
    data.resize(answer.road == Road::kFile && answer.path ? 0 : delivered);
    summary.data = std::move(data);
    Set(record.ret, summary.status);
    Set(record.isSendData, answer.isSendData.value_or(answer.road == Road::kNone ? NO_DATA_SEND : DATA_SEND));
    Set(record.dataLen, static_cast<int32_t>(summary.dataLen));
    Set(record.transmissionMode,
        answer.transmissionMode.value_or(answer.road == Road::kFile ? TRANS_BY_FILE : TRANS_BY_BUFFER));
    return summary;
}

AnswerSummary BuildFailure(std::string_view text, CommunicationMessage &record)
{
    record = CommunicationMessage{};
    AnswerSummary summary;
    summary.status = COMM_RET_FAIL;
    summary.road = Road::kBuffer;
    // Takes one byte less than the buffer holds, so a NUL from the cleared record follows even a
    // cut text; dataLen does not count it. text must not point into record, which is cleared
    // before text is read.
    summary.dataLen =
        static_cast<uint32_t>(PutText(record.buffer, text.substr(0, sizeof(record.buffer) - 1)));
    summary.data = text.substr(0, summary.dataLen);
    Set(record.ret, summary.status);
    Set(record.isSendData, DATA_SEND);
    Set(record.dataLen, static_cast<int32_t>(summary.dataLen));
    Set(record.transmissionMode, TRANS_BY_BUFFER);
    return summary;
}

} // namespace cmdlink::tools
