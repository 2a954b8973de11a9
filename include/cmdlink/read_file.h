/*
 * cmdlink_readfile: the companion ReadFile, through which the communication
 * client reads every result file (see GetCommunicationMessage). A device
 * may ship its own library in place of this one; it only has to keep this
 * contract, and, to keep result files confined, what docs/library.md of
 * cmdlink's sources asks of it ("Result files").
 *
 * Usable from C and C++.
 */
#ifndef CMDLINK_READ_FILE_H
#define CMDLINK_READ_FILE_H

#include <stdint.h>

#ifndef CMDLINK_READFILE_API
#if defined(CMDLINK_BUILDING_READFILE)
#define CMDLINK_READFILE_API __attribute__((visibility("default")))
#else
#define CMDLINK_READFILE_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Reads the whole regular file at path into a new buffer from malloc, with
 * a NUL behind the data, and stores the data's length through length.
 * Returns the buffer (the caller frees it), or null with errno set: path or
 * length null (EINVAL), the file missing, a symbolic link (ELOOP), not a
 * regular file (EINVAL), larger than 0x7FFFFFFE bytes, the most a caller's
 * int-sized buffer can take with a byte to spare (EFBIG, before anything is
 * allocated), or a failed read. *length is written only on success.
 *
 * Nothing but a regular file is ever opened for reading: the path is
 * opened with O_PATH, checked, and the file reopened through
 * /proc/self/fd, so no FIFO or device swapped in meanwhile is opened
 * (without /proc nothing is read). A path in /dev/communication, that is
 * "/dev/communication" or one that begins with "/dev/communication/", is
 * read as the client reads result files: no ".." component, no link and no
 * mount on the way or on the file (a bind mount included), a regular file
 * with one link (EXDEV, ELOOP, ENOTDIR, EINVAL otherwise). Only the text
 * decides: another spelling of such a path is read as any other path.
 */
CMDLINK_READFILE_API char *ReadFile(const char *path, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif /* CMDLINK_READ_FILE_H */
