#include "tests/support/zip_builder.h"

#include <sys/stat.h>
#include <zip.h>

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
      if (source) zip_source_free(source);
      zip_discard(archive);
      throw std::runtime_error("cannot add " + member.name);
    }
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index),
                             member.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (member.link) {
      zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
  }
  if (zip_close(archive) != 0) {
    zip_discard(archive);
    throw std::runtime_error("cannot write " + path.string());
  }
}

}  // namespace orvane::fixtures
