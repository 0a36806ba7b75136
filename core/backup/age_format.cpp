/*
 * Writes and reads password-encrypted files in the age v1 format: a text header, a 16-byte nonce,
 * then separately sealed chunks. A random file key is the root: scrypt turns the passphrase into
 * the key that wraps it, and HKDF derives from it one key for the header's MAC and one for the
 * chunks. The encryptor writes the header on construction, buffers what write() gets and needs
 * finish() to seal the last chunk. The decryptor checks the header and derives the chunk layout
 * from the file size on construction; read() then opens the chunks an offset range touches and
 * caches the latest. Neither closes the caller's descriptor.
 */
#include "core/backup/age_format.h"

#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "core/text/base64.h"

namespace orvane::age {

namespace {

constexpr std::size_t tagSize = 16;
constexpr std::size_t fileKeySize = 16;
constexpr std::size_t nonceSize = 16;
// A full chunk as stored: with 64 KiB of plain text, 65,536 + 16 = 65,552 bytes. It is also the
// stride by which read() finds a chunk.
constexpr std::size_t sealedChunk = chunkSize + tagSize;
constexpr std::string_view scryptLabel = "age-encryption.org/v1/scrypt";

using Key = std::array<unsigned char, 32>;

[[noreturn]] void cryptoFailure() {
  throw Error("The encryption library failed.");
}

// Base64 without padding, as the format writes it.
std::string rawBase64(std::string_view bytes) {
  std::string text = text::base64Encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

// Padding is refused first, then added back for the decoder: a 16-byte salt is 22 characters and
// gets two '='. The re-encoding check refuses a second spelling of the same bytes that differs
// only in unused trailing bits.
std::optional<std::string> decodeRawBase64(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return std::nullopt;
  std::string padded(text);
  while (padded.size() % 4 != 0) padded.push_back('=');
  auto bytes = text::base64Decode(padded);
  // Canonical only: re-encoding must give the same text.
  if (!bytes || rawBase64(*bytes) != text) return std::nullopt;
  return bytes;
}

// HKDF with SHA-256, giving 32 bytes. `info` keeps keys apart: the same file key yields unrelated
// keys for "header" and "payload", so both sides must pass the same label.
Key hkdf(std::string_view keyMaterial, std::string_view salt, std::string_view info) {
  Key out{};
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr),
                                                                  EVP_PKEY_CTX_free);
  std::size_t length = out.size();
  if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_hkdf_md(ctx.get(), EVP_sha256()) <= 0 ||
      // No salt is the same as an empty one: HMAC pads its key with zeros either way.
      (!salt.empty() &&
       EVP_PKEY_CTX_set1_hkdf_salt(ctx.get(), reinterpret_cast<const unsigned char*>(salt.data()),
                                   int(salt.size())) <= 0) ||
      EVP_PKEY_CTX_set1_hkdf_key(ctx.get(), reinterpret_cast<const unsigned char*>(keyMaterial.data()),
                                 int(keyMaterial.size())) <= 0 ||
      EVP_PKEY_CTX_add1_hkdf_info(ctx.get(), reinterpret_cast<const unsigned char*>(info.data()),
                                  int(info.size())) <= 0 ||
      EVP_PKEY_derive(ctx.get(), out.data(), &length) <= 0)
    cryptoFailure();
  return out;
}

std::string hmac(const Key& key, std::string_view data) {
  unsigned char out[32];
  std::size_t length = 0;
  if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), key.size(),
                 reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, sizeof out, &length))
    cryptoFailure();
  return std::string(reinterpret_cast<char*>(out), length);
}

Key scrypt(std::string_view passphrase, std::string_view salt, int workFactor) {
  Key out{};
  std::string fullSalt = std::string(scryptLabel) + std::string(salt);
  const std::uint64_t n = std::uint64_t(1) << workFactor;
  // scrypt needs about 128 * r * N bytes, here with r = 8: a work factor of 18 takes 128 * 8 *
  // 262,144 = 256 MiB. OpenSSL refuses to run when its need exceeds the limit it is given, so the
  // limit follows the factor, with 1 MiB to spare for the smaller buffers.
  const std::uint64_t memory = 128 * 8 * n + (std::uint64_t(1) << 20);
  if (!EVP_PBE_scrypt(passphrase.data(), passphrase.size(),
                      reinterpret_cast<const unsigned char*>(fullSalt.data()), fullSalt.size(), n, 8, 1,
                      memory, out.data(), out.size()))
    cryptoFailure();
  return out;
}

// ChaCha20-Poly1305 with a 12-byte nonce and no associated data. One context and one fetched
// algorithm serve every chunk of a file, and the output goes into a buffer kept between chunks:
// a fresh context and an implicit algorithm lookup per 64 KiB chunk cost more than the cipher.
class ChunkCipher {
 public:
  ChunkCipher()
      : ctx_(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free),
        cipher_(EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr), EVP_CIPHER_free) {
    if (!ctx_ || !cipher_) cryptoFailure();
  }

  // `out` becomes the sealed bytes: the ciphertext followed by the tag.
  void seal(const Key& key, const unsigned char* nonce, std::string_view plain, std::string& out) {
    // The ciphertext is as long as the plain text, so the tag starts at plain.size(). `plain` must
    // not point into `out`, which this may reallocate.
    out.resize(plain.size() + tagSize);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    int length = 0, finalLength = 0;
    // Setting key and nonce again restarts the context for each message. One key and nonce pair
    // must never seal two different texts.
    if (!EVP_EncryptInit_ex2(ctx_.get(), cipher_.get(), key.data(), nonce, nullptr) ||
        !EVP_EncryptUpdate(ctx_.get(), bytes, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                           int(plain.size())) ||
        !EVP_EncryptFinal_ex(ctx_.get(), bytes + length, &finalLength) ||
        !EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_GET_TAG, int(tagSize), bytes + plain.size()))
      cryptoFailure();
  }

  // `out` becomes the plain bytes; false when the tag does not match.
  bool open(const Key& key, const unsigned char* nonce, std::string_view sealed, std::string& out) {
    if (sealed.size() < tagSize) return false;
    const std::size_t plainSize = sealed.size() - tagSize;
    out.resize(plainSize);
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    int length = 0, finalLength = 0;
    std::array<unsigned char, tagSize> tag;
    std::memcpy(tag.data(), sealed.data() + plainSize, tagSize);
    if (!EVP_DecryptInit_ex2(ctx_.get(), cipher_.get(), key.data(), nonce, nullptr) ||
        !EVP_DecryptUpdate(ctx_.get(), bytes, &length, reinterpret_cast<const unsigned char*>(sealed.data()),
                           int(plainSize)) ||
        !EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_AEAD_SET_TAG, int(tagSize), tag.data()))
      cryptoFailure();
    // The tag is compared only in this step, so on false `out` holds unverified bytes that the
    // caller must not use. A failing library call throws instead, which keeps it apart from a
    // mismatch.
    return EVP_DecryptFinal_ex(ctx_.get(), bytes + length, &finalLength) > 0;
  }

 private:
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx_;
  std::unique_ptr<EVP_CIPHER, decltype(&EVP_CIPHER_free)> cipher_;
};

std::string seal(const Key& key, const unsigned char* nonce, std::string_view plain) {
  std::string out;
  ChunkCipher().seal(key, nonce, plain, out);
  return out;
}

std::optional<std::string> open(const Key& key, const unsigned char* nonce, std::string_view sealed) {
  std::string out;
  if (!ChunkCipher().open(key, nonce, sealed, out)) return std::nullopt;
  return out;
}

}  // namespace

WriteError::WriteError(int error)
    : Error(std::string("Could not write the encrypted file: ") + std::strerror(error)), error_(error) {}

namespace {

// The chunk nonce: an 11-byte big-endian counter and a flag byte that marks the last chunk.
std::array<unsigned char, 12> chunkNonce(std::uint64_t index, bool last) {
  std::array<unsigned char, 12> nonce{};
  // The index fills bytes 3 to 10, lowest byte last, and bytes 0 to 2 stay zero: index 258 puts 1
  // in byte 9 and 2 in byte 10.
  for (int i = 0; i < 8; ++i) nonce[10 - i] = static_cast<unsigned char>(index >> (8 * i));
  // The flag exposes a file cut at a chunk boundary: its final chunk was sealed with 0 but is
  // opened with 1, so the tag fails.
  nonce[11] = last ? 1 : 0;
  return nonce;
}

// write() may take fewer bytes than offered, so this goes on until all are written or an error
// other than an interruption is thrown.
void writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throw WriteError(errno);
    }
    data += written;
    size -= std::size_t(written);
  }
}

// Returns less than `size` only at the end of the file, which callers detect by comparing. pread
// leaves the descriptor's own position alone.
std::size_t readAt(int fd, std::uint64_t offset, char* out, std::size_t size) {
  std::size_t total = 0;
  while (total < size) {
    const ssize_t got = ::pread(fd, out + total, size - total, off_t(offset + total));
    if (got < 0) {
      if (errno == EINTR) continue;
      throw Error(std::string("Could not read the encrypted file: ") + std::strerror(errno));
    }
    if (got == 0) break;
    total += std::size_t(got);
  }
  return total;
}

}  // namespace

bool looksEncrypted(std::string_view firstBytes) {
  return firstBytes.starts_with(magic);
}

struct Encryptor::State {
  int fd = -1;
  Key payloadKey{};
  ChunkCipher cipher;
  std::string sealed;
  // Plain bytes not yet sealed, at most one chunk of them.
  std::string buffer;
  // Number of the next chunk and part of its nonce, so it must grow with each one sealed; a repeat
  // would reuse a nonce under the payload key.
  std::uint64_t index = 0;
  bool finished = false;
};

Encryptor::Encryptor(int fd, std::string_view passphrase, int workFactor)
    : state_(std::make_unique<State>()) {
  state_->fd = fd;
  unsigned char fileKey[fileKeySize], salt[16], nonce[nonceSize];
  if (RAND_bytes(fileKey, sizeof fileKey) != 1 || RAND_bytes(salt, sizeof salt) != 1 ||
      RAND_bytes(nonce, sizeof nonce) != 1)
    cryptoFailure();
  const std::string_view fileKeyView(reinterpret_cast<char*>(fileKey), sizeof fileKey);
  const Key wrapKey =
      scrypt(passphrase, std::string_view(reinterpret_cast<char*>(salt), sizeof salt), workFactor);
  // A fixed nonce suffices because the wrapping key comes from a fresh salt and seals just this
  // one message.
  const unsigned char zeroNonce[12] = {};
  const std::string wrapped = seal(wrapKey, zeroNonce, fileKeyView);

  std::string header(magic);
  header += "-> scrypt " + rawBase64(std::string_view(reinterpret_cast<char*>(salt), sizeof salt)) + " " +
            std::to_string(workFactor) + "\n";
  header += rawBase64(wrapped) + "\n";  // 43 characters: one short line ends the body
  header += "---";
  // The MAC covers the header up to and including "---", so the space and the MAC itself are
  // appended only afterwards.
  const std::string mac = hmac(hkdf(fileKeyView, {}, "header"), header);
  header += ' ';
  header += rawBase64(mac);
  header += '\n';
  writeAll(fd, header.data(), header.size());
  writeAll(fd, reinterpret_cast<char*>(nonce), sizeof nonce);
  state_->payloadKey =
      hkdf(fileKeyView, std::string_view(reinterpret_cast<char*>(nonce), sizeof nonce), "payload");
  OPENSSL_cleanse(fileKey, sizeof fileKey);
  state_->buffer.reserve(chunkSize);
}

Encryptor::~Encryptor() {
  OPENSSL_cleanse(state_->payloadKey.data(), state_->payloadKey.size());
}

// After exactly 65,536 bytes everything is still buffered; one more byte seals chunk 0 and starts
// the next buffer. Call it only before finish(), since no chunk may follow the one marked last.
void Encryptor::write(const char* data, std::size_t size) {
  State& s = *state_;
  while (size > 0) {
    // A full chunk is sealed only when more follows, so the last chunk is known to be last.
    if (s.buffer.size() == chunkSize) {
      const auto nonce = chunkNonce(s.index++, false);
      s.cipher.seal(s.payloadKey, nonce.data(), s.buffer, s.sealed);
      writeAll(s.fd, s.sealed.data(), s.sealed.size());
      s.buffer.clear();
    }
    const std::size_t take = std::min(size, chunkSize - s.buffer.size());
    s.buffer.append(data, take);
    data += take;
    size -= take;
  }
}

// Seals whatever is buffered, even nothing: an empty input gives one chunk that is only a 16-byte
// tag. Later calls do nothing, also after a failed write, since the flag is set first.
void Encryptor::finish() {
  State& s = *state_;
  if (s.finished) return;
  s.finished = true;
  const auto nonce = chunkNonce(s.index++, true);
  s.cipher.seal(s.payloadKey, nonce.data(), s.buffer, s.sealed);
  writeAll(s.fd, s.sealed.data(), s.sealed.size());
  s.buffer.clear();
}

struct Decryptor::State {
  int fd = -1;
  Key payloadKey{};
  std::uint64_t payloadStart = 0;
  std::uint64_t chunks = 0;
  std::uint64_t plainSize = 0;
  // UINT64_MAX means that `cached` holds no usable chunk.
  std::uint64_t cachedIndex = UINT64_MAX;
  std::string cached;
  ChunkCipher cipher;
  std::string sealed;
};

Decryptor::Decryptor(int fd, std::string_view passphrase) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.fd = fd;
  // The header is a few lines of text; anything longer is not this format.
  std::string head(4096, '\0');
  head.resize(readAt(fd, 0, head.data(), head.size()));
  if (!looksEncrypted(head)) throw FormatError("This is not an encrypted backup.");
  std::size_t position = magic.size();
  // The lines are views into `head`, which must stay unchanged while they are in use.
  auto nextLine = [&]() -> std::string_view {
    const std::size_t end = head.find('\n', position);
    if (end == std::string::npos) throw FormatError("The encrypted file's header is damaged.");
    std::string_view line(head.data() + position, end - position);
    position = end + 1;
    return line;
  };
  std::string_view stanza = nextLine();
  if (!stanza.starts_with("-> scrypt ")) throw FormatError("The file is not encrypted with a password.");
  stanza.remove_prefix(10);
  const std::size_t space = stanza.find(' ');
  if (space == std::string_view::npos) throw FormatError("The encrypted file's header is damaged.");
  const auto salt = decodeRawBase64(stanza.substr(0, space));
  const std::string_view factorText = stanza.substr(space + 1);
  int workFactor = 0;
  for (char c : factorText) {
    // The bound is tested before each multiplication, so the value stays below 1,010 and a long
    // run of digits cannot overflow the int.
    if (c < '0' || c > '9' || workFactor > 100) throw FormatError("The encrypted file's header is damaged.");
    workFactor = workFactor * 10 + (c - '0');
  }
  if (!salt || salt->size() != 16 || factorText.empty() || (factorText.size() > 1 && factorText[0] == '0') ||
      workFactor < 1)
    throw FormatError("The encrypted file's header is damaged.");
  // Tested before scrypt runs, because each step doubles its time and memory and the header is not
  // yet authenticated.
  if (workFactor > maxWorkFactor)
    throw FormatError("The encrypted file asks for a work factor of " + std::to_string(workFactor) + " (2^" +
                      std::to_string(workFactor) + " rounds of scrypt); at most " +
                      std::to_string(maxWorkFactor) + " is accepted.");
  const auto wrapped = decodeRawBase64(nextLine());
  if (!wrapped || wrapped->size() != fileKeySize + tagSize)
    throw FormatError("The encrypted file's header is damaged.");
  std::string_view footer = nextLine();
  // A second recipient entry would stand where the footer is expected, so it ends here.
  if (!footer.starts_with("--- ")) throw FormatError("The file is not encrypted with a password only.");
  const std::string_view macText = footer.substr(4);
  // `position` is just past the footer's newline. Taking off the newline, the MAC and the space
  // leaves the text through "---": with position 200 and a 43-character MAC, the first 155 bytes.
  const std::string headerText = head.substr(0, position - 1 - macText.size() - 1);

  const Key wrapKey = scrypt(passphrase, *salt, workFactor);
  const unsigned char zeroNonce[12] = {};
  const auto fileKey = open(wrapKey, zeroNonce, *wrapped);
  // A salt or wrapped key altered but still well formed also ends here, as it cannot be told from
  // a wrong passphrase.
  if (!fileKey) throw WrongPassphrase();
  const auto mac = decodeRawBase64(macText);
  // This check has to come after unwrapping, since its key is derived from the file key.
  if (!mac || *mac != hmac(hkdf(*fileKey, {}, "header"), headerText))
    throw FormatError("The encrypted file's header is damaged.");

  char nonce[nonceSize];
  if (readAt(fd, position, nonce, nonceSize) != nonceSize)
    throw FormatError("The encrypted file is cut short.");
  s.payloadKey = hkdf(*fileKey, std::string_view(nonce, nonceSize), "payload");
  s.payloadStart = position + nonceSize;

  struct stat info {};
  if (::fstat(fd, &info) != 0) throw FormatError("The encrypted file cannot be read.");
  // The subtraction wraps for a file shorter than its payload start, but the next check throws
  // before the result is used.
  const std::uint64_t sealedSize = std::uint64_t(info.st_size) - s.payloadStart;
  if (std::uint64_t(info.st_size) < s.payloadStart + tagSize)
    throw FormatError("The encrypted file is cut short.");
  // Rounds up. For 65,537 plain bytes the payload is 65,552 + 17 = 65,569: two chunks, the last of
  // 17 bytes, and 65,569 - 32 gives the plain size back.
  s.chunks = (sealedSize + sealedChunk - 1) / sealedChunk;
  const std::uint64_t lastSealed = sealedSize - (s.chunks - 1) * sealedChunk;
  // A chunk that is only a tag is valid just as the sole chunk of an empty file, because the
  // encryptor seals a full chunk as last when nothing follows.
  if (lastSealed < tagSize || (s.chunks > 1 && lastSealed == tagSize))
    throw FormatError("The encrypted file is cut short.");
  s.plainSize = sealedSize - s.chunks * tagSize;
}

Decryptor::~Decryptor() {
  OPENSSL_cleanse(state_->payloadKey.data(), state_->payloadKey.size());
}

std::uint64_t Decryptor::size() const {
  return state_->plainSize;
}

// Returns fewer bytes than asked only at the end, and 0 from there on. Calls share the cache and
// the cipher context, so simultaneous reads on one object need a lock.
std::size_t Decryptor::read(std::uint64_t offset, char* out, std::size_t size) {
  State& s = *state_;
  std::size_t total = 0;
  while (total < size && offset < s.plainSize) {
    const std::uint64_t index = offset / chunkSize;
    if (index != s.cachedIndex) {
      const bool last = index + 1 == s.chunks;
      s.sealed.resize(last ? std::size_t(s.plainSize - index * chunkSize) + tagSize : sealedChunk);
      if (readAt(s.fd, s.payloadStart + index * sealedChunk, s.sealed.data(), s.sealed.size()) !=
          s.sealed.size())
        throw FormatError("The encrypted file is cut short.");
      const auto nonce = chunkNonce(index, last);
      // Opening overwrites `cached` even when the tag fails. Without this reset, a later read of
      // the previously cached chunk would return the wrong bytes.
      s.cachedIndex = UINT64_MAX;
      if (!s.cipher.open(s.payloadKey, nonce.data(), s.sealed, s.cached))
        throw FormatError("The encrypted file is damaged (a block fails its check).");
      s.cachedIndex = index;
    }
    const std::size_t within = std::size_t(offset - index * chunkSize);
    // Stops at the chunk's end; the loop then goes on with the next chunk for the rest.
    const std::size_t take = std::min(size - total, s.cached.size() - within);
    std::memcpy(out + total, s.cached.data() + within, take);
    total += take;
    offset += take;
  }
  return total;
}

}  // namespace orvane::age
