/*
 * Writes zip archives through libzip, and edits a finished archive's central directory at byte
 * level for tests of damaged input. writeZip queues the members and lets zip_close do the actual
 * writing. stateSizes reads the archive back, finds the entries with forEachListedEntry,
 * overwrites their stated sizes and saves the bytes again; littleEndian decodes the numbers on
 * that walk.
 */
#include "tests/support/zip_builder.h"

#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace orvane::fixtures {

void writeZip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) throw std::runtime_error("cannot create " + path.string());
  for (const auto& member : members) {
    if (member.name.ends_with('/')) {
      if (zip_dir_add(archive, member.name.c_str(), ZIP_FL_ENC_UTF_8) < 0) {
        // zip_discard frees the archive without writing it, so a failed build leaves no
        // half-filled file from this call.
        zip_discard(archive);
        throw std::runtime_error("cannot add " + member.name);
      }
      continue;
    }
    // libzip reads the buffer when the archive is closed; the members outlive that.
    zip_source_t* source = zip_source_buffer(archive, member.data.data(), member.data.size(), 0);
    const zip_int64_t index =
        source ? zip_file_add(archive, member.name.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // zip_file_add takes over the source only when it succeeds; after a failure it still belongs
      // to this function.
      if (source) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + member.name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (member.link) {
      // For Unix entries the file mode sits in the upper 16 bits of the external attributes, hence
      // the shift.
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  // A failed zip_close leaves the archive open, so it still has to be discarded.
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

std::uint32_t littleEndian(const std::string& bytes, std::size_t at, int width) {
  std::uint32_t value = 0;
  // Goes from the last byte to the first: 34 12 with width 2 gives 0x12, then 0x1234. The cast
  // stops bytes above 0x7F from being sign-extended, and at() throws when the number runs past the
  // end.
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

void forEachListedEntry(const std::string& bytes,
                        const std::function<void(std::size_t at, std::string_view name)>& each) {
  // The end record closes the archive, so the search runs backwards. The explicit length 4 belongs
  // to the signature bytes. The record holds the entry count at offset 10 and the directory's
  // start at offset 16.
  const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos) throw std::runtime_error("no end of central directory");
  std::size_t at = littleEndian(bytes, end + 16, 4);
  for (std::uint32_t n = littleEndian(bytes, end + 10, 2); n > 0; --n) {
    if (bytes.compare(at, 4, std::string("PK\x01\x02", 4)) != 0)
      throw std::runtime_error("no central directory entry at " + std::to_string(at));
    const std::size_t nameLength = littleEndian(bytes, at + 28, 2);
    // An entry is 46 fixed bytes followed by name, extra field and comment. An 8-character name
    // with neither of the others puts the next entry 54 bytes on.
    const std::size_t next =
        at + 46 + nameLength + littleEndian(bytes, at + 30, 2) + littleEndian(bytes, at + 32, 2);
    each(at, std::string_view(bytes).substr(at + 46, nameLength));
    at = next;
  }
}

void stateSizes(const std::filesystem::path& path, std::uint32_t size,
                const std::function<bool(std::string_view name)>& which) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  forEachListedEntry(bytes, [&](std::size_t at, std::string_view name) {
    // Offset 24 of an entry is its uncompressed size, low byte first: 300 becomes 2C 01 00 00. The
    // length of the data does not change, so the walk and the name views into it stay valid.
    if (which(name))
      for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>(size >> (8 * i));
  });
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace orvane::fixtures
