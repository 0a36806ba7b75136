/*
 * Builds a backup archive in memory from members whose stored bytes and manifest entries may
 * disagree, then writes it to a file, plain or encrypted. The order is fixed: the archive is
 * finished, its name flags are changed if asked, the bytes are written, and the modes are set last
 * by reopening the file with libzip. Failures to open, write or edit the file are thrown as
 * std::runtime_error.
 */
#include "tests/support/backup_builder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "core/backup/age_format.h"
#include "core/backup/backup.h"
#include "core/backup/zip_writer.h"
#include "core/text/sha256.h"
#include "core/text/utf8.h"
#include "tests/support/zip_builder.h"

namespace orvane::fixtures {

namespace {

// Rewrites the archive with the modes set, as an archiver other than ours would write them.
void storeModes(const std::filesystem::path& file, const std::map<std::string, std::uint32_t>& modes) {
  int code = 0;
  zip_t* archive = zip_open(file.c_str(), 0, &code);
  if (!archive) throw std::runtime_error("cannot open " + file.string());
  for (const auto& [path, mode] : modes) {
    const std::string name = std::string(Backup::medicalFolder) + "/" + path;
    zip_int64_t index = zip_name_locate(archive, name.c_str(), 0);
    // A folder that has no entry of its own is added here; a file that is not found keeps its
    // negative index and ends in the throw below.
    if (index < 0 && name.ends_with('/')) index = zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8);
    const std::uint32_t type = name.ends_with('/') ? S_IFDIR : S_IFREG;
    // The Unix mode sits in the upper 16 bits of the attributes, with the file type: 0644 on a
    // file becomes 0100644 shifted left by 16.
    if (index < 0 || zip_file_set_external_attributes(archive, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                                      (type | mode) << 16) != 0) {
      // Discarding drops the changes made so far and frees the handle, leaving the file on disk as
      // it was.
      zip_discard(archive);
      throw std::runtime_error("cannot set the mode of " + name);
    }
  }
  if (zip_close(archive) != 0) {
    // A failed zip_close does not free the archive, so it still has to be discarded.
    zip_discard(archive);
    throw std::runtime_error("cannot write " + file.string());
  }
}

}  // namespace

std::string markedAsEarlierWriter(std::string zip) {
  // Positions are gathered first, so the string is not changed while its entries are being walked.
  std::vector<std::size_t> names;
  forEachListedEntry(zip, [&](std::size_t at, std::string_view name) {
    if (text::isValidUtf8(name)) names.push_back(at);
  });
  for (const std::size_t at : names) {
    // Offset 42 of a central directory entry holds the position of the local header; the signature
    // is checked before any flag of this entry is changed.
    const std::size_t local = littleEndian(zip, at + 42, 4);
    if (zip.compare(local, 4, std::string("PK\x03\x04", 4)) != 0)
      throw std::runtime_error("no entry header at " + std::to_string(local));
    // The flags are two little-endian bytes, at 8 in the central header and 6 in the local one, so
    // bit 11 is 0x08 of the second byte.
    zip[at + 9] = char(zip[at + 9] | 0x08);  // bit 11 of the flags, in both headers
    zip[local + 7] = char(zip[local + 7] | 0x08);
  }
  return zip;
}

std::filesystem::path writeCraftedBackup(const std::filesystem::path& file, const CraftedBackup& backup) {
  std::string bytes;
  {
    ZipWriter zip([&](const char* data, std::size_t size) { bytes.append(data, size); });
    zip.addFolder(std::string(Backup::medicalFolder) + "/", 0);
    Backup::Manifest manifest;
    for (const CraftedMember& member : backup.members) {
      const std::string name = std::string(Backup::medicalFolder) + "/" + member.path;
      if (member.link) {
        if (member.inArchive) zip.addSymlink(name, member.stored, 0);
        // A link is listed with its target, size 0 and no hash, whether or not the archive holds
        // it.
        manifest.files.push_back({member.path, 0, "", member.stored});
        continue;
      }
      if (member.inArchive) zip.addBytes(name, member.stored, true, 0);
      // The hash, and the size unless listedSize overrides it, come from listedAs when given, so
      // the manifest can describe bytes other than those stored.
      const std::string& listed = member.listedAs ? *member.listedAs : member.stored;
      text::Sha256 hash;
      hash.add(listed.data(), listed.size());
      manifest.files.push_back({member.path, member.listedSize.value_or(std::int64_t(listed.size())),
                                hash.hexDigest(), std::nullopt});
      manifest.totalBytes += manifest.files.back().size;
    }
    // The manifest goes in last because it needs the hashes and total of the members; a given
    // manifestText is stored as it stands, even if it is not JSON.
    zip.addBytes(Backup::manifestName,
                 backup.manifestText ? *backup.manifestText : JSONConvention::encode(manifest), true, 0);
    zip.finish();
  }
  // This edits ZIP headers, so it has to come before encryption.
  if (backup.earlierWriter) bytes = markedAsEarlierWriter(std::move(bytes));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + file.string());
  if (backup.password) {
    age::Encryptor encryptor(fd, *backup.password, 10);
    encryptor.write(bytes.data(), bytes.size());
    encryptor.finish();
  } else if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
    ::close(fd);
    throw std::runtime_error("cannot write " + file.string());
  }
  ::close(fd);
  // Works on a plain archive only: an encrypted file is no longer a ZIP, and opening it would
  // throw.
  if (!backup.modes.empty()) storeModes(file, backup.modes);
  return file;
}

}  // namespace orvane::fixtures
