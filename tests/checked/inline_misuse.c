/*
 * Provable misuse of the inline interface, one case per value of MISUSE: a
 * build of this file with warnings as errors must fail, naming the line
 * that carries the case's marker (CMakeLists.txt).
 */
#define CMDLINK_INLINE_CHECKED
#include "cmdlink/checked.h"

struct record {
    char name[24];
    int id;
};

int misuse(struct record *r, const char *text)
{
#if MISUSE == 1
    return memcpy_s(r->name, sizeof r->name, text, 32); /* misuse 1: count above destMax */
#elif MISUSE == 2
    (void)text;
    return memset_s(r->name, 16, 0, 20); /* misuse 2: count above destMax */
#elif MISUSE == 3
    char buffer[16];
    int rc = memcpy_sOptTc(buffer, 32, text, 8); /* misuse 3: destMax above the object */
    return rc + buffer[0] + r->id;
#elif MISUSE == 4
    static struct record table[2];
    (void)text;
    return r->id +
           memset_sOptAsm(&table[1], 2 * sizeof table[1], 0, 8); /* misuse 4: destMax above the object */
#else
#error "MISUSE names no case"
#endif
}
