#include "core/dicom/dicom_pixels.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "core/dicom/dicom_bytes.h"
#include "core/dicom/mapped_file.h"
#include "core/platform/vips.h"

namespace orvane {

namespace {

using DecodeError = DICOMFile::DecodeError;

constexpr std::int64_t kMaxSamples = 100'000'000;

struct VipsUnref {
  void operator()(VipsImage* image) const { g_object_unref(image); }
};
using VipsHandle = std::unique_ptr<VipsImage, VipsUnref>;

struct GFree {
  void operator()(void* p) const { g_free(p); }
};

// Runs a buffer loader outside the operation cache: the cache knows a buffer by its address and
// length, and another frame may later lie at the same address with the same length.
VipsImage* loadUncached(const char* operationName, std::string_view bytes) {
  VipsOperation* op = vips_operation_new(operationName);
  if (!op) return nullptr;
  VipsBlob* blob = vips_blob_new(nullptr, bytes.data(), bytes.size());
  g_object_set(op, "buffer", blob, nullptr);
  vips_area_unref(VIPS_AREA(blob));
  VipsImage* out = nullptr;
  if (vips_object_build(VIPS_OBJECT(op)) == 0) g_object_get(op, "out", &out, nullptr);
  vips_object_unref_outputs(VIPS_OBJECT(op));
  g_object_unref(op);
  return out;
}

// The start of a JPEG 2000 codestream's SIZ marker segment (just after SOC and SIZ).
std::optional<std::size_t> jpeg2000Siz(std::string_view bytes) {
  const std::size_t scan = std::min<std::size_t>(bytes.size(), 4096);
  for (std::size_t i = 0; i + 4 <= scan; ++i) {
    if (static_cast<unsigned char>(bytes[i]) == 0xFF && static_cast<unsigned char>(bytes[i + 1]) == 0x4F &&
        static_cast<unsigned char>(bytes[i + 2]) == 0xFF && static_cast<unsigned char>(bytes[i + 3]) == 0x51)
      return i + 4;
  }
  return std::nullopt;
}

std::uint32_t be32(std::string_view bytes, std::size_t at) {
  return (std::uint32_t(static_cast<unsigned char>(bytes[at])) << 24) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 1])) << 16) |
         (std::uint32_t(static_cast<unsigned char>(bytes[at + 2])) << 8) |
         std::uint32_t(static_cast<unsigned char>(bytes[at + 3]));
}

// Sample precision of a JPEG 2000 codestream's first component, from its SIZ marker; the decoder
// hands out 16-bit words for anything above 8 bits without saying how many count.
std::optional<int> jpeg2000Precision(std::string_view bytes) {
  const auto siz = jpeg2000Siz(bytes);
  // Lsiz Rsiz Xsiz Ysiz XOsiz YOsiz XTsiz YTsiz XTOsiz YTOsiz Csiz, then Ssiz.
  if (!siz || *siz + 2 + 2 + 8 * 4 + 2 >= bytes.size()) return std::nullopt;
  return (static_cast<unsigned char>(bytes[*siz + 2 + 2 + 8 * 4 + 2]) & 0x7F) + 1;
}

// Width and height the codestream declares (the reference grid less its offsets).
std::optional<std::pair<std::int64_t, std::int64_t>> jpeg2000Size(std::string_view bytes) {
  const auto siz = jpeg2000Siz(bytes);
  if (!siz || *siz + 2 + 2 + 4 * 4 > bytes.size()) return std::nullopt;
  const std::size_t at = *siz + 4;
  const std::int64_t width = std::int64_t(be32(bytes, at)) - std::int64_t(be32(bytes, at + 8));
  const std::int64_t height = std::int64_t(be32(bytes, at + 4)) - std::int64_t(be32(bytes, at + 12));
  return std::make_pair(width, height);
}

// Hands one encoded frame to the image decoder and returns grey samples scaled onto the stored
// bit depth, the way a 16-bit grey drawing of the decoded picture maps back onto it. Signed data
// comes back as two's complement numbers.
std::vector<float> decodeCompressed(std::string_view bytes, const DICOMFile& file, std::int64_t rows,
                                    std::int64_t columns) {
  const std::string name = DICOMFile::syntaxName(file.transferSyntax);
  if (bytes.empty() || !platform::startVips()) throw DecodeError::unsupported(name);
  // Only the two picture formats DICOM frames come in: the decoder must never be steered into
  // its other loaders by what a file holds.
  const char* loader = vips_foreign_find_load_buffer(bytes.data(), bytes.size());
  bool isJpeg2000 = false;
  const char* operation = nullptr;
  if (loader && std::strcmp(loader, "VipsForeignLoadJpegBuffer") == 0) {
    operation = "jpegload_buffer";
  } else if (loader && std::strcmp(loader, "VipsForeignLoadJp2kBuffer") == 0) {
    operation = "jp2kload_buffer";
    isJpeg2000 = true;
  }
  // A frame that claims another size than the image would cost a large decode before failing.
  if (isJpeg2000) {
    const auto declared = jpeg2000Size(bytes);
    if (!declared || declared->first != columns || declared->second != rows)
      throw DecodeError::unsupported("damaged JPEG 2000 data");
  }
  VipsImage* raw = operation ? loadUncached(operation, bytes) : nullptr;
  if (!raw) {
    vips_error_clear();
    throw DecodeError::unsupported(name);
  }
  VipsHandle image(raw);
  const int bands = vips_image_get_bands(image.get());
  const VipsBandFormat format = vips_image_get_format(image.get());
  if (vips_image_get_width(image.get()) != columns || vips_image_get_height(image.get()) != rows || bands < 1)
    throw DecodeError::unsupported(name);
  const bool isSignedFormat = format == VIPS_FORMAT_CHAR || format == VIPS_FORMAT_SHORT;
  if (format != VIPS_FORMAT_UCHAR && format != VIPS_FORMAT_USHORT && !isSignedFormat)
    throw DecodeError::unsupported(name);

  std::size_t size = 0;
  std::unique_ptr<void, GFree> memory(vips_image_write_to_memory(image.get(), &size));
  const std::size_t count = static_cast<std::size_t>(rows * columns);
  const std::size_t sampleBytes = vips_format_sizeof(format);
  if (!memory || size < count * static_cast<std::size_t>(bands) * sampleBytes) {
    vips_error_clear();
    throw DecodeError::unsupported(name);
  }

  const auto sample = [&](std::size_t i) -> double {
    const void* p = memory.get();
    switch (format) {
      case VIPS_FORMAT_UCHAR:
        return static_cast<const std::uint8_t*>(p)[i];
      case VIPS_FORMAT_CHAR:
        return static_cast<const std::int8_t*>(p)[i];
      case VIPS_FORMAT_USHORT:
        return static_cast<const std::uint16_t*>(p)[i];
      default:
        return static_cast<const std::int16_t*>(p)[i];
    }
  };
  std::vector<float> values(count);
  // Colour becomes grey by its luma; an alpha band is left out.
  const bool colour = bands >= 3;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * static_cast<std::size_t>(bands);
    values[i] = colour
                    ? static_cast<float>(0.299 * sample(at) + 0.587 * sample(at + 1) + 0.114 * sample(at + 2))
                    : static_cast<float>(sample(at));
  }
  int depth = format == VIPS_FORMAT_UCHAR || format == VIPS_FORMAT_CHAR ? 8 : 16;
  if (isJpeg2000 && (format == VIPS_FORMAT_USHORT || format == VIPS_FORMAT_SHORT)) {
    // The decoder widens narrower samples to fill 16 bits, signed ones too: shift them back to
    // the codestream's own precision before anything else reads them.
    depth = std::clamp(jpeg2000Precision(bytes).value_or(16), 9, 16);
    if (depth < 16) {
      const float divisor = static_cast<float>(std::ldexp(1.0, 16 - depth));
      for (float& v : values) v = std::floor(v / divisor);
    }
  }
  if (isSignedFormat) return values;  // the codestream itself was signed: values are final

  const int stored = static_cast<int>(std::clamp<std::int64_t>(file.bitsStored(), 1, 16));
  const float scale = static_cast<float>((std::ldexp(1.0, stored) - 1) / (std::ldexp(1.0, depth) - 1));
  if (scale != 1.0f) {
    for (float& v : values) v *= scale;
  }
  if (file.isSigned()) {
    // Encoders keep signed samples as unsigned words: restore the two's complement numbers.
    const std::int64_t mask = (std::int64_t{1} << stored) - 1;
    const std::int64_t sign = std::int64_t{1} << (stored - 1);
    for (float& v : values) {
      std::int64_t r = std::llround(v) & mask;
      if (r & sign) r -= std::int64_t{1} << stored;
      v = static_cast<float>(r);
    }
  }
  return values;
}

std::string_view frameBytes(const DICOMFile& file, const dicom::MappedFile& mapped, std::int64_t frame,
                            std::string& joined) {
  const auto size = static_cast<std::int64_t>(mapped.size());
  const auto* data = reinterpret_cast<const char*>(mapped.data());
  const auto inFile = [&](const DICOMFile::PixelFragment& f) {
    return f.offset >= 0 && f.length >= 0 && f.offset <= size && f.length <= size - f.offset;
  };
  // Pixel data read whole that now lies past the end of the file: the file was cut since.
  const auto rangeRule = [&]() -> std::string_view {
    if (file.cutShort) throw DecodeError::cutShort();
    if (file.pixelOffset < 0) throw DecodeError::noPixels();
    if (file.pixelOffset >= size) throw DecodeError::cutShort();
    const std::int64_t end =
        file.pixelLength > size - file.pixelOffset ? size : file.pixelOffset + file.pixelLength;
    return {data + file.pixelOffset,
            static_cast<std::size_t>(std::max<std::int64_t>(end - file.pixelOffset, 0))};
  };
  if (file.frames() <= 1) {
    if (file.pixelFragments.empty()) return rangeRule();
    // Part of a compressed picture decodes to a wrong one, or not at all.
    if (file.cutShort || !std::all_of(file.pixelFragments.begin(), file.pixelFragments.end(), inFile))
      throw DecodeError::cutShort();
    joined.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(file.pixelLength, 0, size)));
    for (const auto& f : file.pixelFragments) {
      if (inFile(f)) joined.append(data + f.offset, static_cast<std::size_t>(f.length));
    }
    return joined;
  }
  if (frame < static_cast<std::int64_t>(file.pixelFragments.size())) {
    const auto& f = file.pixelFragments[static_cast<std::size_t>(frame)];
    // Only the last fragment can have been cut.
    if ((file.cutShort && frame + 1 == static_cast<std::int64_t>(file.pixelFragments.size())) || !inFile(f))
      throw DecodeError::cutShort();
    return {data + f.offset, static_cast<std::size_t>(f.length)};
  }
  return rangeRule();
}

// Keeps the low `stored` bits of v, as a two's complement number when signed.
inline std::int32_t storedBits(std::uint32_t v, int stored, bool isSigned) {
  const std::uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1;
  v &= mask;
  if (isSigned && (v & (1u << (stored - 1))))
    return static_cast<std::int32_t>(v) - (std::int32_t{1} << stored);
  return static_cast<std::int32_t>(v);
}

std::vector<float> decodeNative(const DICOMFile& file, const dicom::MappedFile& mapped, std::int64_t frame,
                                std::int64_t count) {
  if (file.samplesPerPixel() != 1) throw DecodeError::unsupported("a colour image");
  const std::int64_t allocated = file.bitsAllocated();
  const std::int64_t stored = file.bitsStored();
  if ((allocated != 8 && allocated != 16) || stored < 1 || stored > allocated)
    throw DecodeError::unsupported(std::to_string(allocated) + "-bit (" + std::to_string(stored) +
                                   " stored) samples");
  const std::int64_t frameSize = allocated / 8 * count;
  std::int64_t start = 0;
  const auto size = static_cast<std::int64_t>(mapped.size());
  if (__builtin_mul_overflow(frame, frameSize, &start) ||
      __builtin_add_overflow(start, file.pixelOffset, &start) || start < 0 || start > size ||
      frameSize > size - start) {
    // The frame's samples lie beyond the end of the file: cut short when it was found so, or when
    // it has been cut since it was read.
    if (file.cutShort || file.pixelLength > size - std::min(file.pixelOffset, size))
      throw DecodeError::cutShort();
    throw DecodeError::unsupported(std::to_string(allocated) + "-bit samples");
  }

  const std::int64_t high = file.highBit();
  // highBit + 1 - stored, clamped to 0 ... allocated - stored, without overflowing on odd values.
  const std::int64_t shift =
      high < stored - 1 ? 0 : std::min<std::int64_t>(high - (stored - 1), allocated - stored);
  const int bits = static_cast<int>(stored);
  const int sh = static_cast<int>(shift);
  const bool isSigned = file.isSigned();
  const std::uint8_t* p = mapped.data() + start;
  std::vector<float> values(static_cast<std::size_t>(count));
  const auto n = static_cast<std::size_t>(count);
  if (allocated == 8) {
    if (sh == 0 && bits == 8 && !isSigned) {
      for (std::size_t i = 0; i < n; ++i) values[i] = p[i];
    } else {
      for (std::size_t i = 0; i < n; ++i)
        values[i] = static_cast<float>(storedBits(p[i] >> sh, bits, isSigned));
    }
  } else if (sh == 0 && bits == 16) {
    if (isSigned) {
      for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<std::int16_t>(dicom::le16(p + 2 * i));
    } else {
      for (std::size_t i = 0; i < n; ++i) values[i] = dicom::le16(p + 2 * i);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i)
      values[i] = static_cast<float>(
          storedBits(static_cast<std::uint32_t>(dicom::le16(p + 2 * i)) >> sh, bits, isSigned));
  }
  return values;
}

}  // namespace

DICOMPixels DICOMFile::pixels(std::int64_t frame) const {
  if (transferSyntax == dicom::kExplicitBigEndian) throw DecodeError::unsupported(syntaxName(transferSyntax));
  const std::int64_t r = rows();
  const std::int64_t c = columns();
  if (pixelLength <= 0 || r <= 0 || c <= 0)
    throw cutShort ? DecodeError::cutShort() : DecodeError::noPixels();
  const std::int64_t frameCount = frames();
  if (frame < 0 || frame >= std::max<std::int64_t>(frameCount, 1)) throw DecodeError::noPixels();
  std::int64_t count = 0;
  if (__builtin_mul_overflow(r, c, &count) || count > kMaxSamples)
    throw DecodeError::unsupported("oversized image (" + std::to_string(c) + "\u00D7" + std::to_string(r) +
                                   ")");

  const auto mapped = dicom::MappedFile::open(url);
  if (!mapped) throw DecodeError::noPixels();
  std::vector<float> values;
  if (encapsulated) {
    std::string joined;
    values = decodeCompressed(frameBytes(*this, *mapped, frame, joined), *this, r, c);
  } else {
    values = decodeNative(*this, *mapped, frame, count);
  }

  const double s = slope();
  const double i = intercept();
  if (s != 1.0 || i != 0.0) {
    const float fs = static_cast<float>(s);
    const float fi = static_cast<float>(i);
    for (float& v : values) v = v * fs + fi;
  }
  DICOMPixels out;
  out.width = static_cast<int>(c);
  out.height = static_cast<int>(r);
  if (!values.empty()) {
    const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
    out.minimum = *lo;
    out.maximum = *hi;
  }
  out.values = std::move(values);
  out.invertedByDefault = photometric() == "MONOCHROME1";
  return out;
}

DICOMPixels::Window DICOMPixels::autoWindow() const {
  const std::size_t n = values.size();
  if (n > 16 && std::isfinite(minimum) && std::isfinite(maximum) && minimum < maximum) {
    const float s = 1023.0f / (maximum - minimum);
    if (std::isfinite(s)) {
      std::array<std::uint64_t, 1024> bins{};
      const std::size_t step = n >= 200'000 ? n / 200'000 : 1;
      std::uint64_t counted = 0;
      for (std::size_t i = 0; i < n; i += step) {
        const float v = values[i];
        if (!std::isfinite(v)) continue;
        const float b = (v - minimum) * s;
        const int bin = b >= 1023.0f ? 1023 : b <= 0.0f ? 0 : static_cast<int>(b);
        ++bins[static_cast<std::size_t>(bin)];
        ++counted;
      }
      if (counted == 0)
        return {(static_cast<double>(minimum) + maximum) / 2, std::max<double>(maximum - minimum, 1)};
      const std::uint64_t t = counted / 100;
      int lowBin = 0;
      int highBin = 1023;
      std::uint64_t total = 0;
      for (int b = 0; b < 1024; ++b) {
        total += bins[static_cast<std::size_t>(b)];
        if (total >= t) {
          lowBin = b;
          break;
        }
      }
      total = 0;
      for (int b = 1023; b >= 0; --b) {
        total += bins[static_cast<std::size_t>(b)];
        if (total >= t) {
          highBin = b;
          break;
        }
      }
      const double low = minimum + lowBin / static_cast<double>(s);
      const double high = minimum + highBin / static_cast<double>(s);
      return {(low + high) / 2, std::max(high - low, 1.0)};
    }
  }
  const double lower = std::isfinite(minimum) ? minimum : 0.0;
  const double upper = std::isfinite(maximum) ? maximum : lower + 1;
  return {(lower + upper) / 2, std::max(upper - lower, 1.0)};
}

std::optional<GreyImage> DICOMPixels::image(double center, double windowWidth, bool invert) const {
  std::int64_t count = 0;
  if (width <= 0 || height <= 0 || !std::isfinite(center) || !std::isfinite(windowWidth) ||
      __builtin_mul_overflow(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height), &count) ||
      count <= 0 || static_cast<std::size_t>(count) != values.size())
    return std::nullopt;
  double w = std::max(windowWidth, 1.0) - 1;
  if (w == 0) w = 1;
  float scale = static_cast<float>(255 / w);
  float offset = static_cast<float>((0.5 - (center - 0.5) / w) * 255);
  if (invert != invertedByDefault) {
    offset = 255 - offset;
    scale = -scale;
  }
  GreyImage image;
  image.width = width;
  image.height = height;
  image.bytes.resize(values.size());
  const float* in = values.data();
  std::uint8_t* out = image.bytes.data();
  for (std::size_t i = 0, n = values.size(); i < n; ++i) {
    float y = in[i] * scale + offset;
    y = y > 0.0f ? y : 0.0f;  // also sends NaN to 0
    y = y < 255.0f ? y : 255.0f;
    out[i] = static_cast<std::uint8_t>(y + 0.5f);
  }
  return image;
}

}  // namespace orvane
