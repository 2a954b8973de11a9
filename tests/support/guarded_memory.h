// Memory that ends where an inaccessible page begins: a read or write past
// the end faults at once, so a test proves an access stops where it must.
#ifndef CMDLINK_TESTS_SUPPORT_GUARDED_MEMORY_H
#define CMDLINK_TESTS_SUPPORT_GUARDED_MEMORY_H

#include <cstddef>
#include <cstring>

namespace cmdlink::test {

class GuardedMemory {
public:
    // At least size readable and writable bytes, whole pages, then a
    // PROT_NONE page; a failure fails the test.
    explicit GuardedMemory(size_t size);
    ~GuardedMemory();
    GuardedMemory(const GuardedMemory &) = delete;
    GuardedMemory &operator=(const GuardedMemory &) = delete;

    // The first byte that may not be touched.
    unsigned char *End() const { return end_; }
    size_t Readable() const { return readable_; }

    // A copy of value whose last byte is the last accessible one.
    template <typename T>
    T *PlaceAtEnd(const T &value) const
    {
        void *at = end_ - sizeof(T);
        std::memcpy(at, &value, sizeof(T));
        return static_cast<T *>(at);
    }

private:
    unsigned char *base_ = nullptr;
    unsigned char *end_ = nullptr;
    size_t readable_ = 0;
    size_t mapped_ = 0;
};

} // namespace cmdlink::test

#endif
