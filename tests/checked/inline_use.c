/*
 * Correct uses of the inline interface: every wrapper with constant counts
 * (carried out inline) and with counts known only at run time (passed on
 * to the exported function). A build of this file with every warning an
 * error must succeed, in C and in C++, optimised or not (CMakeLists.txt).
 */
#define CMDLINK_INLINE_CHECKED
#include "cmdlink/checked.h"

struct record {
    char name[24];
    unsigned char key[16];
    int id;
};

static struct record table[4];

int copy_record(struct record *to, const struct record *from)
{
    return memcpy_s(to->name, sizeof to->name, from->name, sizeof from->name) |
           memcpy_sOptAsm(to->key, sizeof to->key, from->key, sizeof from->key) |
           memcpy_sOptTc(&to->id, sizeof to->id, &from->id, sizeof from->id);
}

int clear_record(struct record *r)
{
    return memset_s(r, sizeof *r, 0, sizeof *r) | memset_sOptAsm(r->name, sizeof r->name, ' ', 8) |
           memset_sOptTc(r->key, sizeof r->key, 0xFF, sizeof r->key);
}

/* Counts and sizes known only at run time. */
int copy_some(void *to, size_t toSize, const void *from, size_t n)
{
    return memcpy_s(to, toSize, from, n) | memset_sOptTc(to, toSize, 0, n);
}

/* Destination sizes up to the object's, counts of 0 and counts above the
 * inline limit. */
int edges(const struct record *from)
{
    char text[100];
    int rc = memcpy_s(text, 16, from->name, 0);
    rc |= memcpy_s(text, sizeof text, table, 65);
    rc |= memset_s(text, sizeof text, 'x', 64);
    rc |= memset_s(&table[3], sizeof table[3], 0, 0);
    rc |= memcpy_sOptAsm(&table[1], 3 * sizeof table[1], from, sizeof *from);
    return rc + text[0];
}

/* A pointer to a wrapper calls the exported function. */
typedef int (*copy_function)(void *, size_t, const void *, size_t);

copy_function checked_copy(void)
{
    return memcpy_s;
}
