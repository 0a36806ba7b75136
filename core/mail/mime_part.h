#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One Internet message (RFC 5322 with MIME) parsed into a tree of parts. The parser is lenient and
// never fails: any bytes give a part, possibly without headers and with an empty body.
namespace orvane {

class MIMEPart {
 public:
  // Parts deeper than this keep their multipart body unsplit, so nesting cannot exhaust the stack.
  static constexpr int kMaxDepth = 32;

  MIMEPart() = default;
  // Parses a whole message held in `data`.
  explicit MIMEPart(std::string data);
  // Parses the bytes [begin, end) of a shared buffer; the parts keep the buffer alive and view
  // their bodies in it, so no body bytes are copied at any nesting level.
  MIMEPart(std::shared_ptr<const std::string> buffer, std::size_t begin, std::size_t end);

  // Header names lower-cased as written before the colon (not trimmed); values unfolded and
  // trimmed, encoded words still encoded. The first occurrence of a name wins.
  std::map<std::string, std::string> headers;
  // The child parts of a multipart part, in message order.
  std::vector<MIMEPart> parts;

  // Everything after the blank line ending the header block, undecoded (for a multipart part the
  // whole multipart body, delimiters included).
  std::string_view body() const;
  void setBody(std::string bytes);

  // The header's value with encoded words decoded; "" when absent. `name` is lower case.
  std::string header(std::string_view name) const;
  // The media type in lower case without parameters; "text/plain" when absent.
  std::string contentType() const;
  // The disposition type in lower case without parameters; "" when absent.
  std::string disposition() const;
  // A parameter (name in lower case) of a header (name in lower case), decoded; RFC 2231
  // sections and extended values included.
  std::optional<std::string> parameter(std::string_view name, std::string_view header) const;
  // The body with its content transfer encoding undone.
  std::string decoded() const;
  // `decoded` as UTF-8 text, read in the part's charset.
  std::string text() const;
  // The attachment's file name: "filename" of the disposition, else "name" of the content type.
  std::optional<std::string> filename() const;
  // The leaf parts of the tree, depth first, in order; they point into this tree.
  std::vector<const MIMEPart*> leaves() const;

  // RFC 2047 encoded words decoded, anywhere in the text.
  static std::string decodeWords(std::string_view text);
  // The charset to read text in: the canonical name of a known charset, else "UTF-8".
  static std::string encoding(std::optional<std::string_view> charset);
  // Quoted-printable decoding; invalid escapes are copied as written.
  static std::string quotedPrintable(std::string_view bytes);
  // A plain-text rendering of an HTML text.
  static std::string plainText(std::string_view html);
  // Numeric character references (&#65; &#x41;) replaced, references formed by a replacement
  // included, in time linear in the text.
  static std::string numericReferences(std::string_view text);

  // A header value cut at the ";" outside double quotes (the quotes stay in the pieces).
  static std::vector<std::string> splitParameters(std::string_view value);
  // An RFC 2231 extended value (charset'language'percent-escapes) as text.
  static std::string decodeExtended(std::string_view value);
  // Percent escapes turned into bytes; anything else copied.
  static std::string percentBytes(std::string_view text);

 private:
  void parse(std::size_t begin, std::size_t end, int depth);
  std::string_view headerValue(std::string_view name) const;

  std::shared_ptr<const std::string> buffer_;
  std::size_t bodyBegin_ = 0;
  std::size_t bodyEnd_ = 0;
};

}  // namespace orvane
