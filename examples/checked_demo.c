/* A few calls of the checked functions, with what each returned. */
#include <stdio.h>
#include <string.h>

#include "cmdlink/checked.h"

/* Runs checked copies, fills and string copies on one eight-byte buffer and prints what each
   returned and left behind. The buffer is refilled with 0xEE before each call, so bytes the call
   did not write stay recognisable. Each call sits in show's argument list, so it has finished
   before show reads the buffer. */
static const char *code_name(int rc)
{
    switch (rc) {
    case SEC_OK:
        return "SEC_OK";
    case SEC_EINVAL:
        return "SEC_EINVAL";
    case SEC_ERANGE:
        return "SEC_ERANGE";
    case SEC_EINVAL_CLEARED:
        return "SEC_EINVAL_CLEARED";
    case SEC_ERANGE_CLEARED:
        return "SEC_ERANGE_CLEARED";
    case SEC_EOVERLAP_CLEARED:
        return "SEC_EOVERLAP_CLEARED";
    default:
        return "?";
    }
}

static void show(const char *call, int rc, const unsigned char *buf, size_t len)
{
    printf("%-44s -> %3d %-20s [", call, rc, code_name(rc));
    for (size_t i = 0; i < len; ++i) {
        printf(i ? " %02x" : "%02x", buf[i]);
    }
    printf("]\n");
}

int main(void)
{
    unsigned short number = 0;
    const char *text = GetQvVordaVersion(&number);
    printf("GetQvVordaVersion: \"%s\", number 0x%04x (%u)\n\n", text, number, number);

    unsigned char buf[8];
    /* Eleven letters and a NUL: the nine-byte copy below exceeds buf but stays within src. */
    const unsigned char src[12] = "abcdefghijk";

    memset(buf, 0xEE, sizeof buf);
    show("memcpy_s(buf, 8, src, 5)", memcpy_s(buf, sizeof buf, src, 5), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    show("memcpy_s(buf, 8, src, 9)  /* too long */", memcpy_s(buf, sizeof buf, src, 9), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    /* Source bytes 2 to 5 and destination bytes 0 to 3 share bytes 2 and 3, so all eight are
       cleared. */
    show("memcpy_s(buf, 8, buf + 2, 4)  /* overlap */", memcpy_s(buf, sizeof buf, buf + 2, 4), buf,
         sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    show("memcpy_s(buf, 0, src, 1)  /* bad size */", memcpy_s(buf, 0, src, 1), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    show("memset_s(buf, 8, 0x41, 3)", memset_s(buf, sizeof buf, 0x41, 3), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    /* Unlike a refused copy, this leaves all eight bytes at 0x41, not zero. */
    show("memset_s(buf, 8, 0x41, 9)  /* too long */", memset_s(buf, sizeof buf, 0x41, 9), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    show("strcpy_s(buf, 8, \"hello\")", strcpy_s((char *)buf, sizeof buf, "hello"), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    /* Nine characters and the NUL need ten bytes; only buf[0] becomes zero, the other seven stay
       0xEE. */
    show("strcpy_s(buf, 8, \"too long!\")", strcpy_s((char *)buf, sizeof buf, "too long!"), buf, sizeof buf);
    memset(buf, 0xEE, sizeof buf);
    show("strcpy_s(buf, 8, NULL)", strcpy_s((char *)buf, sizeof buf, NULL), buf, sizeof buf);
    return 0;
}
