/* One AT command through the library, as a client program sends it: the
 * signal quality (AT+CSQ) from the AT server, printed as text. */
#include <stdio.h>
#include <string.h>

#include "cmdlink/communication.h"

int query_signal(char *out, int outLen)
{
    CommunicationMessage cmd;
    memset(&cmd, 0, sizeof cmd);
    strcpy(cmd.target, "modem");
    strcpy(cmd.command, "AT+CSQ");

    int sock = CommunicationConnectServer(); /* or ConnectDciServer() */
    if (sock < 0)
        return -1; /* the reason is in the log */
    int rc = -1;
    if (CommunicationSendCmd(sock, &cmd) == (int)sizeof cmd)
        rc = CommunicationRecvReturn(sock, out, outLen); /* 0: data in out, no NUL added */
    CommunicationDisconnectServer(sock);
    return rc;
}

int main(void)
{
    /* The data come without a NUL: a zeroed buffer, of which the library
     * may fill all but the last byte, is a C string afterwards. */
    char answer[256];
    memset(answer, 0, sizeof answer);
    if (query_signal(answer, (int)sizeof answer - 1) != 0) {
        (void)fputs("AT+CSQ failed (the library's log says why)\n", stderr);
        return 1;
    }
    printf("AT+CSQ: %s\n", answer);
    return 0;
}
