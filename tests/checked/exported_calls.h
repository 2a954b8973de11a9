// The exported copy and fill functions as this test program sees them: it
// defines the six of them itself (exported_calls.cpp), each counting the
// call and passing it on to the library's own, so that a test can tell
// which calls of the inline interface reached the library. The program
// loads the library itself; it is not linked with it.
#ifndef CMDLINK_TESTS_CHECKED_EXPORTED_CALLS_H
#define CMDLINK_TESTS_CHECKED_EXPORTED_CALLS_H

#include "support/checked_variants.h"

namespace cmdlink::test::exported_calls {

// Calls of the six functions that this program has made so far.
int Count();

// The library's own functions, which count nothing.
CopyFunction LibraryCopy(const char *name);
FillFunction LibraryFill(const char *name);

} // namespace cmdlink::test::exported_calls

#endif
