/*
 * Pins the encoder and the strict decoder to each other and to fixed texts. Known vectors settle
 * the alphabet and padding, round trips cover the byte values and tail lengths, and a table of
 * malformed inputs fixes the error messages with their offsets. The random data uses fixed seeds,
 * so a failure repeats.
 */
#include <gtest/gtest.h>

#include <random>

#include "base/base64.h"

namespace vornel {
namespace {

TEST(Base64, MatchesTheStandardVectors) {
    // The last vector reaches the end of the alphabet: the bits of fb ff bf split into 62, 63, 62,
    // 63, which are written as + and /.
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64_encode(plain), encoded) << plain;
        const auto decoded = base64_decode(encoded);
        ASSERT_TRUE(decoded) << encoded << ": " << decoded.error();
        EXPECT_EQ(*decoded, plain) << encoded;
    }
}

TEST(Base64, RoundTripsEveryByteValueAtEveryTailLength) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    // 256 leaves a remainder of 1 when divided by 3, so the lengths 256, 257 and 258 cover the
    // tails of one, two and no bytes.
    for (size_t extra = 0; extra < 3; ++extra) {
        const std::string bytes = all + all.substr(0, extra);
        const auto back = base64_decode(base64_encode(bytes));
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, bytes);
    }

    // Every byte value in every position of the short lengths, where the padding cases live.
    std::mt19937 rng(7);
    for (size_t length = 0; length <= 5; ++length) {
        for (size_t pos = 0; pos < length; ++pos) {
            for (int b = 0; b < 256; ++b) {
                std::string bytes(length, '\0');
                for (char& c : bytes) c = static_cast<char>(rng());
                // Set after the random fill, so the value under test stands among changing
                // neighbours.
                bytes[pos] = static_cast<char>(b);
                const std::string encoded = base64_encode(bytes);
                // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) /
                // 3 * 4 = 8.
                ASSERT_EQ(encoded.size(), (length + 2) / 3 * 4);
                const auto back = base64_decode(encoded);
                ASSERT_TRUE(back) << encoded << ": " << back.error();
                ASSERT_EQ(*back, bytes) << encoded;
            }
        }
    }
}

TEST(Base64, RejectsAnythingButTheStrictForm) {
    // Symbols are reported by byte value and zero-based offset. A bad symbol wins over a bad
    // length: the text with a trailing space has 9 characters but is reported for the space. In
    // "Zh==" the h stands for 33, binary 100001, and its low four bits lie beyond the single byte
    // encoded, so they must be zero; g, which is 32, would pass.
    const std::pair<const char*, const char*> cases[] = {
        {"Zm9v!mFy", "Invalid symbol 33, offset 4."},
        {"Zm9vYmF!", "Invalid symbol 33, offset 7."},
        {"Zm9v\nYmFy", "Invalid symbol 10, offset 4."},  // whitespace is not skipped
        {"Zm9vYmFy ", "Invalid symbol 32, offset 8."},
        {"Zm9vYmF-", "Invalid symbol 45, offset 7."},  // URL-safe alphabet
        {"Zg", "Invalid input length."},  // padding left out
        {"Zm9vY", "Invalid input length."},
        {"Zm9vYmFy=", "Invalid input length."},
        {"Zg==Zm9v", "Invalid padding."},  // bytes after the padding
        {"Zg==Zg==", "Invalid padding."},
        {"Z===", "Invalid padding."},
        {"====", "Invalid padding."},
        {"Zg=v", "Invalid padding."},
        {"Zh==", "Invalid last symbol 104, offset 1."},  // non-zero bits beyond the data
        {"Zm9=", "Invalid last symbol 57, offset 2."},
    };
    for (const auto& [text, message] : cases) {
        const auto decoded = base64_decode(text);
        ASSERT_FALSE(decoded) << text;
        EXPECT_EQ(decoded.error(), message) << text;
    }
}

TEST(Base64, DecodesAChunkTheSizeOfOneSecondOfCameraVideo) {
    std::string bytes(500 * 1024, '\0');
    std::mt19937 rng(11);
    for (char& c : bytes) c = static_cast<char>(rng());
    const std::string encoded = base64_encode(bytes);
    const auto back = base64_decode(encoded);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, bytes);

    std::string damaged = encoded;
    // Deep inside the text, which is 682668 characters long, so the reported offset must count
    // from the start of the whole input and not from some inner block.
    damaged[400000] = '*';
    const auto refused = base64_decode(damaged);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Invalid symbol 42, offset 400000.");
}

}  // namespace
}  // namespace vornel
