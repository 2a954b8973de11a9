// Command records as the tests build and read them.
#ifndef CMDLINK_TESTS_SUPPORT_MESSAGES_H
#define CMDLINK_TESTS_SUPPORT_MESSAGES_H

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "cmdlink/communication.h"

namespace cmdlink::test {

inline constexpr size_t kRecordSize = sizeof(CommunicationMessage);

// A record field's text: up to its first NUL, or the whole field.
template <size_t N>
std::string FieldText(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// A command record as cmdlink-send makes one: status COMM_RET_NOT_SET, no
// data, TRANS_BY_BUFFER, every other byte zero. A text as long as its field
// or longer fills it without a NUL.
inline CommunicationMessage CommandMessage(std::string_view command, std::string_view target = {})
{
    CommunicationMessage record{};
    record.ret = COMM_RET_NOT_SET;
    // copy_n, not memcpy: an empty view may hold a null pointer.
    std::copy_n(target.begin(), std::min(target.size(), sizeof(record.target)), record.target);
    std::copy_n(command.begin(), std::min(command.size(), sizeof(record.command)), record.command);
    record.isSendData = NO_DATA_SEND;
    record.transmissionMode = TRANS_BY_BUFFER;
    return record;
}

} // namespace cmdlink::test

#endif
