// The communication client's access to the Android log: liblog's
// __android_log_print, its two priorities and the two tags.
#ifndef CMDLINK_SRC_COMMUNICATION_LOG_H
#define CMDLINK_SRC_COMMUNICATION_LOG_H

#if __has_include(<android/log.h>)
#include <android/log.h>
#else
// Builds without liblog's headers link the in-tree stand-in, which keeps
// liblog's declaration.
extern "C" int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
#endif

namespace cmdlink::communication {

inline constexpr int kLogDebug = 3;
inline constexpr int kLogError = 6;
#if __has_include(<android/log.h>)
static_assert(kLogDebug == ANDROID_LOG_DEBUG && kLogError == ANDROID_LOG_ERROR);
#endif

// Connecting and receiving log under the client tag; the record dump,
// the data extraction and sending under the common tag.
inline constexpr char kClientTag[] = "COMMUNICATION_CLIENT";
inline constexpr char kCommonTag[] = "COMMUNICATION_COMMON";

} // namespace cmdlink::communication

#endif
