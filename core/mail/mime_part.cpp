/*
 * Splits the bytes of an e-mail into a tree of parts and decodes headers, file names, bodies and
 * HTML on request. The constructors put the bytes into one shared, immutable buffer; parse() then
 * reads the headers of a range and, for a multipart type, calls itself on each piece between the
 * boundary lines. Parts hold only offsets into that buffer, so splitting copies no body. Headers
 * have to be filled in before the split, since the content type and the boundary come from them.
 * Transfer encoding and charset are undone later, in decoded() and text(), anew at each call.
 */
#include "core/mail/mime_part.h"

#include <algorithm>
#include <cstring>

#include "core/text/base64.h"
#include "core/text/charset.h"
#include "core/text/folding.h"
#include "core/text/icu_regex.h"
#include "core/text/strings.h"
#include "core/text/utf8.h"

namespace orvane {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimBlanks(std::string_view s) {
  return text::trimAny(s, kBlanks);
}

// Where the header block ends and the body starts: the first "\r\n\r\n" or "\n\n", whichever
// comes first, or a blank first line; nothing when there is no blank line. One pass over the
// line feeds of the headers.
std::optional<std::pair<std::size_t, std::size_t>> headerEnd(std::string_view s) {
  // A part that starts with its blank line has no headers; its body must not be read as one.
  if (!s.starts_with("\n\n") && !s.starts_with("\r\n\r\n")) {
    // "\r\nHello" gives header end 0 and body start 2: an empty header block, with the text kept
    // as body.
    if (s.starts_with("\r\n")) return std::pair{std::size_t{0}, std::size_t{2}};
    if (s.starts_with("\n")) return std::pair{std::size_t{0}, std::size_t{1}};
  }
  for (std::size_t i = s.find('\n'); i != std::string_view::npos; i = s.find('\n', i + 1)) {
    // In "A: b\r\n\r\nBody" the first line feed is at 5, so the headers end at 4, before the CR,
    // and the body starts at 8.
    if (i >= 1 && s[i - 1] == '\r' && i + 2 < s.size() && s[i + 1] == '\r' && s[i + 2] == '\n')
      return std::pair{i - 1, i + 3};
    if (i + 1 < s.size() && s[i + 1] == '\n') return std::pair{i, i + 2};
  }
  return std::nullopt;
}

using text::hexValue;

bool isHexDigit(char c) {
  return hexValue(c) >= 0;
}

// The caller must have ruled out surrogates and values above 0x10FFFF, as nothing is checked here.
// U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The main value of a header: the first non-empty piece before a ";", trimmed, lower-cased.
std::optional<std::string> mainValue(std::string_view value) {
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t stop = value.find(';', start);
    if (stop == std::string_view::npos) stop = value.size();
    // "Text/HTML; charset=x" gives "text/html". Empty pieces before it are stepped over, so a
    // stray leading ";" does not hide the value.
    if (stop > start) return text::lowercase(trimBlanks(value.substr(start, stop - start)));
    start = stop + 1;
  }
  return std::nullopt;
}

// The bytes as a number in the given base, when they are all digits of it and it fits 32 bits.
std::optional<std::uint32_t> parseNumber(std::string_view digits, int base) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    const int d = hexValue(c);
    if (d < 0 || d >= base) return std::nullopt;
    value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
    // Checked after each digit, so the 64-bit value stays far from wrapping however long the digit
    // run is.
    if (value > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Replaced text is not searched again. The search text must not be empty: an empty one would match
// at the same place forever.
std::string replaceLiteral(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t last = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, last)) {
    out.append(s.substr(last, at - last)).append(to);
    last = at + from.size();
  }
  out.append(s.substr(last));
  return out;
}

// HTML patterns run with a time limit: a page built to make them backtrack is cut short, not hung on.
constexpr std::int32_t kHtmlTimeLimit = 1000;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parsing

MIMEPart::MIMEPart(std::string data) {
  // The size is read before the move, which leaves the string without its content.
  const std::size_t size = data.size();
  buffer_ = std::make_shared<const std::string>(std::move(data));
  parse(0, size, 0);
}

MIMEPart::MIMEPart(std::shared_ptr<const std::string> buffer, std::size_t begin, std::size_t end)
    : buffer_(std::move(buffer)) {
  const std::size_t size = buffer_ ? buffer_->size() : 0;
  // The end is clamped first and the start against it, so begin <= end <= size holds for parse(),
  // which subtracts them unchecked. A null buffer gives an empty part.
  end = std::min(end, size);
  begin = std::min(begin, end);
  parse(begin, end, 0);
}

std::string_view MIMEPart::body() const {
  if (!buffer_) return {};
  return std::string_view(*buffer_).substr(bodyBegin_, bodyEnd_ - bodyBegin_);
}

// Only this part changes to the new buffer; headers and child parts stay as they are. The bytes
// must still be in the form that the transfer-encoding header names, because decoded() goes on
// applying it.
void MIMEPart::setBody(std::string bytes) {
  bodyBegin_ = 0;
  bodyEnd_ = bytes.size();
  buffer_ = std::make_shared<const std::string>(std::move(bytes));
}

// The range is given in offsets of the whole buffer, while headerEnd() answers relative to the
// range, hence the additions of begin.
void MIMEPart::parse(std::size_t begin, std::size_t end, int depth) {
  const std::string_view all =
      buffer_ ? std::string_view(*buffer_).substr(begin, end - begin) : std::string_view();
  std::string_view headerBlock = all;
  // Without a blank line the whole range is read as headers and the body is empty, at the range's
  // end.
  bodyBegin_ = bodyEnd_ = end;
  if (const auto split = headerEnd(all)) {
    headerBlock = all.substr(0, split->first);
    bodyBegin_ = begin + split->second;
  }

  // Header lines: UTF-8 (repaired), CRLF as LF, folded lines joined with one space.
  const std::string block = text::repairUtf8(headerBlock);
  std::string name;
  std::string value;
  const auto finish = [&] {
    // The first header of a name wins; later ones of the same name are dropped.
    if (!name.empty() && !headers.count(name)) headers.emplace(name, std::string(trimBlanks(value)));
    name.clear();
    value.clear();
  };
  std::size_t start = 0;
  while (start <= block.size()) {
    std::size_t stop = block.find('\n', start);
    if (stop == std::string::npos) stop = block.size();
    std::string_view line = std::string_view(block).substr(start, stop - start);
    if (stop < block.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = stop + 1;
    if (line.empty()) {
      finish();
    } else if (line.front() == ' ' || line.front() == '\t') {
      // "Subject: a" followed by a line "  b" becomes "a b". A continuation after a line without a
      // colon has no name to belong to, and finish() discards it.
      value.append(" ").append(trimBlanks(line));
    } else {
      finish();
      const std::size_t colon = line.find(':');
      if (colon != std::string_view::npos) {
        name = text::lowercase(line.substr(0, colon));
        value = line.substr(colon + 1);
      }
    }
    if (stop == block.size()) break;
  }
  finish();

  // At the depth limit a multipart part is kept as a leaf with its body unsplit, which bounds the
  // recursion here and in leaves().
  if (depth >= kMaxDepth || !contentType().starts_with("multipart/")) return;
  const auto boundary = parameter("boundary", "content-type");
  if (!boundary || boundary->empty()) return;

  // Delimiters are found by byte search over the body.
  const std::string_view body = this->body();
  const std::string delimiter = "--" + *boundary;
  // One boundary line: where its leading "--" starts, where the scan stopped after the delimiter
  // and trailing blanks, and whether it ends the multipart. Offsets count from the start of the
  // body.
  struct Found {
    std::size_t start;
    std::size_t after;
    bool closing;
  };
  std::vector<Found> found;
  for (std::size_t at = body.find(delimiter); at != std::string_view::npos;
       at = body.find(delimiter, at + 1)) {
    // A delimiter counts only at the start of a line, so the same characters within a sentence do
    // not split the message.
    if (at > 0 && body[at - 1] != '\n' && body[at - 1] != '\r') continue;
    std::size_t pos = at + delimiter.size();
    bool closing = false;
    if (body.size() - pos >= 2 && body[pos] == '-' && body[pos + 1] == '-') {
      closing = true;
      pos += 2;
    }
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    // Only blanks may follow on the line. Otherwise an outer boundary "a" would also match the
    // line "--ab" of a nested multipart whose boundary is "ab".
    if (pos < body.size() && body[pos] != '\n' && body[pos] != '\r') continue;
    found.push_back({at, pos, closing});
    if (closing) break;
  }
  // A part lies between two neighbouring boundary lines, so text before the first and after the
  // last one is not taken into any part.
  for (std::size_t i = 0; i + 1 < found.size(); ++i) {
    if (found[i].closing) break;
    const std::size_t lineEnd = body.find('\n', found[i].after);
    const std::size_t partStart = lineEnd == std::string_view::npos ? body.size() : lineEnd + 1;
    std::size_t partEnd = found[i + 1].start;
    // The line break before a boundary line belongs to the boundary. In "--b\nHi\n--b--" the part
    // starts at 4 and the next delimiter at 7; stepping back over the line feed gives 4 to 6, just
    // "Hi".
    if (partEnd > partStart && body[partEnd - 1] == '\n') --partEnd;
    if (partEnd > partStart && body[partEnd - 1] == '\r') --partEnd;
    if (partEnd <= partStart) continue;
    MIMEPart child;
    child.buffer_ = buffer_;
    // The offsets found count from the body, so bodyBegin_ turns them into buffer offsets.
    child.parse(bodyBegin_ + partStart, bodyBegin_ + partEnd, depth + 1);
    parts.push_back(std::move(child));
  }
}

// ---------------------------------------------------------------------------------------------
// Headers and parameters

std::string_view MIMEPart::headerValue(std::string_view name) const {
  // Keys were lower-cased by parse(), so the name must be passed in lower case. The returned view
  // points into the headers map and lasts no longer than its entry.
  const auto it = headers.find(std::string(name));
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

std::string MIMEPart::header(std::string_view name) const {
  return decodeWords(headerValue(name));
}

std::string MIMEPart::contentType() const {
  const auto it = headers.find("content-type");
  if (it == headers.end()) return "text/plain";
  return mainValue(it->second).value_or("text/plain");
}

std::string MIMEPart::disposition() const {
  const auto it = headers.find("content-disposition");
  if (it == headers.end()) return "";
  return mainValue(it->second).value_or("");
}

// A ";" inside quotes does not split: the value attachment; filename="a;b.txt" gives two pieces.
// Quotes stay in the pieces, for parameter() to strip. There is at least one piece, even for an
// empty value.
std::vector<std::string> MIMEPart::splitParameters(std::string_view value) {
  std::vector<std::string> pieces;
  std::string current;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') quoted = !quoted;
    if (c == ';' && !quoted) {
      pieces.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  pieces.push_back(std::move(current));
  return pieces;
}

std::optional<std::string> MIMEPart::parameter(std::string_view name, std::string_view header) const {
  const auto it = headers.find(std::string(header));
  if (it == headers.end()) return std::nullopt;
  const std::vector<std::string> pieces = splitParameters(it->second);
  // The first piece is the main value, so a parameter needs at least a second one.
  if (pieces.size() < 2) return std::nullopt;

  // One numbered piece of a value spread over several parameters, such as filename*0 and
  // filename*1*; a trailing star marks it as percent-encoded.
  struct Section {
    unsigned number;
    std::string value;
    bool extended;
  };
  std::optional<std::string> candidate;
  std::vector<Section> sections;
  const std::string star = std::string(name) + "*";
  for (std::size_t i = 1; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = text::lowercase(trimBlanks(piece.substr(0, eq)));
    std::string_view v = trimBlanks(piece.substr(eq + 1));
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (key == name) {
      // A plain or single extended value beats numbered sections, and of those two the one written
      // later in the header wins.
      candidate = decodeWords(v);
    } else if (key == star) {
      candidate = decodeExtended(v);
    } else if (key.starts_with(star)) {
      std::string_view rest = std::string_view(key).substr(star.size());
      bool extended = false;
      if (!rest.empty() && rest.back() == '*') {
        rest.remove_suffix(1);
        extended = true;
      }
      // Section numbers are small; a long run of digits is no section.
      if (rest.empty() || rest.size() > 9 ||
          !std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; }))
        continue;
      // Nine digits at most fit a 32-bit unsigned, so neither stoul nor the cast can overflow.
      sections.push_back({static_cast<unsigned>(std::stoul(std::string(rest))), std::string(v), extended});
    }
  }
  if (candidate) return candidate;
  if (sections.empty()) return std::nullopt;
  // Sections may be written in any order; their numbers decide how they are joined.
  std::stable_sort(sections.begin(), sections.end(),
                   [](const Section& a, const Section& b) { return a.number < b.number; });
  std::string joined;
  bool anyExtended = false;
  for (const auto& s : sections) {
    joined += s.value;
    anyExtended = anyExtended || s.extended;
  }
  // Decoding waits until after joining, because the charset stands only at the front of the joined
  // value. The sections "UTF-8''a%20" and "b.pdf" become "a b.pdf".
  return anyExtended ? decodeExtended(joined) : joined;
}

std::string MIMEPart::percentBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands: "%41%4" gives "A%4".
    if (s[i] == '%' && i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2])) {
      out.push_back(static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string MIMEPart::decodeExtended(std::string_view value) {
  const std::size_t first = value.find('\'');
  // The form is charset'language'text. In "UTF-8'en'na%C3%AFve" the charset is taken from before
  // the first quote, the language is ignored and the rest becomes "naïve".
  const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  if (second != std::string_view::npos)
    return text::decodeCharset(percentBytes(value.substr(second + 1)), value.substr(0, first));
  // Without a charset the value is percent-escaped UTF-8; anything else stays as written.
  for (std::size_t i = 0; i < value.size(); ++i)
    if (value[i] == '%' && (i + 2 >= value.size() || !isHexDigit(value[i + 1]) || !isHexDigit(value[i + 2])))
      return std::string(value);
  std::string bytes = percentBytes(value);
  // "a%20b" passes and becomes "a b", but "%E9" alone is not valid UTF-8, so that value is
  // returned with its escape intact.
  if (!text::isValidUtf8(bytes)) return std::string(value);
  return bytes;
}

std::optional<std::string> MIMEPart::filename() const {
  std::optional<std::string> name = parameter("filename", "content-disposition");
  // The content type's name is asked only when the disposition has no file name at all; a blank
  // file name there still ends in no name.
  if (!name) name = parameter("name", "content-type");
  if (!name) return std::nullopt;
  const std::string_view trimmed = text::trimWhiteSpace(*name);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// ---------------------------------------------------------------------------------------------
// Bodies

std::string MIMEPart::quotedPrintable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c != '=') {
      // Copy the run up to the next "=" at once.
      const std::size_t next = s.find('=', i);
      const std::size_t stop = next == std::string_view::npos ? s.size() : next;
      out.append(s.substr(i, stop - i));
      i = stop;
      continue;
    }
    // Tested apart from the cases below because this soft break is two characters long and may be
    // the last thing in the text.
    if (i + 1 < s.size() && s[i + 1] == '\n') {
      i += 2;
      continue;
    }
    if (i + 2 < s.size()) {
      if (s[i + 1] == '\r' && s[i + 2] == '\n') {
        i += 3;
        continue;
      }
      const int hi = hexValue(s[i + 1]);
      const int lo = hexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 3;
        continue;
      }
    }
    // Only the "=" itself is consumed here, so the characters after a malformed escape go through
    // the loop as ordinary text.
    out.push_back('=');
    ++i;
  }
  return out;
}

std::string MIMEPart::decoded() const {
  const std::string encodingName = text::lowercase(trimBlanks(headerValue("content-transfer-encoding")));
  if (encodingName == "base64") return text::base64DecodeLenient(body());
  if (encodingName == "quoted-printable") return quotedPrintable(body());
  // Other encodings, such as 7bit or 8bit, leave the body bytes as they are.
  return std::string(body());
}

std::string MIMEPart::encoding(std::optional<std::string_view> charset) {
  if (!charset || charset->empty()) return "UTF-8";
  return text::charsetName(*charset).value_or("UTF-8");
}

std::string MIMEPart::text() const {
  const auto charset = parameter("charset", "content-type");
  // The transfer encoding is undone first, since the charset describes the bytes that come out of
  // it.
  return text::decodeCharset(decoded(), charset.value_or(""));
}

// The pointers lead into this tree, so they hold only while it lives and its parts stay unchanged.
// A part without children, the root included, is its own leaf.
std::vector<const MIMEPart*> MIMEPart::leaves() const {
  std::vector<const MIMEPart*> out;
  const auto walk = [&](const auto& self, const MIMEPart& part) -> void {
    if (part.parts.empty()) {
      out.push_back(&part);
      return;
    }
    for (const auto& child : part.parts) self(self, child);
  };
  walk(walk, *this);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Encoded words

std::string MIMEPart::decodeWords(std::string_view s) {
  if (s.find("=?") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool afterWord = false;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = s.find("=?", pos);
    if (at == std::string_view::npos) {
      out.append(s.substr(pos));
      break;
    }
    const std::string_view between = s.substr(pos, at - pos);
    // White space between two encoded words is dropped, so they join.
    if (!(afterWord && trimBlanks(between).empty())) out.append(between);

    const std::size_t q1 = s.find('?', at + 2);
    const std::size_t q2 = q1 == std::string_view::npos ? q1 : s.find('?', q1 + 1);
    const std::size_t q3 = q2 == std::string_view::npos ? q2 : s.find('?', q2 + 1);
    if (q3 == std::string_view::npos || q2 - q1 != 2 || q3 + 1 >= s.size() || s[q3 + 1] != '=') {
      // Not an encoded word. Only "=?" is copied and the search resumes right behind it, so a
      // proper word further on is still found.
      out.append("=?");
      pos = at + 2;
      afterWord = false;
      continue;
    }
    std::string_view charset = s.substr(at + 2, q1 - at - 2);
    if (const std::size_t lang = charset.find('*'); lang != std::string_view::npos)
      charset = charset.substr(0, lang);
    const char letter = text::asciiLowercase(s[q1 + 1]);
    const std::string_view encoded = s.substr(q2 + 1, q3 - q2 - 1);
    std::string bytes;
    if (letter == 'b') {
      bytes = text::base64DecodeLenient(encoded);
    } else {
      std::string spaced(encoded);
      // In this encoding "_" stands for a space. It is replaced before the escapes are decoded, so
      // an underscore written as "=5F" survives.
      std::replace(spaced.begin(), spaced.end(), '_', ' ');
      bytes = quotedPrintable(spaced);
    }
    out.append(text::decodeCharset(bytes, charset));
    pos = q3 + 2;
    afterWord = true;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// HTML to text

std::string MIMEPart::numericReferences(std::string_view s) {
  // Left to right into the output; each ";" may close a reference at the end of the output,
  // which is replaced at once. A replacement that is itself ";" may close an earlier one, and one
  // that is "&", "#", "x" or a digit joins the text that follows, so references formed by
  // replacements are decoded too, as a repeated search from the start would, but in one pass.
  std::string out;
  out.reserve(s.size());
  const auto closeReference = [&]() -> bool {
    // out ends with ";": walk back over hex digits, an optional x, then "&#".
    std::size_t i = out.size() - 1;
    std::size_t digitsEnd = i;
    while (i > 0 && isHexDigit(out[i - 1])) --i;
    const std::size_t digitsBegin = i;
    // A ";" with no digits before it is ordinary punctuation.
    if (digitsBegin == digitsEnd) return false;
    bool hex = false;
    if (i > 0 && (out[i - 1] == 'x' || out[i - 1] == 'X')) {
      hex = true;
      --i;
    }
    if (i < 2 || out[i - 1] != '#' || out[i - 2] != '&') return false;
    // The digits are a view into out, so they must be read before out is shortened below.
    const std::string_view digits = std::string_view(out).substr(digitsBegin, digitsEnd - digitsBegin);
    const auto value = parseNumber(digits, hex ? 16 : 10);
    std::string replacement;
    // Values that are no character, as well as "&#1F;" with hex digits but no x, become a space.
    if (!value || *value > 0x10FFFF || (*value >= 0xD800 && *value <= 0xDFFF))
      replacement = " ";
    else
      appendUtf8(replacement, static_cast<char32_t>(*value));
    // At this point i stands just after "#", so i - 2 is the "&". For "&#x41;" the digits start at
    // 3, i ends at 2, and the whole reference gives way to "A".
    out.resize(i - 2);
    out += replacement;
    return true;
  };
  for (const char c : s) {
    out.push_back(c);
    // In "&#65&#59;" the second reference turns into ";", which then closes the first, leaving
    // "A". Each replacement is shorter than its reference, so the loop ends.
    while (!out.empty() && out.back() == ';' && closeReference()) {
    }
  }
  return out;
}

std::string MIMEPart::plainText(std::string_view html) {
  static const text::Regex hidden(R"((?is)<(script|style|head)\b.*?</\1>)", text::Regex::kNone,
                                  kHtmlTimeLimit);
  static const text::Regex comments(R"((?is)<!--.*?-->)", text::Regex::kNone, kHtmlTimeLimit);
  static const text::Regex blockEnds(R"((?i)<br\s*/?>|</p>|</div>|</tr>|</li>|</h[1-6]>)", text::Regex::kNone,
                                     kHtmlTimeLimit);
  static const text::Regex tags(R"(<[^>]+>)", text::Regex::kNone, kHtmlTimeLimit);
  static const text::Regex blanks("[ \\t\\u00A0]+", text::Regex::kNone, kHtmlTimeLimit);
  static const text::Regex lineBreakBlanks(" ?\\n ?", text::Regex::kNone, kHtmlTimeLimit);
  static const text::Regex emptyLines("\\n{3,}", text::Regex::kNone, kHtmlTimeLimit);

  std::string s = text::repairUtf8(html);
  if (s.find('<') != std::string::npos) {
    // Order matters: scripts and styles go with their contents, comments go before tags because
    // they may contain ">", and block ends become line breaks before the general tag pattern would
    // make them spaces.
    s = hidden.replaceAll(s, " ");
    s = comments.replaceAll(s, " ");
    s = blockEnds.replaceAll(s, "\n");
    s = tags.replaceAll(s, " ");
  }
  // References are decoded after the tags are gone, so "&lt;b&gt;" stays in the text as "<b>".
  // "&amp;" comes last in the list; earlier, it would turn "&amp;lt;" into "<" instead of "&lt;".
  if (s.find('&') != std::string::npos) {
    s = numericReferences(s);
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"&nbsp;", " "},
                                   {"&lt;", "<"},
                                   {"&gt;", ">"},
                                   {"&quot;", "\""},
                                   {"&apos;", "'"},
                                   {"&amp;", "&"}})
      s = replaceLiteral(s, from, to);
  }
  // Runs of blanks shrink to one space first, which is why the next pattern needs to look for only
  // one on each side of a line break. At most one empty line in a row remains.
  s = blanks.replaceAll(s, " ");
  s = lineBreakBlanks.replaceAll(s, "\n");
  s = emptyLines.replaceAll(s, "\n\n");
  return std::string(text::trimWhiteSpace(s));
}

}  // namespace orvane
