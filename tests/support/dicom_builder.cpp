/*
 * Encodes DICOM elements into a growing byte string and puts them together as whole files: single
 * images, or a small disc tree with its directory file. Element headers go through header(), which
 * picks the layout from the object's encoding, and the value bytes are appended right behind. An
 * image file is built by imageDataset(), then metaGroup(), then part10(), which joins the pieces.
 * The frame functions produce compressed data that a caller can place in DicomImage::fragments.
 * Child elements are copied as finished bytes, so they must already be in their parent's encoding.
 */
#include "tests/support/dicom_builder.h"
#include "tests/support/image_builder.h"
#include "tests/support/temp_folder.h"

#include <vips/vips.h>

#include <fstream>
#include <memory>
#include <stdexcept>

namespace orvane::fixtures {

namespace {

// In the explicit encodings these VRs have two reserved bytes and a 32-bit length after the VR;
// the others have a 16-bit length straight after it.
bool isLongForm(std::string_view vr) {
  static constexpr std::string_view kLong[] = {"OB", "OD", "OF", "OL", "OW", "SQ", "UC",
                                               "UR", "UT", "UN", "OV", "SV", "UV"};
  for (auto v : kLong) {
    if (v == vr) return true;
  }
  return false;
}

// Takes over the caller's reference to the image. `quality` matters for JPEG only, as JPEG 2000 is
// saved lossless.
std::string saved(VipsImage* image, bool jpeg2000, int quality) {
  void* buffer = nullptr;
  std::size_t length = 0;
  const int failed = jpeg2000 ? vips_jp2ksave_buffer(image, &buffer, &length, "lossless", TRUE, nullptr)
                              : vips_jpegsave_buffer(image, &buffer, &length, "Q", quality, nullptr);
  // Released before the result is checked, so a failed encoding does not leak the image.
  g_object_unref(image);
  if (failed) throw std::runtime_error(std::string("encoding failed: ") + vips_error_buffer());
  std::string out(static_cast<const char*>(buffer), length);
  // libvips allocates the buffer with GLib, so it is copied into the string and then freed with
  // g_free.
  g_free(buffer);
  return out;
}

}  // namespace

std::string jpegFrame(const std::vector<std::uint8_t>& samples, int width, int height, int bands,
                      int quality) {
  startVips();
  VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size(), width, height, bands,
                                                     VIPS_FORMAT_UCHAR);
  if (!image) throw std::runtime_error("bad JPEG samples");
  return saved(image, false, quality);
}

std::string jpeg2000Frame(const std::vector<std::uint16_t>& samples, int width, int height,
                          bool signedSamples) {
  startVips();
  // The size is in bytes, hence two for each 16-bit sample.
  VipsImage* image = vips_image_new_from_memory_copy(samples.data(), samples.size() * 2, width, height, 1,
                                                     signedSamples ? VIPS_FORMAT_SHORT : VIPS_FORMAT_USHORT);
  if (!image) throw std::runtime_error("bad JPEG 2000 samples");
  const std::string jp2 = saved(image, true, 0);
  // DICOM carries the bare codestream: take it out of the "jp2c" box.
  const std::size_t box = jp2.find("jp2c");
  // A box is a 4-byte length, a 4-byte type and then its content, so a type found before offset 4
  // cannot be a real one. With "jp2c" at offset 85 the codestream starts at 89. Everything up to
  // the end is taken, which relies on this box being the last.
  if (box == std::string::npos || box < 4) throw std::runtime_error("no codestream box");
  return jp2.substr(box + 4);
}

std::string jpeg2000FrameWithPrecision(const std::vector<std::int32_t>& samples, int width, int height,
                                       int bits, bool signedSamples) {
  TempFolder temp;
  std::string raw;
  for (std::int32_t v : samples) {
    // Keeps the low 16 bits in two's complement: -2 becomes 0xFFFE and is written as FE FF, low
    // byte first, as the .rawl format expects.
    const auto word = static_cast<std::uint16_t>(v);
    raw.push_back(static_cast<char>(word & 0xFF));
    raw.push_back(static_cast<char>(word >> 8));
  }
  writeBytes(temp / "in.rawl", raw);
  // A raw file has no header, so -F describes it: width, height, one component, bits and
  // signedness. A 4 by 4 signed 12-bit frame gives "4,4,1,12,s".
  const std::string command = "opj_compress -i '" + (temp / "in.rawl").string() + "' -o '" +
                              (temp / "out.j2k").string() + "' -F " + std::to_string(width) + "," +
                              std::to_string(height) + ",1," + std::to_string(bits) + "," +
                              (signedSamples ? "s" : "u") + " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    throw std::runtime_error("opj_compress failed (is libopenjp2-tools installed?)");
  std::ifstream in(temp / "out.j2k", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// 0x1234 is written as 12 34 in explicitBig and as 34 12 in the two little-endian encodings.
void DicomElements::put16(std::uint16_t v) {
  if (encoding_ == DicomEncoding::explicitBig) {
    data_.push_back(static_cast<char>(v >> 8));
    data_.push_back(static_cast<char>(v & 0xFF));
  } else {
    data_.push_back(static_cast<char>(v & 0xFF));
    data_.push_back(static_cast<char>(v >> 8));
  }
}

// Orders the two halves here and leaves the bytes within each to put16: 0x01020304 becomes 01 02
// 03 04 in explicitBig and 04 03 02 01 otherwise.
void DicomElements::put32(std::uint32_t v) {
  if (encoding_ == DicomEncoding::explicitBig) {
    put16(static_cast<std::uint16_t>(v >> 16));
    put16(static_cast<std::uint16_t>(v & 0xFFFF));
  } else {
    put16(static_cast<std::uint16_t>(v & 0xFFFF));
    put16(static_cast<std::uint16_t>(v >> 16));
  }
}

// A tag is two 16-bit numbers with the group first in either byte order, so put32 would not do:
// little-endian (0008,0060) is 08 00 60 00, not 60 00 08 00.
void DicomElements::putTag(std::uint32_t tag) {
  put16(static_cast<std::uint16_t>(tag >> 16));
  put16(static_cast<std::uint16_t>(tag & 0xFFFF));
}

DicomElements& DicomElements::header(std::uint32_t tag, std::string_view vr, std::uint32_t length) {
  putTag(tag);
  // Implicit encoding has no VR field, and items and delimiters (group FFFE) have none in any
  // encoding. Returning here is also what lets item(), itemEnd() and sequenceEnd() pass an empty
  // VR past the check below.
  if (encoding_ == DicomEncoding::implicitLittle || (tag >> 16) == 0xFFFE) {
    put32(length);
    return *this;
  }
  if (vr.size() != 2) throw std::invalid_argument("VR must have two letters");
  data_.append(vr);
  if (isLongForm(vr)) {
    put16(0);
    put32(length);
  } else {
    // Only the low 16 bits fit in this form, so a true length must not exceed 65535 bytes.
    put16(static_cast<std::uint16_t>(length));
  }
  return *this;
}

DicomElements& DicomElements::raw(std::uint32_t tag, std::string_view vr, std::string_view value) {
  header(tag, vr, static_cast<std::uint32_t>(value.size()));
  data_.append(value);
  return *this;
}

DicomElements& DicomElements::text(std::uint32_t tag, std::string_view vr, std::string_view value) {
  std::string padded(value);
  // The padding counts towards the element's length: the 17 characters of "1.2.840.10008.1.2" are
  // stored as 18 bytes.
  if (padded.size() % 2) padded.push_back(vr == "UI" ? '\0' : ' ');
  return raw(tag, vr, padded);
}

DicomElements& DicomElements::us(std::uint32_t tag, std::initializer_list<std::uint16_t> values) {
  header(tag, "US", static_cast<std::uint32_t>(values.size() * 2));
  for (std::uint16_t v : values) put16(v);
  return *this;
}

DicomElements& DicomElements::item(std::uint32_t length) {
  return header(tagOf(0xFFFE, 0xE000), "", length);
}
DicomElements& DicomElements::itemEnd() {
  return header(tagOf(0xFFFE, 0xE00D), "", 0);
}
DicomElements& DicomElements::sequenceEnd() {
  return header(tagOf(0xFFFE, 0xE0DD), "", 0);
}

// The items' bytes are copied unchanged, so each must have been built in this object's encoding.
// An item holding 10 bytes takes 18 with its header, or 26 when undefined, because the delimiter
// adds 8.
DicomElements& DicomElements::sequence(std::uint32_t tag, const std::vector<DicomElements>& items,
                                       bool undefinedLength, bool undefinedItems) {
  DicomElements body(encoding_);
  for (const DicomElements& it : items) {
    body.item(undefinedItems ? kUndefined : static_cast<std::uint32_t>(it.data().size()));
    body.bytes(it.data());
    if (undefinedItems) body.itemEnd();
  }
  // The body is built first because a defined length has to be known before its header is written.
  // The end delimiter is not part of that length and is written only for the undefined form.
  header(tag, "SQ", undefinedLength ? kUndefined : static_cast<std::uint32_t>(body.data().size()));
  data_.append(body.data());
  if (undefinedLength) sequenceEnd();
  return *this;
}

DicomElements& DicomElements::bytes(std::string_view data) {
  data_.append(data);
  return *this;
}

DicomElements metaGroup(std::optional<std::string_view> transferSyntax, std::string_view sopClass) {
  // The meta group is explicit little-endian whatever the data set uses, so both objects here keep
  // the default encoding.
  DicomElements body;
  body.raw(tagOf(0x0002, 0x0001), "OB", std::string("\x00\x01", 2));
  body.text(tagOf(0x0002, 0x0002), "UI", sopClass);
  body.text(tagOf(0x0002, 0x0003), "UI", "1.2.826.0.1.3680043.2.1125.1");
  if (transferSyntax) body.text(tagOf(0x0002, 0x0010), "UI", *transferSyntax);
  body.text(tagOf(0x0002, 0x0012), "UI", "1.2.826.0.1.3680043.2.1125.9");
  DicomElements meta;
  const auto length = static_cast<std::uint32_t>(body.data().size());
  // The group length counts the bytes after this element, so the rest is built and measured first.
  // It is spelled out low byte first: 300 gives 2C 01 00 00.
  meta.raw(tagOf(0x0002, 0x0000), "UL",
           std::string{static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
                       static_cast<char>((length >> 16) & 0xFF), static_cast<char>(length >> 24)});
  meta.bytes(body.data());
  return meta;
}

std::string part10(const DicomElements& meta, const DicomElements& dataset) {
  // The preamble is 128 zero bytes, which puts "DICM" at offset 128 and the meta group at 132.
  std::string out(128, '\0');
  out += "DICM";
  out += meta.data();
  out += dataset.data();
  return out;
}

std::string part10(std::optional<std::string_view> transferSyntax, const DicomElements& dataset) {
  return part10(metaGroup(transferSyntax), dataset);
}

DicomElements& encapsulatedPixels(DicomElements& dataset, const std::vector<std::string>& fragments,
                                  std::string_view offsetTable) {
  dataset.header(tagOf(0x7FE0, 0x0010), "OB", kUndefined);
  // The first item is the offset table even when it is empty; without it, a reader would take the
  // first fragment for the table. Fragments keep their exact size, odd ones included.
  dataset.item(static_cast<std::uint32_t>(offsetTable.size())).bytes(offsetTable);
  for (const std::string& f : fragments) dataset.item(static_cast<std::uint32_t>(f.size())).bytes(f);
  return dataset.sequenceEnd();
}

DicomElements imageDataset(const DicomImage& im) {
  // Any other UID, the compressed ones included, falls through to explicit little-endian, the form
  // that encapsulated data uses.
  const DicomEncoding encoding = im.transferSyntax == kImplicitLittleUID ? DicomEncoding::implicitLittle
                                 : im.transferSyntax == kExplicitBigUID  ? DicomEncoding::explicitBig
                                                                         : DicomEncoding::explicitLittle;
  DicomElements d(encoding);
  // Elements must stand in ascending tag order in a data set, so a new one belongs at its place in
  // this run. Unset optional fields leave their element out altogether.
  if (im.studyDate) d.text(tagOf(0x0008, 0x0020), "DA", *im.studyDate);
  d.text(tagOf(0x0008, 0x0060), "CS", im.modality);
  if (im.institutionName) d.text(tagOf(0x0008, 0x0080), "LO", *im.institutionName);
  d.text(tagOf(0x0008, 0x1030), "LO", im.studyDescription);
  if (im.seriesDescription) d.text(tagOf(0x0008, 0x103E), "LO", *im.seriesDescription);
  if (im.bodyPartExamined) d.text(tagOf(0x0018, 0x0015), "CS", *im.bodyPartExamined);
  if (im.seriesUID) d.text(tagOf(0x0020, 0x000E), "UI", *im.seriesUID);
  if (im.seriesNumber) d.text(tagOf(0x0020, 0x0011), "IS", *im.seriesNumber);
  if (im.instanceNumber) d.text(tagOf(0x0020, 0x0013), "IS", *im.instanceNumber);
  if (im.imageLaterality) d.text(tagOf(0x0020, 0x0062), "CS", *im.imageLaterality);
  if (im.sliceLocation) d.text(tagOf(0x0020, 0x1041), "DS", *im.sliceLocation);
  d.us(tagOf(0x0028, 0x0002), {static_cast<std::uint16_t>(im.samplesPerPixel)});
  d.text(tagOf(0x0028, 0x0004), "CS", im.photometric);
  if (im.frames) d.text(tagOf(0x0028, 0x0008), "IS", std::to_string(*im.frames));
  d.us(tagOf(0x0028, 0x0010), {static_cast<std::uint16_t>(im.rows)});
  d.us(tagOf(0x0028, 0x0011), {static_cast<std::uint16_t>(im.columns)});
  d.us(tagOf(0x0028, 0x0100), {static_cast<std::uint16_t>(im.bitsAllocated)});
  d.us(tagOf(0x0028, 0x0101), {static_cast<std::uint16_t>(im.bitsStored)});
  // Without an explicit value the high bit is the top stored bit: 12 bits stored give 11.
  d.us(tagOf(0x0028, 0x0102), {static_cast<std::uint16_t>(im.highBit.value_or(im.bitsStored - 1))});
  d.us(tagOf(0x0028, 0x0103), {static_cast<std::uint16_t>(im.isSigned ? 1 : 0)});
  if (im.windowCenter) d.text(tagOf(0x0028, 0x1050), "DS", *im.windowCenter);
  if (im.windowWidth) d.text(tagOf(0x0028, 0x1051), "DS", *im.windowWidth);
  if (im.intercept) d.text(tagOf(0x0028, 0x1052), "DS", *im.intercept);
  if (im.slope) d.text(tagOf(0x0028, 0x1053), "DS", *im.slope);
  // Fragments win over samples, which are then ignored.
  if (!im.fragments.empty()) return encapsulatedPixels(d, im.fragments);
  DicomElements pixels(encoding);
  for (std::uint16_t s : im.samples) {
    // Eight-bit samples use the low byte of each word. Wider ones are put in the data set's byte
    // order here, because bytes() does no swapping.
    if (im.bitsAllocated == 8) {
      pixels.bytes(std::string(1, static_cast<char>(s & 0xFF)));
    } else if (encoding == DicomEncoding::explicitBig) {
      pixels.bytes(std::string{static_cast<char>(s >> 8), static_cast<char>(s & 0xFF)});
    } else {
      pixels.bytes(std::string{static_cast<char>(s & 0xFF), static_cast<char>(s >> 8)});
    }
  }
  std::string value = pixels.data();
  // Nine 8-bit samples (3 by 3) become 10 bytes, since raw() does not pad.
  if (value.size() % 2) value.push_back('\0');
  d.raw(tagOf(0x7FE0, 0x0010), im.bitsAllocated == 8 ? "OB" : "OW", value);
  return d;
}

std::string imageFile(const DicomImage& image) {
  return part10(image.transferSyntax, imageDataset(image));
}

void writeBytes(const std::filesystem::path& file, std::string_view bytes) {
  // A bare file name has no parent path, and create_directories must not be called with an empty
  // one.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// The directory is a flat list whose order alone shows what belongs where: one patient, one study,
// then each series followed by its images. Two series of 2 and 3 images give 2 + 3 + 4 = 9
// records.
void writeDicomDirTree(const std::filesystem::path& root, const std::vector<DicomDirSeries>& series) {
  std::vector<DicomElements> records;
  const auto record = [](std::string_view type) {
    DicomElements r;
    r.text(tagOf(0x0004, 0x1430), "CS", type);
    return r;
  };
  records.push_back(record("PATIENT"));
  records.push_back(record("STUDY"));
  for (const DicomDirSeries& s : series) {
    records.push_back(record("SERIES"));
    for (int i = 1; i <= s.count; ++i) {
      // Works on a copy, so the template stays as it was. Names start again at IM1 in each series,
      // so two series sharing a folder would overwrite each other's files.
      DicomImage image = s.image;
      image.instanceNumber = std::to_string(i);
      const std::string name = "IM" + std::to_string(i);
      writeBytes(root / s.folder / name, imageFile(image));
      std::string fileID = s.folder + "/" + name;
      // A file ID separates its components with backslashes: "DICOM/S1/IM1" is recorded as
      // "DICOM\S1\IM1".
      for (char& c : fileID) {
        if (c == '/') c = '\\';
      }
      records.push_back(record("IMAGE").text(tagOf(0x0004, 0x1500), "CS", fileID));
    }
  }
  const DicomElements meta = metaGroup(kExplicitLittleUID, "1.2.840.10008.1.3.10");
  DicomElements dir;
  dir.text(tagOf(0x0004, 0x1130), "CS", "DISC");
  dir.sequence(tagOf(0x0004, 0x1220), records, true, true);
  writeBytes(root / "DICOMDIR", part10(meta, dir));
}

}  // namespace orvane::fixtures
