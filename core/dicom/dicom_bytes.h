#pragma once

// Byte-level pieces shared by the two DICOM readers.

#include <cstdint>
#include <string_view>

namespace orvane::dicom {

inline constexpr std::uint32_t kUndefinedLength = 0xFFFFFFFF;
inline constexpr std::string_view kImplicitLittleEndian = "1.2.840.10008.1.2";
inline constexpr std::string_view kExplicitBigEndian = "1.2.840.10008.1.2.2";

inline std::uint16_t le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// VRs whose explicit header has two reserved bytes and a 4-byte length.
inline bool isLongFormVR(std::string_view vr) {
  if (vr.size() != 2) return false;
  switch (vr[0]) {
    case 'O':
      return vr[1] == 'B' || vr[1] == 'D' || vr[1] == 'F' || vr[1] == 'L' || vr[1] == 'W' || vr[1] == 'V';
    case 'S':
      return vr[1] == 'Q' || vr[1] == 'V';
    case 'U':
      return vr[1] == 'C' || vr[1] == 'R' || vr[1] == 'T' || vr[1] == 'N' || vr[1] == 'V';
    default:
      return false;
  }
}

}  // namespace orvane::dicom
