#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvane {

// A random (version 4) UUID. Its text is the standard form in upper case,
// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F", which is also how it names files.
class UUID {
 public:
  // A fresh random identifier from the system's cryptographic random source.
  static UUID random();
  // Reads the standard 8-4-4-4-12 form in either letter case; nothing for any other text, so a
  // parsed UUID can name a file without further checks.
  static std::optional<UUID> parse(std::string_view text);

  std::string text() const;

  auto operator<=>(const UUID&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace orvane
