/*
 * Converts between bytes and padded base64 text. Decoding turns each symbol into six bits through
 * a table, packs four of them into a 24-bit number and writes that out as three bytes. The last
 * group is handled apart, because padding and leftover bits can occur only there. The error
 * helpers look for the offending byte only after a failure is known, so the main loop tracks no
 * positions. Encoding runs the same packing backwards, indexing the alphabet directly.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace vornel {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Symbol values stop at 63, so the top bit is free to mark an invalid entry; the decoder's 0x80
// test relies on this.
constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_decode_table() {
    std::array<uint8_t, 256> table{};
    table.fill(kInvalid);
    for (size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> kDecode = make_decode_table();

Error invalid_symbol(std::string_view text, size_t offset) {
    return make_error("Invalid symbol " + std::to_string(static_cast<uint8_t>(text[offset])) + ", offset " +
                      std::to_string(offset) + ".");
}

// The error for one group of four that the fast path refused; "=" is only allowed in the last group.
Error group_error(std::string_view text, size_t start) {
    // "=" is tested before the table, which marks it invalid too. "A?B=" therefore names the "?"
    // at offset 1, while "AB=?" is a padding error.
    for (size_t i = start; i < start + 4; ++i) {
        if (text[i] == '=') return make_error("Invalid padding.");
        if (kDecode[static_cast<uint8_t>(text[i])] == kInvalid) return invalid_symbol(text, i);
    }
    return make_error("Invalid padding.");
}

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        // Name a stray byte when there is one: it says more than the length does.
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '=' && kDecode[static_cast<uint8_t>(text[i])] == kInvalid) return invalid_symbol(text, i);
        }
        return make_error("Invalid input length.");
    }
    std::string out;
    if (text.empty()) return out;

    const size_t groups = text.size() / 4;
    out.resize(groups * 3);
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    const auto* src = reinterpret_cast<const unsigned char*>(text.data());

    // Every group but the last holds four data symbols; a single OR spots any invalid one.
    for (size_t g = 0; g + 1 < groups; ++g, src += 4, dst += 3) {
        const uint8_t a = kDecode[src[0]], b = kDecode[src[1]], c = kDecode[src[2]], d = kDecode[src[3]];
        if ((a | b | c | d) & 0x80) return group_error(text, g * 4);
        // "TWFu" gives 19, 22, 5 and 46, packed as 0x4D616E: the bytes of "Man".
        const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
        dst[0] = static_cast<unsigned char>(v >> 16);
        dst[1] = static_cast<unsigned char>(v >> 8);
        dst[2] = static_cast<unsigned char>(v);
    }

    // The last group: "xxxx", "xxx=" or "xx==", with the unused low bits of the last symbol zero.
    const size_t start = text.size() - 4;
    // The loop has left src on the last group. "xx=x" counts as unpadded and "x===" as two pads;
    // both then meet a "=" among the data symbols and fail.
    const size_t padding = src[3] != '=' ? 0 : src[2] != '=' ? 1 : 2;
    const size_t data_symbols = 4 - padding;
    uint32_t v = 0;
    for (size_t i = 0; i < data_symbols; ++i) {
        const uint8_t s = kDecode[src[i]];
        if (s == kInvalid) {
            if (src[i] == '=') return make_error("Invalid padding.");
            return invalid_symbol(text, start + i);
        }
        v |= uint32_t{s} << (18 - 6 * i);
    }
    // Two pads leave 12 data bits for one byte. "TQ==" packs to 0x4D0000 and passes; "TR==" packs
    // to 0x4D1000 and is refused, so no two texts decode to the same bytes.
    const uint32_t unused_bits_mask = padding == 0 ? 0 : padding == 1 ? 0xFF : 0xFFFF;
    if (v & unused_bits_mask) {
        const size_t last = start + data_symbols - 1;
        return make_error("Invalid last symbol " + std::to_string(static_cast<uint8_t>(text[last])) + ", offset " +
                          std::to_string(last) + ".");
    }
    dst[0] = static_cast<unsigned char>(v >> 16);
    dst[1] = static_cast<unsigned char>(v >> 8);
    dst[2] = static_cast<unsigned char>(v);
    // The buffer was sized for full groups, so three bytes could be written above whatever the
    // padding; the surplus goes here.
    out.resize(out.size() - padding);
    return out;
}

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    const auto* src = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{src[i]} << 16) | (uint32_t{src[i + 1]} << 8) | src[i + 2];
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += kAlphabet[(v >> 6) & 0x3F];
        out += kAlphabet[v & 0x3F];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero, which gives the zero unused bits that base64_decode insists
        // on.
        uint32_t v = uint32_t{src[i]} << 16;
        if (rest == 2) v |= uint32_t{src[i + 1]} << 8;
        out += kAlphabet[(v >> 18) & 0x3F];
        out += kAlphabet[(v >> 12) & 0x3F];
        out += rest == 2 ? kAlphabet[(v >> 6) & 0x3F] : '=';
        out += '=';
    }
    return out;
}

}  // namespace vornel
