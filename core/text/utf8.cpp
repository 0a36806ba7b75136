#include "core/text/utf8.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <system_error>

namespace orvane::text {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
std::size_t validSequenceLength(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  const std::size_t left = s.size() - i;
  if (c < 0x80) return 1;
  const auto cont = [&](std::size_t k) { return (b(k) & 0xC0) == 0x80; };
  if (c >= 0xC2 && c <= 0xDF) return left >= 2 && cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (left < 3 || !cont(i + 1) || !cont(i + 2)) return 0;
    if (c == 0xE0 && b(i + 1) < 0xA0) return 0;   // overlong
    if (c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (left < 4 || !cont(i + 1) || !cont(i + 2) || !cont(i + 3)) return 0;
    if (c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
    if (c == 0xF4 && b(i + 1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// How many bytes one maximal ill-formed subpart spans, so each gets one U+FFFD.
std::size_t invalidSpan(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  std::size_t expected = c >= 0xF0 && c <= 0xF4   ? 4
                         : c >= 0xE0 && c <= 0xEF ? 3
                         : c >= 0xC2 && c <= 0xDF ? 2
                                                  : 1;
  std::size_t n = 1;
  while (n < expected && i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) {
    if (n == 1) {
      const unsigned char d = static_cast<unsigned char>(s[i + 1]);
      if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d >= 0xA0) || (c == 0xF0 && d < 0x90) ||
          (c == 0xF4 && d >= 0x90))
        break;
    }
    ++n;
  }
  return n;
}

struct BreakTextCloser {
  void operator()(UText* t) const { utext_close(t); }
};

// A break iterator over valid UTF-8 (its positions are byte offsets); false when ICU cannot make
// one. The text must outlive it.
class Breaks {
 public:
  Breaks(const std::string& valid, icu::BreakIterator* (*create)(const icu::Locale&, UErrorCode&)) {
    UErrorCode status = U_ZERO_ERROR;
    text_.reset(utext_openUTF8(nullptr, valid.data(), static_cast<int64_t>(valid.size()), &status));
    it_.reset(create(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
      it_.reset();
      return;
    }
    it_->setText(text_.get(), status);
    if (U_FAILURE(status)) it_.reset();
  }
  explicit operator bool() const { return it_ != nullptr; }
  icu::BreakIterator* operator->() const { return it_.get(); }

 private:
  std::unique_ptr<UText, BreakTextCloser> text_;
  std::unique_ptr<icu::BreakIterator> it_;
};

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Most text is ASCII: whole words of it are passed over at once.
    std::uint64_t word = 0;
    if (i + sizeof word <= bytes.size()) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080ull) == 0) {
        i += sizeof word;
        continue;
      }
    }
    const std::size_t n = validSequenceLength(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string repairUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = validSequenceLength(bytes, i);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += invalidSpan(bytes, i);
    }
  }
  return out;
}

namespace {

// U+F780..U+F7FF, the characters standing for the bytes 0x80..0xFF, are EF 9E 80..EF 9F BF.
constexpr unsigned escapeBase = 0xF700;

// The byte a stored character at `i` stands for, or -1.
int escapedByte(std::string_view text, std::size_t i) {
  if (i + 2 >= text.size() || static_cast<unsigned char>(text[i]) != 0xEF) return -1;
  const auto b1 = static_cast<unsigned char>(text[i + 1]);
  const auto b2 = static_cast<unsigned char>(text[i + 2]);
  if ((b1 != 0x9E && b1 != 0x9F) || (b2 & 0xC0) != 0x80) return -1;
  const unsigned code = 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  return code >= escapeBase + 0x80 && code <= escapeBase + 0xFF ? static_cast<int>(code - escapeBase) : -1;
}

}  // namespace

std::string storableFileName(std::string_view bytes) {
  // A name that is already text stays as it is, unless it holds one of the characters that stand
  // for bytes: those are kept as the bytes they are made of, so that no two names share a text.
  const auto standsForByte = [&](std::size_t i, std::size_t n) {
    return n == 3 && escapedByte(bytes, i) >= 0;
  };
  bool plain = true;
  for (std::size_t i = 0; i < bytes.size() && plain;) {
    const std::size_t n = validSequenceLength(bytes, i);
    plain = n > 0 && !standsForByte(i, n);
    i += std::max<std::size_t>(n, 1);
  }
  if (plain) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() * 3);
  const auto escape = [&](unsigned char byte) {
    const unsigned code = escapeBase + byte;
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  };
  for (std::size_t i = 0; i < bytes.size();) {
    const std::size_t n = validSequenceLength(bytes, i);
    if (n > 0 && !standsForByte(i, n)) {
      out.append(bytes.substr(i, n));
      i += n;
      continue;
    }
    for (const std::size_t end = i + std::max<std::size_t>(n, 1); i < end; ++i)
      escape(static_cast<unsigned char>(bytes[i]));
  }
  return out;
}

std::string fileNameBytes(std::string_view stored) {
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size();) {
    if (const int byte = escapedByte(stored, i); byte >= 0) {
      out += static_cast<char>(byte);
      i += 3;
    } else {
      out += stored[i++];
    }
  }
  return out;
}

std::string shownFileName(std::string_view stored) {
  const std::string bytes = fileNameBytes(stored);
  if (isValidUtf8(bytes)) return bytes;
  std::string out;
  out.reserve(bytes.size() + 8);
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t n = validSequenceLength(bytes, i); n > 0) {
      out.append(bytes, i, n);
      i += n;
    } else {
      out += "\xEF\xBF\xBD";  // a byte that is not text, one replacement each
      ++i;
    }
  }
  return out;
}

std::filesystem::path storedFile(const std::filesystem::path& base, std::string_view stored) {
  const std::string bytes = fileNameBytes(stored);
  std::filesystem::path named = base / std::filesystem::path(bytes);
  if (bytes == stored) return named;
  // Text that did not come from storableFileName (a name as Qt decodes it) may hold those
  // characters as themselves: it is taken as it is only when nothing is at the bytes.
  const auto present = [](const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
  };
  if (present(named)) return named;
  std::filesystem::path literal = base / std::filesystem::path(stored);
  return present(literal) ? literal : named;
}

namespace {

// Byte offset after the first n grapheme clusters, and how many clusters were found.
std::pair<std::size_t, std::size_t> graphemeBoundary(std::string_view utf8, std::size_t n) {
  bool asciiOnly = true;
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    // CR LF is one cluster; other ASCII bytes are one cluster each.
    if (c >= 0x80 || c == '\r') {
      asciiOnly = false;
      break;
    }
  }
  if (asciiOnly) return {std::min(n, utf8.size()), std::min(n, utf8.size())};

  const std::string valid = repairUtf8(utf8);
  const Breaks it(valid, &icu::BreakIterator::createCharacterInstance);
  if (!it) return {std::min(n, valid.size()), std::min(n, valid.size())};
  std::size_t count = 0;
  int32_t pos = it->first();
  std::size_t end = 0;
  while (count < n) {
    const int32_t next = it->next();
    if (next == icu::BreakIterator::DONE) break;
    pos = next;
    ++count;
    end = static_cast<std::size_t>(pos);  // UTF-8 UText indexes are byte offsets
  }
  return {end, count};
}

}  // namespace

std::size_t characterCount(std::string_view utf8) {
  return graphemeBoundary(utf8, static_cast<std::size_t>(-1)).second;
}

std::string prefixCharacters(std::string_view utf8, std::size_t n) {
  // When the first n + 1 bytes are ASCII without a carriage return, each of the first n bytes is
  // a character of its own, and neither the rest of the text nor its repair needs to be read.
  const std::string_view head = utf8.substr(0, n < utf8.size() ? n + 1 : utf8.size());
  if (std::all_of(head.begin(), head.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }))
    return std::string(utf8.substr(0, std::min(n, utf8.size())));
  const std::string valid = repairUtf8(utf8);
  return valid.substr(0, graphemeBoundary(valid, n).first);
}

std::string prefixWithinBytes(std::string_view utf8, std::size_t maxBytes) {
  const std::string valid = repairUtf8(utf8);
  if (valid.size() <= maxBytes) return valid;
  const Breaks it(valid, &icu::BreakIterator::createCharacterInstance);
  if (!it) return {};
  std::size_t end = 0;
  for (int32_t next = it->next(); next != icu::BreakIterator::DONE; next = it->next()) {
    if (static_cast<std::size_t>(next) > maxBytes) break;
    end = static_cast<std::size_t>(next);
  }
  return valid.substr(0, end);
}

std::vector<std::string> sentences(std::string_view utf8) {
  const std::string valid = repairUtf8(utf8);
  std::vector<std::string> pieces;
  const Breaks it(valid, &icu::BreakIterator::createSentenceInstance);
  if (!it) {
    if (!valid.empty()) pieces.push_back(valid);
    return pieces;
  }
  int32_t start = it->first();
  for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
    pieces.push_back(valid.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
  return pieces;
}

}  // namespace orvane::text
