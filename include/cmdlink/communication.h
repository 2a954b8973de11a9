/*
 * cmdlink communication client: one command exchange with the AT or DCI
 * command server over its UNIX-domain stream socket.
 *
 *   int sock = CommunicationConnectServer();        (or ConnectDciServer())
 *   CommunicationSendCmd(sock, &command);           the whole record goes out
 *   CommunicationRecvReturn(sock, buf, sizeof buf); 0: done, data (if any) in buf
 *   CommunicationDisconnectServer(sock);
 *
 * Every step reports to the Android log (tags "COMMUNICATION_CLIENT" and
 * "COMMUNICATION_COMMON"), where liblog keeps the first 1,023 characters of
 * each message (it formats into 1,024 bytes) and drops the rest; results
 * carry no reason beyond 0 / -1. The
 * library keeps no state: any thread may call any function, and calls on
 * one socket are not serialised. Interrupted system calls are repeated;
 * there are no time-outs, and signals (SIGPIPE included) are the program's.
 *
 * Usable from C and C++.
 */
#ifndef CMDLINK_COMMUNICATION_H
#define CMDLINK_COMMUNICATION_H

#include <stddef.h>
#include <stdint.h>

#ifndef CMDLINK_API
#if defined(CMDLINK_BUILDING_LIBRARY)
#define CMDLINK_API __attribute__((visibility("default")))
#else
#define CMDLINK_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Values of CommunicationMessage.ret. */
enum {
    COMM_RET_NOT_SET = 1,
    COMM_RET_OK = 2,
    COMM_RET_FAIL = 3
};

/* Values of CommunicationMessage.isSendData. */
enum {
    DATA_SEND = 1,
    NO_DATA_SEND = 2
};

/* Values of CommunicationMessage.transmissionMode. */
enum {
    TRANS_BY_BUFFER = 1,
    TRANS_BY_FILE = 2
};

/*
 * The record that travels on a server connection in both directions, as its
 * raw 18,744 bytes in host byte order. Any value of the three enumerated
 * fields other than those above (0 included) is invalid. Text fields hold
 * their text up to the first NUL; a received field that has no NUL is read
 * to the end of the field and never beyond.
 */
typedef struct CommunicationMessage {
    int32_t ret;              /* status of the command: COMM_RET_* */
    char target[33];          /* target of the command */
    char command[9219];       /* command text */
    int32_t isSendData;       /* whether result data come back: DATA_SEND, NO_DATA_SEND */
    uint32_t dataLen;         /* length of the result data, as the server states it */
    int32_t transmissionMode; /* where the data are: TRANS_BY_BUFFER, TRANS_BY_FILE */
    char path[257];           /* result file, under /dev/communication */
    char buffer[9219];        /* result data carried in the record, as text */
} CommunicationMessage;

#ifdef __cplusplus
#define CMDLINK_LAYOUT_ASSERT(cond, what) static_assert(cond, what)
#else
#define CMDLINK_LAYOUT_ASSERT(cond, what) _Static_assert(cond, what)
#endif
CMDLINK_LAYOUT_ASSERT(sizeof(CommunicationMessage) == 18744, "record size");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, ret) == 0, "ret offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, target) == 4, "target offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, command) == 37, "command offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, isSendData) == 9256, "isSendData offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, dataLen) == 9260, "dataLen offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, transmissionMode) == 9264, "transmissionMode offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, path) == 9268, "path offset");
CMDLINK_LAYOUT_ASSERT(offsetof(CommunicationMessage, buffer) == 9525, "buffer offset");
#undef CMDLINK_LAYOUT_ASSERT

/*
 * Connects to the AT server ("/dev/socket/AT_COMMUNICATION_SERVER") or the
 * DCI server ("/dev/socket/DCI_COMMUNICATION_SERVER"). Returns the connected
 * socket, which is the caller's to close (it is blocking and not
 * close-on-exec), or -1 after logging why; a failed call leaves no socket open
 * and errno as the failed socket or connect call set it.
 */
CMDLINK_API int CommunicationConnectServer(void);
CMDLINK_API int ConnectDciServer(void);

/*
 * Sends all 18,744 bytes of *msg on sock, as they are. Returns 18744, or -1
 * with errno from the failed send (nothing is logged). Writing to a peer
 * that has gone raises SIGPIPE unless the program ignores it.
 */
CMDLINK_API int CommunicationSendCmd(int sock, const CommunicationMessage *msg);

/*
 * Waits for the server's result record on sock, logs it, copies its result
 * data into buf (len bytes, no NUL appended) and checks its status. Returns
 * 0 when the command succeeded and its data, if any, are in buf; -1
 * otherwise, buf then holding whatever the extraction or an error text left
 * there. A result file named by the record has been read and deleted in
 * either case (see GetCommunicationMessage). A record that the server ends
 * after some but not all of its 18,744 bytes is a failed receive: -1, buf
 * untouched. sock stays open. Needs about 24 KiB of the caller's stack (the
 * record and a little) besides what the log's own formatting takes.
 */
CMDLINK_API int CommunicationRecvReturn(int sock, char *buf, int len);

/* Closes sock: 0, or -1 with errno from close. Logs nothing. */
CMDLINK_API int CommunicationDisconnectServer(int sock);

/*
 * Copies the result data of *msg into buf (bufferLen bytes): from the
 * record's buffer text (cut to bufferLen), or from the result file that path
 * names, which must leave at least one byte of buf free. Returns the number
 * of bytes copied, 0 when the record carries none, or -1. On an invalid
 * isSendData or transmissionMode, buf receives an error text (no NUL).
 *
 * A result file is read, through the companion ReadFile (cmdlink/read_file.h),
 * only when its path lies below "/dev/communication" with no component that
 * is a link or a mount point (a bind mount included), and it is a regular
 * file with one link; otherwise ReadFile is not called and nothing is
 * removed. Afterwards the file is deleted (also when ReadFile failed or its
 * data do not fit buf), with unlinkat on the directory it was found in and
 * only while the entry still names that file; data read while the entry
 * named another file are dropped (-1). Linux cannot unlink by descriptor:
 * an entry renamed into place between that check and the deletion is
 * deleted instead, which only someone allowed to rename, and so to unlink,
 * in that directory can bring about. With the shipped ReadFile no byte
 * outside the directory is read and no FIFO or device is opened, whatever
 * links or renames race with the call; ReadFile allocates the file's size
 * (files above 0x7FFFFFFE bytes are refused).
 */
CMDLINK_API int GetCommunicationMessage(const CommunicationMessage *msg, char *buf, int bufferLen);

/* Writes *msg to the log as one message under the given title. Neither
 * pointer may be null. The frame and field names take about 420 of the
 * 1,023 characters that the device's liblog keeps: past about 600
 * characters of title, target, command, path and buffer together the
 * message loses its end: buffer first, then path, and once command is
 * long the three numbers after it too. */
CMDLINK_API void PrintCommunicationMessage(const char *title, const CommunicationMessage *msg);

#ifdef __cplusplus
}
#endif

#endif /* CMDLINK_COMMUNICATION_H */
