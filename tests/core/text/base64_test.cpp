/*
 * Checks the strict Base64 pair: decoding an encoded string returns the same bytes, and malformed
 * text yields no value.
 */
#include "core/text/base64.h"

#include <gtest/gtest.h>

namespace orvane::text {
namespace {

TEST(Base64, RoundTripsEveryLengthOfPadding) {
  // The last string starts with a NUL, so its length is passed explicitly; otherwise it would be
  // empty.
  for (const std::string& bytes : {std::string(), std::string("f"), std::string("fo"), std::string("foo"),
                                   std::string("\x00\xff\x10\x80", 4)}) {
    const std::string encoded = base64Encode(bytes);
    EXPECT_EQ(base64Decode(encoded), std::optional<std::string>(bytes)) << encoded;
  }
  EXPECT_EQ(base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(base64Encode("fo"), "Zm8=");
}

TEST(Base64, DecodingIsStrict) {
  for (const char* bad : {"Zm9", "Zm9v\n", "Zm 9v", "Z=9v", "Zm9-", "Zm9_", "====", "Zg==Zg==", "Zm=v"}) {
    EXPECT_FALSE(base64Decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace orvane::text
