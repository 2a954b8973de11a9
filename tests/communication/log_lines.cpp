/*
 * Builds the exact log texts the tests expect, character for character, from a record, path or
 * data the test already knows. The priority and module name come from the small builders in the
 * header, so a line equals a captured one only if priority, module and text all agree.
 */
#include "log_lines.h"

#include "support/messages.h"

namespace cmdlink::test {

LogLine DumpLine(const CommunicationMessage &msg, const std::string &title)
{
    std::string text = "------------------------------message---------------------------------\n";
    text += title + ":\n";
    text += "       ret = " + std::to_string(msg.ret) +
            " (1:COMM_RET_NOT_SET, 2:COMM_RET_OK, 3:COMM_RET_FAIL),\n";
    text += "       target = " + FieldText(msg.target) + ",\n";
    text += "       command = " + FieldText(msg.command) + ",\n";
    text += "       isSendData = " + std::to_string(msg.isSendData) + ",(1:DATA_SEND, 2:NO_DATA_SEND)\n";
    // The unsigned length is shown as signed: 0xFFFFFFFF appears as -1.
    text += "       dataLen = " + std::to_string(static_cast<int32_t>(msg.dataLen)) + ",\n";
    text += "       transmissionMode = " + std::to_string(msg.transmissionMode) +
            ",(1:TRANS_BY_BUFFER, ,2:TRANS_BY_FILE)\n";
    text += "       path = " + FieldText(msg.path) + ",\n";
    text += "       buffer = " + FieldText(msg.buffer) + "\n";
    text += std::string(70, '-') + "\n";
    return CommonLine(text);
}

LogLine PathLine(const std::string &path)
{
    return CommonDebugLine("IsPathValid: the path is (" + path + ")\n");
}
LogLine DataLine(const std::string &data)
{
    return CommonDebugLine("GetDataFromFile: the recvData is " + data + ", the length is " +
                           std::to_string(data.size()) + "\n");
}
// The extern declarations in the header give these constants external linkage; a namespace-scope
// const would otherwise be private to its source file.
const LogLine kPathRefused = CommonLine("GetDataFromFile:the path is not valid\n");
const LogLine kReadFailed = CommonLine("GetDataFromFile:get the revc_data fail\n");

} // namespace cmdlink::test
