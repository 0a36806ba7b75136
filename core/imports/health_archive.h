#pragma once

// The export archive read in place through libzip: members are streamed, never unpacked whole.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct zip;
struct zip_file;

namespace orvane::health {

class Archive {
 public:
  // Nothing when the file is no readable zip archive; `problem` then says why, and `damaged`
  // whether it is a zip archive that cannot be read (cut short, its table of contents missing or
  // unreadable) rather than no zip archive at all.
  static std::optional<Archive> open(const std::filesystem::path& path, std::string* problem = nullptr,
                                     bool* damaged = nullptr);
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;
  ~Archive();

  std::uint64_t entryCount() const;
  // The index of the member of this name, when there is one.
  std::optional<std::uint64_t> find(const std::string& name) const;
  // The member's name as stored (folders end in "/"); empty when unreadable.
  std::string name(std::uint64_t index) const;
  // A symbolic link stored by a Unix archiver.
  bool isLink(std::uint64_t index) const;
  // The uncompressed size the archive states, when it states one.
  std::optional<std::uint64_t> size(std::uint64_t index) const;
  // Why the last member that could not be opened could not (libzip's words).
  std::string problem() const;

  // One member open for reading.
  class Member {
   public:
    Member(Member&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
    Member& operator=(Member&&) = delete;
    Member(const Member&) = delete;
    ~Member();
    // Up to `count` bytes: the number read, 0 at the end, -1 on a damaged member (a bad checksum
    // shows at its end).
    ssize_t read(char* buffer, std::size_t count);
    // Why the last read failed (libzip's words).
    std::string problem() const;

   private:
    friend class Archive;
    explicit Member(zip_file* file) : file_(file) {}
    zip_file* file_;
  };
  std::optional<Member> openMember(std::uint64_t index) const;

 private:
  explicit Archive(zip* archive) : archive_(archive) {}
  zip* archive_;
};

// The sentence for an export that cannot be read whole, naming each damaged member with what is
// wrong with it ("apple_health_export/export.xml can't be read (CRC error)").
std::string damagedExport(const std::filesystem::path& zip, const std::vector<std::string>& problems);

// What is wrong with a member read to its end, `read` bytes in all, against what the archive
// states of it; nothing when all is well. `failure` is the reader's complaint when it failed.
std::optional<std::string> memberProblem(const std::string& name, const std::optional<std::string>& failure,
                                         std::uint64_t read, std::optional<std::uint64_t> stated);

}  // namespace orvane::health
