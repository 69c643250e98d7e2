/*
 * Checks that the codec restores arbitrary bytes and that decoding refuses text that encoding
 * would not produce.
 */
#include "core/base64.h"

#include <gtest/gtest.h>
#include <vector>

TEST(Base64, RoundTripsEveryTailLength) {
    // Lengths 0 to 4 leave tails of zero, one and two bytes. The last sample needs its explicit
    // length of 3, since a C string would stop at the leading NUL.
    const std::vector<std::string> samples{"", "f", "fo", "foo", "foob", {"\0\xff\x80", 3}};
    for (const auto& bytes : samples) {
        const auto decoded = base64::decode(base64::encode(bytes));
        ASSERT_TRUE(decoded.has_value()) << bytes;
        EXPECT_EQ(*decoded, bytes);
    }
    EXPECT_EQ(base64::encode("foob"), "Zm9vYg==");
}

TEST(Base64, AcceptsOnlyTheCanonicalPaddedForm) {
    struct Case {
        const char* text;
        const char* why;
    };
    // Unused bits must be zero: in "Zm9vYh==" the h is 33, binary 100001, and its low four bits
    // belong to no byte, while the g of the valid form is 32.
    for (const Case& bad : {
             Case{"Zm9vYg", "padding missing"},
             Case{"Zm9vYg=", "length not a multiple of four"},
             Case{"Zm9v!g==", "character outside the alphabet"},
             Case{"Zm9v-_==", "URL-safe alphabet"},
             Case{"Zm=vYg==", "padding inside"},
             Case{"Zm9vYh==", "unused bits set"},
             Case{"Zm9=", "unused bits set with one pad"},
             Case{"Zg=a", "data after padding"},
             Case{"====", "padding only"},
             Case{"Zm9v\nYg==", "line break"},
         }) {
        EXPECT_FALSE(base64::decode(bad.text).has_value()) << bad.why;
    }
}
