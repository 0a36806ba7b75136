/*
 * Makes, reads and writes UUIDs held as 16 bytes. random takes its bytes from a pool of its own
 * thread, so threads share no state here. parse and text agree on the hyphen places, so a parsed
 * value is written back as the same text in upper case.
 */
#include "core/text/uuid.h"

#include <openssl/rand.h>

#include <algorithm>

#include "core/error.h"
#include "core/text/strings.h"

namespace orvane {

namespace {

using text::hexValue;

bool isHyphenPosition(std::size_t i) {
  return i == 8 || i == 13 || i == 18 || i == 23;
}

}  // namespace

UUID UUID::random() {
  // Random bytes are drawn in batches: one call to the generator costs as much as a batch.
  thread_local std::array<std::uint8_t, 4096> pool{};
  // Starting at the end makes the first call on each thread fill the pool; one fill serves 4096 /
  // 16 = 256 identifiers.
  thread_local std::size_t used = pool.size();
  UUID id;
  if (used + id.bytes_.size() > pool.size()) {
    if (RAND_bytes(pool.data(), static_cast<int>(pool.size())) != 1)
      throw Error("The system's random source failed.");
    // Reset only after a successful fill, so a call after a failure tries to fill again.
    used = 0;
  }
  std::copy_n(pool.begin() + static_cast<std::ptrdiff_t>(used), id.bytes_.size(), id.bytes_.begin());
  std::fill_n(pool.begin() + static_cast<std::ptrdiff_t>(used), id.bytes_.size(),
              0);  // each byte serves once
  used += id.bytes_.size();
  // The upper four bits become version 4 (0xAB turns into 0x4B); the next line sets the variant in
  // the top two bits of byte 8.
  id.bytes_[6] = static_cast<std::uint8_t>((id.bytes_[6] & 0x0F) | 0x40);
  id.bytes_[8] = static_cast<std::uint8_t>((id.bytes_[8] & 0x3F) | 0x80);
  return id;
}

std::optional<UUID> UUID::parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  UUID id;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (isHyphenPosition(i)) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int high = hexValue(text[i]);
    // Each group has an even number of digits, so i + 1 stays within the 36 characters.
    const int low = hexValue(text[i + 1]);
    if (high < 0 || low < 0 || isHyphenPosition(i + 1)) return std::nullopt;
    id.bytes_[byte++] = static_cast<std::uint8_t>(high * 16 + low);
    i += 2;
  }
  return id;
}

std::string UUID::text() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kDigits[bytes_[i] >> 4];
    out += kDigits[bytes_[i] & 0x0F];
  }
  return out;
}

}  // namespace orvane
