/*
 * A C program as a user of the installed library writes it: one command
 * exchange with the AT server, whose answer comes back in the record, and
 * formatted output with sprintf_s, and checked copies through the inline
 * interface (cmdlink/checked_inline.h). Exits 0 when all gave exactly what
 * the rules file (rules.json), the format and the copies promise.
 */
#define CMDLINK_INLINE_CHECKED

#include <stdio.h>
#include <string.h>

#include <cmdlink/checked.h>
#include <cmdlink/communication.h>

static const char kAnswer[] = "+CSQ: 23,99\r\n\r\nOK\r\n";

static int fail(const char *what)
{
    fprintf(stderr, "consumer_c: %s\n", what);
    return 1;
}

int main(void)
{
    CommunicationMessage cmd;
    if (memset_s(&cmd, sizeof cmd, 0, sizeof cmd) != SEC_OK ||
        strcpy_s(cmd.target, sizeof cmd.target, "modem") != SEC_OK ||
        strcpy_s(cmd.command, sizeof cmd.command, "AT+CSQ") != SEC_OK)
        return fail("could not fill the command record");

    char data[64] = {0};
    int sock = CommunicationConnectServer();
    if (sock < 0)
        return fail("no AT server");
    int rc = -1;
    if (CommunicationSendCmd(sock, &cmd) == (int)sizeof cmd)
        rc = CommunicationRecvReturn(sock, data, (int)sizeof data - 1);
    CommunicationDisconnectServer(sock);
    if (rc != 0 || strcmp(data, kAnswer) != 0)
        return fail("AT+CSQ did not bring back the expected answer");

    char line[40];
    int n = sprintf_s(line, sizeof line, "%s: %d bytes, %.1f%%", cmd.command, (int)strlen(data), 99.5);
    if (n != 23 || strcmp(line, "AT+CSQ: 19 bytes, 99.5%") != 0)
        return fail("sprintf_s gave an unexpected line");
    char small[8];
    if (sprintf_s(small, sizeof small, "%s", data) != -1 || small[0] != '\0')
        return fail("sprintf_s did not refuse a line too long for its buffer");

    /* A constant count, which the inline interface carries out itself, and
     * one known only at run time, which it passes on to the library. */
    char copy[sizeof line];
    size_t length = strlen(line) + 1;
    if (memcpy_s(copy, sizeof copy, line, 8) != SEC_OK ||
        memcpy_s(copy, sizeof copy, line, length) != SEC_OK || strcmp(copy, line) != 0)
        return fail("memcpy_s did not copy the line");

    printf("consumer_c: %s\n", line);
    return 0;
}
