// The checked copy, fill and string copy against the C library, side by
// side in one run. Everything is called through a function pointer, the C
// library's functions as much as the library's own, and every function in
// every row from a call site of its own (ratio_table.h), so every cell pays
// the same call and no cell pays for another's.
//
// Rows: fixed sizes at aligned and unaligned addresses; random sizes, drawn
// from a table of 2^20 so that no predictor learns them; and read-back, where
// each call's destination is read before the next call, which depends on
// it. Columns besides the functions themselves: an empty call (the floor
// under every cell), a wrapper that only calls memcpy or memset and returns
// 0 (what memcpy_s and memset_s cost beyond their tests), and glibc's SSE2
// variants, timed in a second process (the library's moves are 16 bytes
// wide, as on the 64-bit Arm target; glibc's own here are AVX-512).
//
// The "aligned-only" columns time a reference written here: the same
// acceptance tests, but wide moves only when both addresses are multiples of
// 8 (fills: only for the values 0 and 255) and single bytes otherwise. The library
// moves wide at every alignment and value instead; those columns show what
// that is worth.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "cmdlink/checked.h"
#include "inline_loop.h"
#include "ratio_table.h"
#include "references.h"

namespace {

using cmdlink::bench::CallAndReadBack;
using cmdlink::bench::CallWithEach;
using cmdlink::bench::Cells;
using cmdlink::bench::RatioTable;
using namespace cmdlink::bench::references;
using cmdlink::bench::inline_loop::kRecords;
using cmdlink::bench::inline_loop::Name;
using cmdlink::bench::inline_loop::Record;

constexpr size_t kSizes[] = {1, 7, 8, 16, 31, 32, 33, 64, 65, 256, 4096, 65536};
constexpr size_t kReadBackCopySizes[] = {8, 16, 32, 64};
constexpr size_t kReadBackFillSizes[] = {1, 7, 8, 16, 31, 32};
constexpr size_t kStringLengths[] = {0, 7, 31, 32, 100, 4000};
constexpr size_t kLargestSize = 65536;
constexpr size_t kLargestTargetString = 100; // strcpy_s is held to strlen + memcpy up to here
constexpr int kFillValue = 0x5A; // not 0 or 255: the aligned-only fill takes single bytes at every alignment

// Random sizes and sources: 2^20 of them, far more than any predictor
// holds, read in order, so that the prefetcher hides the table.
constexpr size_t kRandomCount = size_t{1} << 20;
constexpr size_t kRandomMask = kRandomCount - 1;
constexpr unsigned kSeed = 15;

// Destination and source areas, both small enough to stay in the core's
// caches. The source starts half a page further on than a whole number of
// pages, so that its loads never look to the core like reloads of the
// destination's stores (4 KiB aliasing).
struct Buffers {
    static constexpr size_t kPage = 4096;
    static constexpr size_t kSpan = kLargestSize + kPage;
    std::unique_ptr<unsigned char, decltype(&std::free)> memory{
        static_cast<unsigned char *>(std::aligned_alloc(kPage, 3 * kSpan)), &std::free};
    unsigned char *dst() const { return memory.get(); }
    unsigned char *src() const { return memory.get() + kSpan + kPage / 2; }
    // The string rows' sources, apart from the copies' source, whose bytes
    // the read-back rows expect unchanged.
    unsigned char *strings() const { return memory.get() + 2 * kSpan + kPage / 2; }
};

// Aligned: both addresses multiples of 64. Unaligned: neither a multiple
// of 8, at different offsets.
struct Placement {
    const char *name;
    size_t dstOffset;
    size_t srcOffset;
};
constexpr Placement kPlacements[] = {{"aligned", 0, 0}, {"unaligned", 1, 3}};

// A type of its own for every row, so that each row's cells are loops of
// their own (ratio_table.h).
template <int Group, size_t Kind, size_t Index>
struct Row {
};
enum Group : int {
    kCopyGroup,
    kFillGroup,
    kStringGroup,
    kLoopGroup,
};
constexpr size_t kRandomKind = std::size(kPlacements);
constexpr size_t kReadBackKind = kRandomKind + 1;

// Calls f.template operator()<I>() for I = 0 .. N - 1, each with I known
// at compile time.
template <size_t N, typename F>
void ForEachIndex(const F &f)
{
    [&]<size_t... I>(std::index_sequence<I...>)
    {
        (f.template operator()<I>(), ...);
    }
    (std::make_index_sequence<N>{});
}

std::string RowName(const Placement &placement, size_t size)
{
    return std::string(placement.name) + "/" + std::to_string(size);
}

// Sizes from `least` to `most`, evenly drawn.
std::vector<uint16_t> RandomSizes(size_t least, size_t most, unsigned seed)
{
    std::mt19937 draw(seed);
    std::uniform_int_distribution<unsigned> size(static_cast<unsigned>(least), static_cast<unsigned>(most));
    std::vector<uint16_t> sizes(kRandomCount);
    for (uint16_t &n : sizes) {
        n = static_cast<uint16_t>(size(draw));
    }
    return sizes;
}

// What every table reads from: the buffers and the random tables.
struct Inputs {
    Buffers buffers;
    std::vector<uint16_t> copySizes64 = RandomSizes(1, 64, kSeed);
    std::vector<uint16_t> copySizes256 = RandomSizes(1, 256, kSeed + 1);
    std::vector<uint16_t> fillSizes32 = RandomSizes(0, 32, kSeed + 2);
    // Source strings of random lengths, each in a slot of its own, and the
    // order in which they are copied.
    static constexpr size_t kStringSlots = 1024;
    static constexpr size_t kStringSlot = 128;
    std::vector<char> stringPool = std::vector<char>(kStringSlots * kStringSlot, 'a');
    std::vector<const char *> randomStrings = std::vector<const char *>(kRandomCount);
    // The records and names of the caller's loop.
    std::vector<Record> records = std::vector<Record>(kRecords);
    std::vector<Name> names = std::vector<Name>(kRecords, Name{"a name of 23 characters"});

    Inputs()
    {
        std::mt19937 draw(kSeed + 3);
        std::uniform_int_distribution<size_t> length(0, kLargestTargetString);
        std::uniform_int_distribution<size_t> slot(0, kStringSlots - 1);
        for (size_t i = 0; i < kStringSlots; ++i) {
            stringPool[i * kStringSlot + length(draw)] = '\0';
        }
        for (const char *&s : randomStrings) {
            s = stringPool.data() + slot(draw) * kStringSlot;
        }
    }
};

template <typename R>
void AddCopyRow(Cells &cells, const std::string &row, unsigned char *d, size_t destMax,
                const unsigned char *s, size_t n)
{
    void *dv = d;
    const void *sv = s;
    cells.AddCall<R, &std::memcpy>("copy", row, "memcpy", dv, sv, n);
    cells.AddCall<R, &MemcpyWrapper>("copy", row, "memcpy wrapper", dv, destMax, sv, n);
    cells.AddCall<R, &memcpy_s>("copy", row, "memcpy_s", dv, destMax, sv, n);
    cells.AddCall<R, &memcpy_sOptAsm>("copy", row, "memcpy_sOptAsm", dv, destMax, sv, n);
    cells.AddCall<R, &memcpy_sOptTc>("copy", row, "memcpy_sOptTc", dv, destMax, sv, n);
    cells.AddCall<R, &AlignedOnlyCopy>("copy", row, "aligned-only", dv, destMax, sv, n);
    cells.AddCall<R, &EmptyCopy>("copy", row, "empty call", dv, destMax, sv, n);
}

template <typename R>
void AddRandomCopyRow(Cells &cells, const std::string &row, unsigned char *d, size_t destMax,
                      const unsigned char *s, const std::vector<uint16_t> &sizes)
{
    void *dv = d;
    const void *sv = s;
    const uint16_t *n = sizes.data();
    cells.Add("copy", row, "memcpy", &CallWithEach<R, &std::memcpy, uint16_t, void *, const void *>, n,
              kRandomMask, dv, sv);
    const auto add = [&]<auto Fn>(const char *name)
    {
        cells.Add("copy", row, name, &CallWithEach<R, Fn, uint16_t, void *, size_t, const void *>, n,
                  kRandomMask, dv, destMax, sv);
    };
    add.template operator()<&MemcpyWrapper>("memcpy wrapper");
    add.template operator()<&memcpy_s>("memcpy_s");
    add.template operator()<&memcpy_sOptAsm>("memcpy_sOptAsm");
    add.template operator()<&memcpy_sOptTc>("memcpy_sOptTc");
    add.template operator()<&EmptyCopy>("empty call");
}

template <typename R>
void AddReadBackCopyRow(Cells &cells, const std::string &row, unsigned char *d, size_t destMax,
                        const unsigned char *s, size_t n)
{
    const void *sv = s;
    cells.Add("copy", row, "memcpy", &CallAndReadBack<R, &std::memcpy, const void *, size_t>, d, n, s[0],
              s[n - 1], sv, n);
    const auto add = [&]<auto Fn>(const char *name)
    {
        cells.Add("copy", row, name, &CallAndReadBack<R, Fn, size_t, const void *, size_t>, d, n, s[0],
                  s[n - 1], destMax, sv, n);
    };
    add.template operator()<&MemcpyWrapper>("memcpy wrapper");
    add.template operator()<&memcpy_s>("memcpy_s");
    add.template operator()<&memcpy_sOptAsm>("memcpy_sOptAsm");
    add.template operator()<&memcpy_sOptTc>("memcpy_sOptTc");
}

void AddCopyCells(Cells &cells, Inputs &in)
{
    const Buffers &buffers = in.buffers;
    ForEachIndex<std::size(kPlacements)>([&]<size_t P>() {
        const Placement &at = kPlacements[P];
        ForEachIndex<std::size(kSizes)>([&]<size_t I>() {
            AddCopyRow<Row<kCopyGroup, P, I>>(cells, RowName(at, kSizes[I]), buffers.dst() + at.dstOffset,
                                              Buffers::kSpan - at.dstOffset, buffers.src() + at.srcOffset,
                                              kSizes[I]);
        });
    });
    AddRandomCopyRow<Row<kCopyGroup, kRandomKind, 0>>(cells, "random/1-64", buffers.dst(), Buffers::kSpan,
                                                      buffers.src(), in.copySizes64);
    AddRandomCopyRow<Row<kCopyGroup, kRandomKind, 1>>(cells, "random/1-256", buffers.dst(), Buffers::kSpan,
                                                      buffers.src(), in.copySizes256);
    ForEachIndex<std::size(kReadBackCopySizes)>([&]<size_t I>() {
        const size_t n = kReadBackCopySizes[I];
        AddReadBackCopyRow<Row<kCopyGroup, kReadBackKind, I>>(
            cells, "read-back/" + std::to_string(n), buffers.dst(), Buffers::kSpan, buffers.src(), n);
    });
}

template <typename R>
void AddFillRow(Cells &cells, const std::string &row, unsigned char *d, size_t destMax, size_t n)
{
    void *dv = d;
    cells.AddCall<R, &std::memset>("fill", row, "memset", dv, kFillValue, n);
    cells.AddCall<R, &MemsetWrapper>("fill", row, "memset wrapper", dv, destMax, kFillValue, n);
    cells.AddCall<R, &memset_s>("fill", row, "memset_s", dv, destMax, kFillValue, n);
    cells.AddCall<R, &memset_sOptAsm>("fill", row, "memset_sOptAsm", dv, destMax, kFillValue, n);
    cells.AddCall<R, &memset_sOptTc>("fill", row, "memset_sOptTc", dv, destMax, kFillValue, n);
    cells.AddCall<R, &AlignedOnlyFill>("fill", row, "aligned-only", dv, destMax, kFillValue, n);
    cells.AddCall<R, &EmptyFill>("fill", row, "empty call", dv, destMax, kFillValue, n);
}

template <typename R>
void AddRandomFillRow(Cells &cells, const std::string &row, unsigned char *d, size_t destMax,
                      const std::vector<uint16_t> &sizes)
{
    void *dv = d;
    const uint16_t *n = sizes.data();
    cells.Add("fill", row, "memset", &CallWithEach<R, &std::memset, uint16_t, void *, int>, n, kRandomMask,
              dv, kFillValue);
    const auto add = [&]<auto Fn>(const char *name)
    {
        cells.Add("fill", row, name, &CallWithEach<R, Fn, uint16_t, void *, size_t, int>, n, kRandomMask, dv,
                  destMax, kFillValue);
    };
    add.template operator()<&MemsetWrapper>("memset wrapper");
    add.template operator()<&memset_s>("memset_s");
    add.template operator()<&memset_sOptAsm>("memset_sOptAsm");
    add.template operator()<&memset_sOptTc>("memset_sOptTc");
    add.template operator()<&EmptyFill>("empty call");
}

template <typename R>
void AddReadBackFillRow(Cells &cells, const std::string &row, unsigned char *d, size_t destMax, size_t n)
{
    constexpr auto kByte = static_cast<unsigned char>(kFillValue);
    cells.Add("fill", row, "memset", &CallAndReadBack<R, &std::memset, int, size_t>, d, n, kByte, kByte,
              kFillValue, n);
    const auto add = [&]<auto Fn>(const char *name)
    {
        cells.Add("fill", row, name, &CallAndReadBack<R, Fn, size_t, int, size_t>, d, n, kByte, kByte,
                  destMax, kFillValue, n);
    };
    add.template operator()<&MemsetWrapper>("memset wrapper");
    add.template operator()<&memset_s>("memset_s");
    add.template operator()<&memset_sOptAsm>("memset_sOptAsm");
    add.template operator()<&memset_sOptTc>("memset_sOptTc");
}

void AddFillCells(Cells &cells, Inputs &in)
{
    const Buffers &buffers = in.buffers;
    ForEachIndex<std::size(kPlacements)>([&]<size_t P>() {
        const Placement &at = kPlacements[P];
        ForEachIndex<std::size(kSizes)>([&]<size_t I>() {
            AddFillRow<Row<kFillGroup, P, I>>(cells, RowName(at, kSizes[I]), buffers.dst() + at.dstOffset,
                                              Buffers::kSpan - at.dstOffset, kSizes[I]);
        });
    });
    AddRandomFillRow<Row<kFillGroup, kRandomKind, 0>>(cells, "random/0-32", buffers.dst(), Buffers::kSpan,
                                                      in.fillSizes32);
    ForEachIndex<std::size(kReadBackFillSizes)>([&]<size_t I>() {
        const size_t n = kReadBackFillSizes[I];
        AddReadBackFillRow<Row<kFillGroup, kReadBackKind, I>>(cells, "read-back/" + std::to_string(n),
                                                              buffers.dst(), Buffers::kSpan, n);
    });
}

void AddStringCells(Cells &cells, Inputs &in)
{
    const Buffers &buffers = in.buffers;
    // Every row has a source string of its own, so no row needs setup.
    constexpr size_t kSlot = kStringLengths[std::size(kStringLengths) - 1] + 64;
    static_assert(std::size(kPlacements) * std::size(kStringLengths) * kSlot <=
                  Buffers::kSpan - Buffers::kPage);
    char *slot = reinterpret_cast<char *>(buffers.strings());
    ForEachIndex<std::size(kPlacements)>([&]<size_t P>() {
        const Placement &at = kPlacements[P];
        ForEachIndex<std::size(kStringLengths)>([&]<size_t I>() {
            using R = Row<kStringGroup, P, I>;
            const size_t length = kStringLengths[I];
            const std::string row = RowName(at, length);
            char *d = reinterpret_cast<char *>(buffers.dst()) + at.dstOffset;
            char *s = slot + at.srcOffset;
            slot += kSlot;
            std::memset(s, 'a', length);
            s[length] = '\0';
            const char *sc = s;
            const size_t destMax = Buffers::kSpan - at.dstOffset;
            cells.AddCall<R, &StrlenMemcpy>("string", row, "strlen+memcpy", d, sc);
            cells.AddCall<R, &strcpy_s>("string", row, "strcpy_s", d, destMax, sc);
            cells.AddCall<R, &StrnlenMemcpy>("string", row, "strnlen+memcpy", d, destMax, sc);
            cells.AddCall<R, &std::strcpy>("string", row, "strcpy", d, sc);
            cells.AddCall<R, &AlignedOnlyStringCopy>("string", row, "aligned-only", d, destMax, sc);
        });
    });
    using R = Row<kStringGroup, kRandomKind, 0>;
    const std::string row = "random/0-" + std::to_string(kLargestTargetString);
    char *d = reinterpret_cast<char *>(buffers.dst());
    const char *const *s = in.randomStrings.data();
    cells.Add("string", row, "strlen+memcpy", &CallWithEach<R, &StrlenMemcpy, const char *, char *>, s,
              kRandomMask, d);
    cells.Add("string", row, "strcpy_s", &CallWithEach<R, &strcpy_s, const char *, char *, size_t>, s,
              kRandomMask, d, Buffers::kSpan);
    cells.Add("string", row, "strnlen+memcpy", &CallWithEach<R, &StrnlenMemcpy, const char *, char *, size_t>,
              s, kRandomMask, d, Buffers::kSpan);
    cells.Add("string", row, "strcpy", &CallWithEach<R, &std::strcpy, const char *, char *>, s, kRandomMask,
              d);
}

void AddLoopCells(Cells &cells, Inputs &in)
{
    Record *records = in.records.data();
    const Name *names = in.names.data();
    using namespace cmdlink::bench::inline_loop;
    const std::string copy = "copy 24-byte names";
    const std::string clear = "clear 24-byte names";
    cells.AddCall<Row<kLoopGroup, 0, 0>, &CopyNamesMemcpy>("loop", copy, "compiler's own", records, names,
                                                           kRecords);
    cells.AddCall<Row<kLoopGroup, 0, 0>, &CopyNamesInline>("loop", copy, "inline interface", records, names,
                                                           kRecords);
    cells.AddCall<Row<kLoopGroup, 0, 0>, &CopyNamesExported>("loop", copy, "exported function", records,
                                                             names, kRecords);
    cells.AddCall<Row<kLoopGroup, 0, 1>, &ClearNamesMemset>("loop", clear, "compiler's own", records,
                                                            kRecords);
    cells.AddCall<Row<kLoopGroup, 0, 1>, &ClearNamesInline>("loop", clear, "inline interface", records,
                                                            kRecords);
    cells.AddCall<Row<kLoopGroup, 0, 1>, &ClearNamesExported>("loop", clear, "exported function", records,
                                                              kRecords);
}

constexpr char kSse2Note[] =
    "SSE2 run: the cells of a second process, started with GLIBC_TUNABLES so that glibc's string functions are "
    "its\nSSE2 variants, which move 16 bytes at a time as the library does; each ratio here compares cells "
    "of that one run";

// The targets, on the median. Fixed sizes up to 32 bytes are held to glibc's
// own memcpy; 33 to 64 to its SSE2 variant, whose moves are as wide as the
// library's; random sizes to memcpy.
std::vector<RatioTable> Tables(const Cells &cells)
{
    const char *const fastCopies[] = {"memcpy_sOptAsm", "memcpy_sOptTc"};
    const char *const fastFills[] = {"memset_sOptAsm", "memset_sOptTc"};
    const auto sizeOf = [](const std::string &row) -> size_t {
        const size_t slash = row.find('/');
        const std::string kind = row.substr(0, slash);
        return kind == "aligned" || kind == "unaligned" ? std::stoul(row.substr(slash + 1)) : 0;
    };

    RatioTable copy(
        "copy", "copy", "memcpy",
        "aligned-only: byte-at-a-time unless both addresses are multiples of 8 (not in the library)\n"
        "empty call: a function that returns at once, the cost of any call in this loop\n"
        "SSE2 run: memcpy: glibc's SSE2 memcpy, timed in a second process (not interleaved with this one)");
    copy.Column("memcpy_sOptAsm").Column("memcpy_sOptTc").Column("memcpy_s").Column("aligned-only");
    copy.Column("empty call").Column("SSE2 run: memcpy");
    RatioTable copySse2("copy against glibc's SSE2 memcpy", "copy", "SSE2 run: memcpy", kSse2Note);
    copySse2.Column("SSE2 run: memcpy_sOptAsm").Column("SSE2 run: memcpy_sOptTc");
    RatioTable copyWrapper("copy: memcpy_s against a wrapper", "copy", "memcpy wrapper",
                           "memcpy wrapper: calls memcpy and returns 0, with no test");
    copyWrapper.Column("memcpy_s").Column("empty call");
    for (const std::string &row : cells.Rows("copy")) {
        const size_t n = sizeOf(row);
        for (const char *fast : fastCopies) {
            if (n != 0 && n <= 32) {
                copy.Target(row, fast, 1.0);
            } else if (n != 0 && n <= 64) {
                copySse2.Target(row, std::string("SSE2 run: ") + fast, 1.0);
            }
        }
        copyWrapper.Target(row, "memcpy_s", 1.05);
    }
    for (const char *fast : fastCopies) {
        copy.Target("random/1-64", fast, 0.90).Target("random/1-256", fast, 1.0);
    }

    RatioTable fill(
        "fill", "fill", "memset",
        "fill value 0x5A; aligned-only: byte-at-a-time unless the destination is a multiple of 8 and the "
        "value 0 or 255 (not in the library)\n"
        "empty call: a function that returns at once, the cost of any call in this loop");
    fill.Column("memset_sOptAsm").Column("memset_sOptTc").Column("memset_s").Column("aligned-only");
    fill.Column("empty call").Column("SSE2 run: memset");
    RatioTable fillSse2("fill against glibc's SSE2 memset", "fill", "SSE2 run: memset", kSse2Note);
    fillSse2.Column("SSE2 run: memset_sOptAsm").Column("SSE2 run: memset_sOptTc");
    RatioTable fillWrapper("fill: memset_s against a wrapper", "fill", "memset wrapper",
                           "memset wrapper: calls memset and returns 0, with no test");
    fillWrapper.Column("memset_s").Column("empty call");
    for (const std::string &row : cells.Rows("fill")) {
        const size_t n = sizeOf(row);
        for (const char *fast : fastFills) {
            if (n != 0 && n <= 32) {
                fill.Target(row, fast, 1.15);
            } else if (row.rfind("read-back/", 0) == 0) {
                fill.Target(row, fast, 0.60);
            }
        }
        fillWrapper.Target(row, "memset_s", 1.05);
    }

    RatioTable string(
        "string", "string", "strlen+memcpy",
        "rows by string length L (L + 1 bytes copied); aligned-only: byte-at-a-time unless both "
        "addresses are multiples of 8 (not in the library)\n"
        "strnlen+memcpy: strcpy_s's calls of the C library without its tests; it cannot end in a "
        "call of memcpy as strlen+memcpy does");
    string.Column("strcpy_s").Column("strnlen+memcpy").Column("strcpy").Column("aligned-only");
    RatioTable stringStrcpy("string against glibc strcpy", "string", "strcpy");
    stringStrcpy.Column("strcpy_s").Column("strlen+memcpy");
    for (const std::string &row : cells.Rows("string")) {
        const size_t slash = row.find('/');
        if (row.substr(0, slash) != "random" && std::stoul(row.substr(slash + 1)) <= kLargestTargetString) {
            string.Target(row, "strcpy_s", 1.0);
        }
    }
    RatioTable loop(
        "inline interface", "loop", "compiler's own",
        "a loop over 256 records that copies a 24-byte name into each or clears it: with memcpy or "
        "memset,\nwhich the compiler expands inline; with memcpy_s or memset_s through the inline "
        "interface\n(CMDLINK_INLINE_CHECKED); and with the exported functions");
    loop.Column("inline interface").Column("exported function");
    loop.Target("copy 24-byte names", "inline interface", 1.5);
    return {copy, copySse2, copyWrapper, fill, fillSse2, fillWrapper, string, stringStrcpy, loop};
}

} // namespace

int main(int argc, char **argv)
{
    const auto in = std::make_unique<Inputs>();
    if (in->buffers.memory == nullptr) {
        return 2;
    }
    std::memset(in->buffers.memory.get(), 0x33, 3 * Buffers::kSpan);
    Cells cells({{"memcpy", reinterpret_cast<const void *>(&std::memcpy)},
                 {"memset", reinterpret_cast<const void *>(&std::memset)}},
                {"memcpy_sOptAsm", "memcpy_sOptTc", "memset_sOptAsm", "memset_sOptTc"});
    AddCopyCells(cells, *in);
    AddFillCells(cells, *in);
    AddStringCells(cells, *in);
    AddLoopCells(cells, *in);
    return cmdlink::bench::RunRatioTables(argc, argv, cells, Tables(cells));
}
