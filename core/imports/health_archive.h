#pragma once

// The export archive read in place through libzip: members are streamed, never unpacked whole.

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

struct zip;
struct zip_file;

namespace orvane::health {

class Archive {
 public:
  // Nothing when the file is no readable zip archive; `problem` then says why.
  static std::optional<Archive> open(const std::filesystem::path& path, std::string* problem = nullptr);
  Archive(Archive&& other) noexcept;
  Archive& operator=(Archive&&) = delete;
  Archive(const Archive&) = delete;
  ~Archive();

  std::uint64_t entryCount() const;
  // The member's name as stored (folders end in "/"); empty when unreadable.
  std::string name(std::uint64_t index) const;
  // A symbolic link stored by a Unix archiver.
  bool isLink(std::uint64_t index) const;
  // The uncompressed size the archive states, when it states one.
  std::optional<std::uint64_t> size(std::uint64_t index) const;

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

   private:
    friend class Archive;
    explicit Member(zip_file* file) : file_(file) {}
    zip_file* file_;
  };
  std::optional<Member> openMember(const std::string& name) const;
  std::optional<Member> openMember(std::uint64_t index) const;

 private:
  explicit Archive(zip* archive) : archive_(archive) {}
  zip* archive_;
};

}  // namespace orvane::health
