/*
 * Turns bytes into base64 text through OpenSSL, and text back into bytes with two decoders that
 * share one lookup table built at compile time. Both decoders gather four letters of six bits into
 * a 24-bit group and cut it into three bytes. The strict one gives nothing at all on a wrong
 * length, a foreign character or a misplaced "="; the lenient one skips foreign characters and
 * stops at the first "=".
 */
#include "core/text/base64.h"

#include <openssl/evp.h>

#include <array>
#include <cstdint>

namespace orvane::text {

namespace {

constexpr std::array<std::int8_t, 256> decodeTable() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i)
    t[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  return t;
}

constexpr auto kTable = decodeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // One byte more than the text, for the NUL that EVP_EncodeBlock appends but does not count: 4
  // bytes need 8 + 1, and the resize drops the last.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // Padding still shifts the group, so the bytes stay in place: "QQ==" gives 16, 16, 0, 0,
      // whose top byte is 65, "A".
      if (c == '=' && last && k >= 2) {
        ++padding;
        group <<= 6;
        continue;
      }
      const std::int8_t v = kTable[static_cast<unsigned char>(c)];
      if (padding > 0 || v < 0) return std::nullopt;  // a letter after "=", or outside the alphabet
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out.push_back(static_cast<char>((group >> 16) & 0xFF));
    if (padding < 2) out.push_back(static_cast<char>((group >> 8) & 0xFF));
    if (padding < 1) out.push_back(static_cast<char>(group & 0xFF));
  }
  return out;
}

std::string base64DecodeLenient(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size() / 4 * 3 + 3);
  std::uint32_t group = 0;
  int count = 0;
  for (const char ch : encoded) {
    if (ch == '=') break;
    const std::int8_t v = kTable[static_cast<unsigned char>(ch)];
    if (v < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(v);
    if (++count == 4) {
      out.push_back(static_cast<char>(group >> 16));
      out.push_back(static_cast<char>(group >> 8));
      out.push_back(static_cast<char>(group));
      group = 0;
      count = 0;
    }
  }
  // Without padding the group was not shifted to 24 bits: two letters hold 12 bits, three hold 18,
  // and the spare low bits are dropped. A single leftover letter is less than a byte and gives
  // nothing.
  if (count == 2) {
    out.push_back(static_cast<char>(group >> 4));
  } else if (count == 3) {
    out.push_back(static_cast<char>(group >> 10));
    out.push_back(static_cast<char>(group >> 2));
  }
  return out;
}

}  // namespace orvane::text
