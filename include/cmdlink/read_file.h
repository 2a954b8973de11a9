/*
 * cmdlink_readfile: the companion ReadFile library, shipped and linked with
 * libcmdlink for programs that read whole files. The communication client
 * does not call it: it reads result files itself, through a descriptor
 * resolved below /dev/communication (see GetCommunicationMessage). A device
 * may ship its own library in place of this one; it only has to keep this
 * contract.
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
 * regular file (EINVAL), larger than 0xFFFFFFFF bytes (EFBIG), or a failed
 * read. *length is written only on success. Never blocks on a FIFO or device.
 */
CMDLINK_READFILE_API char *ReadFile(const char *path, uint32_t *length);

#ifdef __cplusplus
}
#endif

#endif /* CMDLINK_READ_FILE_H */
