/*
 * Builds a ZIP archive by appending bytes to a caller's sink, using zlib for compression and
 * SHA-256 for the digest handed back. Each add method runs the same sequence: start() checks the
 * name and emits the local header, the contents follow, then end() emits the descriptor and
 * remembers the Entry. The shared State counts emitted bytes, and that count supplies every offset
 * stored later. finish() turns the remembered entries into the central directory and end records,
 * so it must come last, after which start() refuses new entries.
 */
#include "core/backup/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <cstring>

#include "core/error.h"
#include "core/text/sha256.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

// All ones in a 32-bit field tells readers to look in the ZIP64 data instead, so a real value must
// stay below it.
constexpr std::uint32_t zip32Limit = 0xFFFFFFFFu;
// Entries larger than this get ZIP64 sizes from the start; a file may still grow while read.
constexpr std::uint64_t zip64Threshold = 0xF0000000ull;
constexpr std::uint16_t flagDescriptor = 1u << 3;
constexpr std::uint16_t flagUTF8 = 1u << 11;
// The high byte 3 means Unix, which makes readers take the upper half of the external attributes
// as a file mode; the low byte 45 is ZIP version 4.5, the one that brought ZIP64.
constexpr std::uint16_t madeByUnix = (3u << 8) | 45u;

// ZIP fields are little-endian; shifting bytes out keeps the result independent of the host's byte
// order.
void put16(std::string& out, std::uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void put64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// MS-DOS date and time in local time, as unzip tools show them.
std::pair<std::uint16_t, std::uint16_t> dosTime(std::time_t when) {
  std::tm local{};
  localtime_r(&when, &local);
  if (local.tm_year < 80) return {0, (1 << 5) | 1};  // 1980-01-01
  // Seconds are kept in steps of two to fit five bits: 13:45:30 gives 13<<11 | 45<<5 | 15 = 28079.
  const std::uint16_t time = std::uint16_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  const std::uint16_t date =
      std::uint16_t(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  return {time, date};
}

struct Entry {
  std::string name;
  std::uint16_t method = 0;
  std::uint16_t time = 0, date = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0, size = 0, offset = 0;
  std::uint32_t externalAttributes = 0;
  // Chosen before the contents are read and fixed from then on, because it also sets the width of
  // the sizes in the descriptor.
  bool zip64Local = false;
  // Derived from the name on each call, so the local header and the central directory carry the
  // same flags.
  std::uint16_t flags() const { return flagDescriptor | (ZipWriter::marksAsUtf8(name) ? flagUTF8 : 0); }
};

}  // namespace

struct ZipWriter::State {
  Sink sink;
  bool forceZip64 = false;
  std::uint64_t written = 0;
  std::vector<Entry> entries;
  bool finished = false;

  void emit(const char* data, std::size_t size) {
    if (size == 0) return;
    sink(data, size);
    // Counted only after the sink returns, so a call that throws adds nothing.
    written += size;
  }
  void emit(const std::string& data) { emit(data.data(), data.size()); }

  void localHeader(const Entry& e) {
    std::string out;
    put32(out, 0x04034b50);
    put16(out, 45);
    put16(out, e.flags());
    put16(out, e.method);
    put16(out, e.time);
    put16(out, e.date);
    put32(out, 0);  // CRC and sizes follow in the descriptor
    put32(out, e.zip64Local ? zip32Limit : 0);
    put32(out, e.zip64Local ? zip32Limit : 0);
    put16(out, std::uint16_t(e.name.size()));
    // 20 bytes: a 2-byte tag, a 2-byte length and two 8-byte sizes, left zero here because the
    // descriptor brings the real ones.
    put16(out, e.zip64Local ? 20 : 0);
    out += e.name;
    if (e.zip64Local) {
      put16(out, 0x0001);
      put16(out, 16);
      put64(out, 0);
      put64(out, 0);
    }
    emit(out);
  }

  void descriptor(const Entry& e) {
    std::string out;
    put32(out, 0x08074b50);
    put32(out, e.crc);
    if (e.zip64Local) {
      put64(out, e.compressed);
      put64(out, e.size);
    } else {
      put32(out, std::uint32_t(e.compressed));
      put32(out, std::uint32_t(e.size));
    }
    emit(out);
  }

  Entry start(std::string_view name, std::uint16_t method, std::time_t modified, std::uint64_t expectedSize,
              std::uint32_t mode) {
    // Both checks come before the first emit, so a refused entry leaves the output untouched. The
    // name's length has to fit a 16-bit field.
    if (finished) throw Error("The archive is already complete.");
    if (name.empty() || name.size() > 0xFFFF) throw Error("An archive entry name is empty or too long.");
    Entry e;
    e.name = std::string(name);
    e.method = method;
    std::tie(e.time, e.date) = dosTime(modified);
    e.offset = written;
    // The Unix mode sits in the upper 16 bits: a regular file with 0600 is 0x8180, stored as
    // 0x81800000.
    e.externalAttributes = mode << 16;
    e.zip64Local = forceZip64 || expectedSize >= zip64Threshold;
    localHeader(e);
    return e;
  }

  void end(Entry e) {
    // The local header already promised 32-bit sizes and cannot be changed, so an entry that
    // outgrew them is refused here. This also makes the narrowing casts in descriptor() lossless.
    if (!e.zip64Local && (e.size >= zip32Limit || e.compressed >= zip32Limit))
      throw Error("A file grew past 4 GB while it was being backed up.");
    descriptor(e);
    entries.push_back(std::move(e));
  }
};

ZipWriter::ZipWriter(Sink sink, bool forceZip64) : state_(std::make_unique<State>()) {
  state_->sink = std::move(sink);
  state_->forceZip64 = forceZip64;
}

ZipWriter::~ZipWriter() = default;

bool ZipWriter::marksAsUtf8(std::string_view name) {
  // The cast matters where char is signed: without it, bytes from 0x80 up would be negative and
  // count as control bytes.
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  return text::isValidUtf8(name);
}

std::uint64_t ZipWriter::bytesWritten() const {
  return state_->written;
}

ZipWriter::Written ZipWriter::addStream(std::string_view name, bool compress, std::time_t modified,
                                        const std::function<std::size_t(char*, std::size_t)>& read,
                                        std::uint64_t expectedSize, std::uint32_t permissions) {
  State& s = *state_;
  Entry e = s.start(name, compress ? 8 : 0, modified, expectedSize, S_IFREG | (permissions & 0777));
  text::Sha256 sha;
  z_stream z{};
  // Negative window bits give raw deflate without zlib's header and trailer, which is the form ZIP
  // method 8 holds.
  if (compress && deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw Error("The compression library failed.");
  std::string input(256 * 1024, '\0');
  std::string output(256 * 1024, '\0');
  uLong crc = crc32(0, nullptr, 0);
  try {
    for (;;) {
      const std::size_t got = read(input.data(), input.size());
      e.size += got;
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(input.data()), got);
      sha.add(input.data(), got);
      // The empty read still passes through the loop body once, so that deflate gets Z_FINISH;
      // even empty contents thus produce a complete deflate stream.
      const bool last = got == 0;
      if (!compress) {
        s.emit(input.data(), got);
        e.compressed += got;
      } else {
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = uInt(got);
        int status = Z_OK;
        do {
          z.next_out = reinterpret_cast<Bytef*>(output.data());
          z.avail_out = uInt(output.size());
          status = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
          if (status == Z_STREAM_ERROR) throw Error("The compression library failed.");
          const std::size_t produced = output.size() - z.avail_out;
          s.emit(output.data(), produced);
          e.compressed += produced;
        } while (z.avail_out == 0 || (last && status != Z_STREAM_END));
      }
      if (last) break;
    }
  } catch (...) {
    // Either read or the sink may throw; zlib's memory is released before the exception goes on.
    if (compress) deflateEnd(&z);
    throw;
  }
  if (compress) deflateEnd(&z);
  e.crc = std::uint32_t(crc);
  // Taken before the entry is moved into the list.
  Written result{e.size, sha.hexDigest()};
  s.end(std::move(e));
  return result;
}

ZipWriter::Written ZipWriter::addBytes(std::string_view name, std::string_view data, bool compress,
                                       std::time_t modified, std::uint32_t permissions) {
  std::size_t position = 0;
  return addStream(
      name, compress, modified,
      [&](char* buffer, std::size_t size) {
        // Once all data is handed out this is 0, which ends the loop in addStream().
        const std::size_t take = std::min(size, data.size() - position);
        std::memcpy(buffer, data.data() + position, take);
        position += take;
        return take;
      },
      data.size(), permissions);
}

void ZipWriter::addFolder(std::string_view name, std::time_t modified, std::uint32_t permissions) {
  std::string folder(name);
  // The trailing slash is what marks an entry as a folder in ZIP.
  if (!folder.ends_with('/')) folder.push_back('/');
  State& s = *state_;
  Entry e = s.start(folder, 0, modified, 0, S_IFDIR | (permissions & 0777));
  e.externalAttributes |= 0x10;  // the DOS folder bit, for tools that look only at it
  e.crc = 0;
  s.end(std::move(e));
}

void ZipWriter::addSymlink(std::string_view name, std::string_view target, std::time_t modified) {
  State& s = *state_;
  Entry e = s.start(name, 0, modified, target.size(), S_IFLNK | 0777);
  s.emit(target.data(), target.size());
  e.size = e.compressed = target.size();
  e.crc = std::uint32_t(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(target.data()), target.size()));
  s.end(std::move(e));
}

void ZipWriter::finish() {
  State& s = *state_;
  if (s.finished) return;
  // Set before anything is written, so a second call emits nothing, even if the sink threw during
  // the first.
  s.finished = true;
  const std::uint64_t directoryStart = s.written;
  for (const Entry& e : s.entries) {
    // Tested apart from zip64Local: a small entry that begins beyond 4 GB needs 64 bits here for
    // its offset alone, though its descriptor has 32-bit sizes.
    const bool needs64 =
        s.forceZip64 || e.size >= zip32Limit || e.compressed >= zip32Limit || e.offset >= zip32Limit;
    std::string extra;
    if (needs64) {
      put16(extra, 0x0001);
      put16(extra, 24);
      // The order is fixed by the format: size, compressed size, offset. All three matching 32-bit
      // fields below are set to the marker, so all three must be present.
      put64(extra, e.size);
      put64(extra, e.compressed);
      put64(extra, e.offset);
    }
    std::string out;
    put32(out, 0x02014b50);
    put16(out, madeByUnix);
    put16(out, 45);
    put16(out, e.flags());
    put16(out, e.method);
    put16(out, e.time);
    put16(out, e.date);
    put32(out, e.crc);
    put32(out, needs64 ? zip32Limit : std::uint32_t(e.compressed));
    put32(out, needs64 ? zip32Limit : std::uint32_t(e.size));
    put16(out, std::uint16_t(e.name.size()));
    put16(out, std::uint16_t(extra.size()));
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, e.externalAttributes);
    put32(out, needs64 ? zip32Limit : std::uint32_t(e.offset));
    out += e.name;
    out += extra;
    s.emit(out);
  }
  const std::uint64_t directorySize = s.written - directoryStart;
  const std::uint64_t count = s.entries.size();
  // 0xFFFF is the marker in the 16-bit count fields, so 65535 entries already need the ZIP64
  // record, while 65534 do not.
  const bool zip64End =
      s.forceZip64 || count >= 0xFFFF || directoryStart >= zip32Limit || directorySize >= zip32Limit;
  std::string out;
  if (zip64End) {
    const std::uint64_t recordStart = s.written;
    put32(out, 0x06064b50);
    // The record's length without its signature and this field: 56 - 12 = 44.
    put64(out, 44);
    put16(out, madeByUnix);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directorySize);
    put64(out, directoryStart);
    // The locator sits directly before the classic end record, where readers look for it, and
    // points back to the ZIP64 record.
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, recordStart);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, zip64End ? 0xFFFF : std::uint16_t(count));
  put16(out, zip64End ? 0xFFFF : std::uint16_t(count));
  put32(out, zip64End ? zip32Limit : std::uint32_t(directorySize));
  put32(out, zip64End ? zip32Limit : std::uint32_t(directoryStart));
  put16(out, 0);
  s.emit(out);
}

}  // namespace orvane
