#pragma once

// Reading members of zip archives (the stand-in for unzip). Members are read whole into memory,
// each checked against a size cap and a compression-ratio cap before and while it is inflated, so
// a damaged or hostile archive ends in an error rather than in exhausted memory.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

struct zip;

namespace orvane::platform {

// what() is a short phrase ("not a zip archive") that callers put into their own sentence.
class ZipError : public Error {
 public:
  enum class Kind { open, notZip, damaged, missingEntry, tooLarge };
  ZipError(Kind kind, const std::string& detail) : Error(detail), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

struct ZipLimits {
  // Most bytes one member may inflate to.
  std::uint64_t maxEntryBytes = std::uint64_t{256} << 20;
  // Above `ratioFreeBytes`, a member may inflate to at most this many times its stored size.
  std::uint64_t maxRatio = 250;
  std::uint64_t ratioFreeBytes = std::uint64_t{4} << 20;
};

class ZipArchive {
 public:
  // Opens a regular file as a zip archive. Throws ZipError (open: the file cannot be opened;
  // notZip; damaged: the archive's directory cannot be read).
  static ZipArchive open(const std::filesystem::path& path);

  ZipArchive(ZipArchive&&) noexcept;
  ZipArchive& operator=(ZipArchive&&) noexcept;
  ~ZipArchive();

  // The member names in the order of the archive's directory, folders included.
  std::vector<std::string> entryNames() const;
  bool contains(std::string_view name) const;
  // The inflated bytes of the named member. Throws ZipError (missingEntry, tooLarge, damaged).
  std::string read(std::string_view name, const ZipLimits& limits = {}) const;

 private:
  explicit ZipArchive(zip* archive) : archive_(archive) {}
  zip* archive_ = nullptr;
};

}  // namespace orvane::platform
