// A FIFO or a device swapped in for a result file by a racing thread while
// calls read result files: the special file is never opened, and a
// regular file read is the one that was there. For the extraction through
// the stand-in's handle and through the fixed paths alike.
#ifndef CMDLINK_TESTS_COMMUNICATION_SWAP_LOOPS_H
#define CMDLINK_TESTS_COMMUNICATION_SWAP_LOOPS_H

#include <functional>
#include <string>

namespace cmdlink::test {

// Reads and removes the result file that a record's path names, as
// GetCommunicationMessage does; its text, or "" when refused or failed.
using ReadAndRemove = std::function<std::string(const std::string &recordPath)>;

// directory: the result-file directory on disk; record: the record's path
// of its entry "r". A thread exchanges "r" with "s", a FIFO (and, as
// root, a device), while calls readAndRemove(record) run; each file read
// is put back. Fails when the special file was opened (inotify's IN_OPEN,
// which an O_PATH descriptor does not raise) or other data came back.
void ExpectSwappedInSpecialFilesNeverOpened(const std::string &directory, const std::string &record,
                                            const ReadAndRemove &readAndRemove, int calls);

} // namespace cmdlink::test

#endif
