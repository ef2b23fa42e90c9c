// Field codecs for the fixed-size records of the data files.
//
// Every record is encoded and decoded field by field at its byte offset,
// little-endian, whatever the host. A record type declares its size as a
// constant and its fields as FieldSpec constants; checkLayout() proves at
// compile time that the fields lie inside the record and end exactly at its
// size, so a typo in an offset fails the build instead of corrupting a file.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace varn {

using Bytes = std::span<std::uint8_t>;
using ConstBytes = std::span<const std::uint8_t>;

struct FieldSpec {
    std::size_t offset;
    std::size_t width;
    constexpr std::size_t end() const { return offset + width; }
};

// True when the fields are in ascending order, do not overlap, and the last
// one ends exactly at recordSize. Gaps are allowed only where listed as fields
// too (reserved bytes are fields like any other).
constexpr bool checkLayout(std::size_t recordSize, std::initializer_list<FieldSpec> fields) {
    std::size_t at = 0;
    for (const FieldSpec& f : fields) {
        if (f.offset != at || f.width == 0) return false;
        at = f.end();
    }
    return at == recordSize;
}

// --- integers ---------------------------------------------------------------

template <typename T>
inline T getLE(ConstBytes b, std::size_t off) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= static_cast<U>(static_cast<U>(b[off + i]) << (8 * i));
    return static_cast<T>(v);
}

template <typename T>
inline void putLE(Bytes b, std::size_t off, T value) {
    static_assert(std::is_integral_v<T>);
    using U = std::make_unsigned_t<T>;
    U v = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint8_t getU8(ConstBytes b, std::size_t off) { return b[off]; }
inline std::int16_t getI16(ConstBytes b, std::size_t off) { return getLE<std::int16_t>(b, off); }
inline std::uint16_t getU16(ConstBytes b, std::size_t off) { return getLE<std::uint16_t>(b, off); }
inline std::int32_t getI32(ConstBytes b, std::size_t off) { return getLE<std::int32_t>(b, off); }
inline std::uint32_t getU32(ConstBytes b, std::size_t off) { return getLE<std::uint32_t>(b, off); }

inline void putU8(Bytes b, std::size_t off, std::uint8_t v) { b[off] = v; }
inline void putI16(Bytes b, std::size_t off, std::int16_t v) { putLE(b, off, v); }
inline void putU16(Bytes b, std::size_t off, std::uint16_t v) { putLE(b, off, v); }
inline void putI32(Bytes b, std::size_t off, std::int32_t v) { putLE(b, off, v); }
inline void putU32(Bytes b, std::size_t off, std::uint32_t v) { putLE(b, off, v); }

// --- IEEE reals ---------------------------------------------------------------

inline double getF64(ConstBytes b, std::size_t off) {
    return std::bit_cast<double>(getLE<std::uint64_t>(b, off));
}
inline void putF64(Bytes b, std::size_t off, double v) { putLE(b, off, std::bit_cast<std::uint64_t>(v)); }
inline float getF32(ConstBytes b, std::size_t off) {
    return std::bit_cast<float>(getLE<std::uint32_t>(b, off));
}
inline void putF32(Bytes b, std::size_t off, float v) { putLE(b, off, std::bit_cast<std::uint32_t>(v)); }

// --- fixed-width NUL-terminated text --------------------------------------------

// Reads up to the first NUL or the end of the field; a field without any NUL
// yields all of its bytes (never reads past the field).
inline std::string getText(ConstBytes b, std::size_t off, std::size_t width) {
    const std::uint8_t* p = b.data() + off;
    std::size_t n = 0;
    while (n < width && p[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes the text cut to width-1 bytes, a NUL after it, and NULs to the end of
// the field, so no stale bytes survive in the record.
inline void putText(Bytes b, std::size_t off, std::size_t width, std::string_view text) {
    std::uint8_t* p = b.data() + off;
    std::size_t n = text.size() < width ? text.size() : (width ? width - 1 : 0);
    std::memcpy(p, text.data(), n);
    std::memset(p + n, 0, width - n);
}

inline std::string getText(ConstBytes b, FieldSpec f) { return getText(b, f.offset, f.width); }
inline void putText(Bytes b, FieldSpec f, std::string_view text) { putText(b, f.offset, f.width, text); }

// Raw bytes copied as they are (padded with pad, cut to the field).
inline void putRaw(Bytes b, FieldSpec f, std::string_view data, std::uint8_t pad = 0) {
    std::size_t n = data.size() < f.width ? data.size() : f.width;
    std::memcpy(b.data() + f.offset, data.data(), n);
    std::memset(b.data() + f.offset + n, pad, f.width - n);
}
inline std::string getRaw(ConstBytes b, FieldSpec f) {
    return std::string(reinterpret_cast<const char*>(b.data() + f.offset), f.width);
}

}  // namespace varn
