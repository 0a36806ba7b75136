#pragma once

// A streaming ZIP writer: every entry is written once, front to back, with its sizes and CRC in
// a data descriptor after the data, so the output never needs to be rewound and can pass through
// an encrypting stream. ZIP64 records are used where sizes or offsets need them. Symbolic links
// are stored the Unix way (the link's mode in the external attributes, the target as contents).

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

class ZipWriter {
 public:
  using Sink = std::function<void(const char* data, std::size_t size)>;

  struct Written {
    std::uint64_t size = 0;  // bytes of the entry's contents
    std::string sha256;      // lower-case hex of the contents
  };

  // forceZip64: write ZIP64 records even where plain ones would do (tests reach that path so).
  explicit ZipWriter(Sink sink, bool forceZip64 = false);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Each entry keeps its Unix permissions (as Info-ZIP stores them), so that an archive unpacked by
  // hand is as private as its files were; unless given, files are 0600 and folders 0700.
  static constexpr std::uint32_t privateFile = 0600;
  static constexpr std::uint32_t privateFolder = 0700;

  // Streams the contents given by `read` (called until it returns 0) into one entry.
  Written addStream(std::string_view name, bool compress, std::time_t modified,
                    const std::function<std::size_t(char* buffer, std::size_t size)>& read,
                    std::uint64_t expectedSize, std::uint32_t permissions = privateFile);
  Written addBytes(std::string_view name, std::string_view data, bool compress, std::time_t modified,
                   std::uint32_t permissions = privateFile);
  void addFolder(std::string_view name, std::time_t modified, std::uint32_t permissions = privateFolder);
  void addSymlink(std::string_view name, std::string_view target, std::time_t modified);
  // Writes the central directory; nothing may be added after.
  void finish();

  std::uint64_t bytesWritten() const;

  // Whether a name is stored marked as UTF-8: only where zip readers take it so. libzip refuses an
  // archive whose marked name holds a control byte other than TAB, CR and LF, so such a name, like
  // one that is not UTF-8, is stored as its bytes, unmarked, and read back by them.
  static bool marksAsUtf8(std::string_view name);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace orvane
