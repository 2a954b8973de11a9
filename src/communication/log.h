// The communication client's access to the Android log: liblog's
// __android_log_print, its two priorities and the two tags.
#ifndef CMDLINK_SRC_COMMUNICATION_LOG_H
#define CMDLINK_SRC_COMMUNICATION_LOG_H

#include <cstring>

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

// Connecting and receiving speak under the client tag; the record dump,
// the data extraction and sending under the common tag.
inline constexpr char kClientTag[] = "COMMUNICATION_CLIENT";
inline constexpr char kCommonTag[] = "COMMUNICATION_COMMON";

// The text strerror gives for an errno value, kept in this object:
// strerror's own buffer may be shared between threads.
class ErrnoText {
public:
    const char *Of(int error) { return Result(strerror_r(error, text_, sizeof text_)); }

private:
    // The GNU strerror_r returns the text, which need not be in text_; the
    // POSIX one returns 0 once it has filled text_.
    static const char *Result(const char *text) { return text; }
    const char *Result(int rc) const { return rc == 0 ? text_ : "Unknown error"; }

    char text_[128];
};

} // namespace cmdlink::communication

#endif
