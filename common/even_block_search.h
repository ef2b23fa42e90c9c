// A block search over files of fixed-size entries whose size is even (the
// user index's 30 bytes, the file index's 26): four bytes of the wanted
// name, at an even offset of the block, are looked for at every even place
// of a step of the block at once. A place found is an entry only when its
// offset is that of the entry's name bytes, which the caller tests; one that
// is not (the bytes standing elsewhere) is rare.
#pragma once

#include <cstddef>
#include <cstdint>

namespace varn {

class EvenBlockSearch {
public:
    // The four bytes, in the order they stand in the file.
    explicit EvenBlockSearch(const std::uint8_t* four);

    // False without AVX2 (the caller tests every entry itself).
    [[nodiscard]] static bool available();

    // From byte `at` (even) of the block of `bytes` bytes, step by step to
    // the first step with places where the four bytes stand: its offset is
    // returned and `places` set (bit n: the place n * placeScale() bytes
    // after it). When no step has any, `places` is 0 and the offset returned
    // is where the steps ended: every place before it was searched, those
    // from it on were not (fewer bytes are left than a step needs).
    std::size_t next(const std::uint8_t* block, std::size_t bytes, std::size_t at, std::uint64_t& places) const;
    // Bytes from one step's offset to the next.
    std::size_t stepBytes() const;
    std::size_t placeScale() const;

private:
    std::uint32_t four_ = 0;
    bool wide_ = false;  // AVX-512
};

}  // namespace varn
