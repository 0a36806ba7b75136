/*
 * Tests MIMEPart, which parses a message into headers, a body and nested parts, and the static
 * helpers it offers for decoding. The tests follow the data: header lines and parameters first,
 * then transfer encodings and charsets, encoded words, the splitting of multiparts, and HTML
 * reduced to text. Malformed input is a theme throughout, with the expected result being a
 * fallback or the text as written. Numeric character references are also compared with a simple
 * slow implementation on generated texts.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/mail/mime_part.h"
#include "tests/support/mail_builder.h"

namespace orvane {
namespace {

namespace ts = fixtures;

TEST(MimeHeaders, UnfoldingFirstOccurrenceAndLinesWithoutColon) {
  // A continuation line is joined to its header with one space, giving "a b c", and the first of
  // two equal names wins. X-Note has no colon, so it is dropped together with its folded line.
  // That leaves two keys: "subject", and "subject " with its trailing space.
  const MIMEPart p(
      std::string("Subject: a\n\tb\n  c\nSubject: second\nX-Note\n folded lost\nSubject : spaced\n\nbody"));
  EXPECT_EQ(p.headers.at("subject"), "a b c");
  EXPECT_EQ(p.headers.at("subject "), "spaced");  // the name is not trimmed
  EXPECT_EQ(p.headers.size(), 2u);
  EXPECT_EQ(p.body(), "body");
}

TEST(MimeHeaders, HeaderBlockEndsAtTheFirstBlankLine) {
  // "\n\n" before the first "\r\n\r\n" wins, and the body runs to the end.
  const MIMEPart a(std::string("A: 1\n\nB: 2\r\n\r\nrest"));
  EXPECT_EQ(a.headers.count("b"), 0u);
  EXPECT_EQ(a.body(), "B: 2\r\n\r\nrest");
  // Here the CRLF blank line comes first, so the later "\n\n" belongs to the body. Whichever form
  // appears earlier ends the headers.
  const MIMEPart b(std::string("A: 1\r\nB: 2\r\n\r\nbody\n\nmore"));
  EXPECT_EQ(b.headers.at("b"), "2");
  EXPECT_EQ(b.body(), "body\n\nmore");
  // No blank line: every line is a header and the body is empty.
  const MIMEPart c(std::string("A: 1\nB: 2"));
  EXPECT_EQ(c.headers.size(), 2u);
  EXPECT_TRUE(c.body().empty());
  // A part that starts with its blank line has no headers and keeps its whole body.
  const MIMEPart e(std::string("\nSubject: body text\n"));
  EXPECT_TRUE(e.headers.empty());
  EXPECT_EQ(e.body(), "Subject: body text\n");
  // Bytes that are not UTF-8 are repaired, never a failure.
  const MIMEPart d(std::string("Subject: caf\xE9\n\n"));
  EXPECT_EQ(d.headers.at("subject"), "caf\uFFFD");
}

TEST(MimeHeaders, ContentTypeDispositionAndDefaults) {
  const MIMEPart none(std::string("X: 1\n\nbody"));
  EXPECT_EQ(none.contentType(), "text/plain");
  EXPECT_EQ(none.disposition(), "");
  // The empty piece before the leading semicolon is skipped, and the value is trimmed and
  // lowercased.
  const MIMEPart p(
      std::string("Content-Type: ;Text/HTML ; charset=x\nContent-Disposition:  Attachment; x=1\n\n"));
  EXPECT_EQ(p.contentType(), "text/html");
  EXPECT_EQ(p.disposition(), "attachment");
}

TEST(MimeParameters, QuotingSectionsAndExtendedValues) {
  struct Case {
    std::string header;
    std::optional<std::string> filename;
  };
  // Numbered sections are joined by index, not by position, so the swapped case gives the same
  // name. A plain filename wins over sections, and the section "*x", which has no number, is
  // ignored. Percent escapes are bytes in the charset named before the two quotes: %B9 is "š" in
  // iso-8859-2. With no charset prefix they are read as UTF-8.
  const std::vector<Case> cases = {
      {"attachment; filename=\"a;b.pdf\"", "a;b.pdf"},
      {"attachment; filename*0*=utf-8''%C3%A9; filename*1=.pdf", "\u00E9.pdf"},
      {"attachment; filename*1=.pdf; filename*0*=utf-8''%C3%A9", "\u00E9.pdf"},
      {"attachment; filename*0*=utf-8''%C3%A9; filename*1=.pdf; filename=plain.pdf", "plain.pdf"},
      {"attachment; filename*=iso-8859-2''%B9ek.pdf", "\u0161ek.pdf"},
      {"attachment; filename*=%C3%A9.pdf", "\u00E9.pdf"},
      {"attachment; filename*=100%.pdf", "100%.pdf"},  // not a valid escape: as written
      {"attachment; filename=\"=?UTF-8?B?w6kucGRm?=\"", "\u00E9.pdf"},
      {"attachment; filename*0=a; filename*1=b; filename*x=c", "ab"},
      {"attachment", std::nullopt},
  };
  for (const auto& c : cases) {
    const MIMEPart p(std::string("Content-Disposition: ") + c.header + "\n\n");
    EXPECT_EQ(p.parameter("filename", "content-disposition"), c.filename) << c.header;
  }
  // A blank filename does not fall back to the content type's name; a missing one does.
  EXPECT_EQ(
      MIMEPart(
          std::string("Content-Type: a/b; name=n.pdf\nContent-Disposition: attachment; filename=\" \"\n\n"))
          .filename(),
      std::nullopt);
  // The name taken from the content type is trimmed: " n.pdf " becomes "n.pdf".
  EXPECT_EQ(MIMEPart(std::string("Content-Type: a/b; name=\" n.pdf \"\nContent-Disposition: attachment\n\n"))
                .filename(),
            "n.pdf");
}

TEST(MimeBodies, QuotedPrintable) {
  // An equals sign at a line end, CRLF or LF, is a soft break and vanishes with it. Hex digits
  // work in either case, so "=3D=3d" gives "==".
  EXPECT_EQ(MIMEPart::quotedPrintable("a=\r\nb=\nc=3D=3d"), "abc==");
  // Broken escapes stay as they are: ZZ is not hex, and "=4" lacks its second digit.
  EXPECT_EQ(MIMEPart::quotedPrintable("x=ZZy=4"), "x=ZZy=4");
  EXPECT_EQ(MIMEPart::quotedPrintable("end="), "end=");
  EXPECT_EQ(MIMEPart::quotedPrintable("tail  \r\n"), "tail  \r\n");
}

TEST(MimeBodies, TransferEncodingsAndCharsets) {
  // The literal "=" matters for quoted-printable, where an unescaped one would start an escape.
  const std::string text = "Dobr\u00FD de\u0148, \u017Eltá ƒ=1";
  for (const std::string encoding : {"8bit", "quoted-printable", "base64"}) {
    const MIMEPart p(ts::textPart(text, "plain", "utf-8", encoding));
    EXPECT_EQ(p.text(), text) << encoding;
  }
  // A charset of its own, a missing one (UTF-8), an unknown one (UTF-8), bytes invalid in it.
  EXPECT_EQ(MIMEPart(std::string("Content-Type: text/plain; charset=iso-8859-2\n\n\xB9") + "ek").text(),
            "\u0161ek");
  EXPECT_EQ(MIMEPart(std::string("\n\ncaf\xC3\xA9")).text(), "caf\u00E9");
  EXPECT_EQ(MIMEPart(std::string("Content-Type: text/plain; charset=no-such\n\ncaf\xC3\xA9")).text(),
            "caf\u00E9");
  EXPECT_EQ(MIMEPart(std::string("Content-Type: text/plain; charset=us-ascii\n\ncaf\xC3\xA9")).text(),
            "caf\u00E9");
  // Base64 with stray characters and without padding still decodes.
  EXPECT_EQ(MIMEPart(std::string("Content-Transfer-Encoding: BASE64\n\nYW*Jj\r\nZA")).decoded(), "abcd");
  EXPECT_EQ(MIMEPart::encoding(std::nullopt), "UTF-8");
  EXPECT_EQ(MIMEPart::encoding("no-such-charset"), "UTF-8");
  // Compared with UTF-8 alone, so the test shows that the alias is recognized without fixing the
  // name it resolves to.
  EXPECT_NE(MIMEPart::encoding("latin2"), "UTF-8");
}

TEST(MimeWords, EncodedWords) {
  // White space between two adjacent encoded words is dropped, and "_" in a Q word is a space,
  // hence "a bc". Ordinary text between two words, as in " and ", keeps its spaces. The language
  // tag after "*" is ignored, an unknown charset is read as UTF-8, and an incomplete word stays as
  // written.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"=?UTF-8?Q?a_b?= =?UTF-8?B?Yw==?=", "a bc"},
      {"=?no-such-charset?Q?caf=C3=A9?=", "caf\u00E9"},
      {"=?utf-8?q?broken", "=?utf-8?q?broken"},
      {"plain text", "plain text"},
      {"x =?UTF-8*sk?Q?=C4=8Dau?= y", "x \u010Dau y"},
      {"=?iso-8859-2?q?=B9?= and =?ISO-8859-1?B?6Q==?=", "\u0161 and \u00E9"},
      {"=?UTF-8?QQ?x?= =?a?=", "=?UTF-8?QQ?x?= =?a?="},
      {ts::encodedWord("V\u00FDsledky krvi"), "V\u00FDsledky krvi"},
      {ts::encodedWord("\u017Elt\u00E9 \u0161\u0165astie", 'Q'), "\u017Elt\u00E9 \u0161\u0165astie"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MIMEPart::decodeWords(in), out) << in;
}

TEST(MimeMultipart, DelimitersPreambleEpilogueAndEmptyParts) {
  // A delimiter must start its line and may be followed by blanks, but not by other characters. So
  // "--b  " splits, while "--bb" and "x--b" are content.
  const std::string body =
      "preamble\n--b\n\npart one\n--bb\nnot a delimiter\nx--b\n--b  \n\npart two\n--b\n--b\n\n"
      "part three\n--b--\nepilogue\n--b\n\nafter close\n";
  const MIMEPart p("Content-Type: Multipart/Mixed; boundary=b\n\n" + body);
  // The two delimiters in direct succession enclose nothing and add no part. The preamble and
  // everything after "--b--" are left out as well.
  ASSERT_EQ(p.parts.size(), 3u);
  // The line end just before a delimiter belongs to the delimiter, so the part has no trailing
  // newline.
  EXPECT_EQ(p.parts[0].body(), "part one\n--bb\nnot a delimiter\nx--b");
  EXPECT_EQ(p.parts[1].body(), "part two");
  EXPECT_EQ(p.parts[2].body(), "part three");
  EXPECT_EQ(p.body(), body);  // a multipart part keeps its whole body
}

TEST(MimeMultipart, MissingClosingDelimiterLosesTheLastPart) {
  const MIMEPart p(std::string(
      "Content-Type: multipart/mixed; boundary=\"q\"\r\n\r\n--q\r\n\r\none\r\n--q\r\n\r\ntwo\r\n"));
  // A part counts once a further delimiter ends it. "two" runs to the end of the message without
  // one and is dropped.
  ASSERT_EQ(p.parts.size(), 1u);
  EXPECT_EQ(p.parts[0].body(), "one");
  // No usable delimiter at all: a leaf.
  const MIMEPart leaf(std::string("Content-Type: multipart/mixed; boundary=z\n\nnothing here"));
  EXPECT_TRUE(leaf.parts.empty());
  // A part without children is its own single leaf, so callers of leaves() still get its content.
  EXPECT_EQ(leaf.leaves().size(), 1u);
  // With an empty boundary, the lines "--" and "----" would look like a delimiter and a closing
  // one. Such a boundary must not split anything.
  EXPECT_EQ(
      MIMEPart(std::string("Content-Type: multipart/mixed; boundary=\"\"\n\n--\n\nx\n----\n")).parts.size(),
      0u);
}

TEST(MimeMultipart, NestingStopsAtDepth32) {
  // 33 nested multipart levels: the part at depth 32 keeps its raw multipart body.
  std::string entity = ts::textPart("innermost");
  // Built from the inside out: level32 wraps the text first and level0 ends up outermost, so the
  // number in a boundary equals the depth of its part.
  for (int level = 32; level >= 0; --level)
    entity = ts::multipart("mixed", "level" + std::to_string(level), {entity});
  const MIMEPart top(entity);
  const MIMEPart* p = &top;
  for (int depth = 0; depth < 32; ++depth) {
    // Must be an assertion: with an empty list, taking the first element on the next line would be
    // undefined.
    ASSERT_EQ(p->parts.size(), 1u) << depth;
    p = &p->parts[0];
  }
  EXPECT_TRUE(p->parts.empty());
  EXPECT_EQ(p->contentType(), "multipart/mixed");
  // The part at depth 32 was not split, so its delimiter lines are still in its body.
  EXPECT_NE(p->body().find("--level32"), std::string_view::npos);
}

TEST(MimeMultipart, GeneratedMessageLeavesShareTheBuffer) {
  // Binary data, unlike text, shows that decoding the attachment changes no byte.
  const std::string pdf = ts::pseudoRandomBytes(3000, 7);
  const std::string msg = ts::message(
      {{"Subject", ts::encodedWord("Výsledky")}, {"From", "a@b.sk"}},
      ts::multipart(
          "mixed", "outer",
          {ts::multipart("alternative", "alt",
                         {ts::textPart("plain \u010D", "plain", "utf-8", "quoted-printable"),
                          ts::textPart("<p>html</p>", "html", "utf-8", "base64")}),
           ts::attachmentPart("spr\u00E1va.pdf", "application/pdf", pdf, true),
           ts::mimeEntity({{"Content-Type", "text/calendar; method=REQUEST"}}, "BEGIN:VCALENDAR")}));
  const MIMEPart p(msg);
  EXPECT_EQ(p.header("subject"), "Výsledky");
  const auto leaves = p.leaves();
  // Four leaves in document order: the plain and HTML texts of the inner multipart, the PDF and
  // the calendar. The two multipart containers are not leaves.
  ASSERT_EQ(leaves.size(), 4u);
  EXPECT_EQ(leaves[0]->text(), "plain \u010D");
  EXPECT_EQ(leaves[1]->text(), "<p>html</p>");
  EXPECT_EQ(leaves[2]->filename(), "spr\u00E1va.pdf");
  EXPECT_EQ(leaves[2]->decoded(), pdf);
  EXPECT_EQ(leaves[3]->contentType(), "text/calendar");
  // Bodies are views into the one message buffer, not copies.
  const std::string_view whole = p.body();
  // A copied body would have its own storage, so both ends of the leaf must lie within the range
  // of the outer body.
  EXPECT_GE(leaves[2]->body().data(), whole.data());
  EXPECT_LE(leaves[2]->body().data() + leaves[2]->body().size(), whole.data() + whole.size());
}

TEST(MimeHtml, PlainText) {
  // Numeric references are resolved repeatedly: "&#38;#65;" first becomes "&#65;" and then "A".
  // Named ones are resolved once, so "&amp;lt;" stops at "&lt;". Surrogates, values above 0x10FFFF
  // and hex digits without an x turn into a space. Spaces at the ends are trimmed, which is why
  // the row of three invalid references gives "| |".
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<p>a</p><p>b &amp; c</p>", "a\nb & c"},
      {"&#x41;&#X42;&#67;", "ABC"},
      {"x&#xD800;y", "x y"},
      {"&#38;#65;", "A"},
      {"&#1F;|&#x110000;|&#99999999999;", "| |"},
      {"<head><title>t</title></head><STYLE>p{}</STYLE><script type=x>var a;</script>Hi<!-- c -->there",
       "Hi there"},
      {"a<br>b<BR/>c</div>d</li>e</h2>f", "a\nb\nc\nd\ne\nf"},
      {"a \t\u00A0 b\n\n\n\n c", "a b\n\nc"},
      {"&amp;lt; &nbsp;&quot;&apos;&gt;", "&lt; \"'>"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MIMEPart::plainText(in), out) << in;
}

// The references replaced the plain way: the first one in the whole text, again and again.
std::string referencesByRepeatedSearch(std::string s) {
  // Ends because each replacement is at most two bytes long, while the shortest reference, such as
  // "&#1;", has four. The text shrinks every time.
  while (true) {
    std::size_t best = std::string::npos, bestEnd = 0;
    for (std::size_t i = 0; i + 1 < s.size() && best == std::string::npos; ++i) {
      if (s[i] != '&' || s[i + 1] != '#') continue;
      std::size_t j = i + 2;
      if (j < s.size() && (s[j] == 'x' || s[j] == 'X')) ++j;
      const std::size_t digits = j;
      while (j < s.size() && std::isxdigit(static_cast<unsigned char>(s[j]))) ++j;
      // Needs at least one digit and a closing semicolon, otherwise the text is not a reference
      // and the scan moves on. Hex digits are accepted here even without an x, and the value check
      // below turns such a reference into a space.
      if (j > digits && j < s.size() && s[j] == ';') {
        best = i;
        bestEnd = j + 1;
      }
    }
    if (best == std::string::npos) return s;
    const std::string ref = s.substr(best, bestEnd - best);
    const bool hex = ref[2] == 'x' || ref[2] == 'X';
    // Cuts off the prefix and the semicolon: "&#x41;" has 6 characters, so 2 are taken from
    // position 3, giving "41". For "&#65;" it is 2 from position 2.
    const std::string digits = ref.substr(hex ? 3 : 2, ref.size() - (hex ? 4 : 3));
    std::string replacement = " ";
    bool valid = true;
    unsigned long long v = 0;
    for (char c : digits) {
      if (!hex && !std::isdigit(static_cast<unsigned char>(c))) valid = false;
      v = v * (hex ? 16 : 10) + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c))
                                                          ? c - '0'
                                                          : (std::tolower(c) - 'a' + 10));
      // Stopping here keeps v from overflowing however many digits follow: a value of at most 32
      // bits times 16 still fits into 64.
      if (v > 0xFFFFFFFFull) {
        valid = false;
        break;
      }
    }
    if (valid && v < 0x80)
      replacement = std::string(1, static_cast<char>(v));
    else if (valid && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
      replacement = "\u00B7";  // marker, see below
    // The next search starts from the beginning, because the new character may complete a
    // reference with the text around it.
    s = s.substr(0, best) + replacement + s.substr(bestEnd);
  }
}

TEST(MimeHtml, NumericReferencesMatchTheRepeatedSearch) {
  // Small texts over an alphabet that keeps forming references, checked against the plain loop.
  // Values up to 0x7F are compared exactly; larger ones are mapped to one marker on both sides.
  std::mt19937 rng(42);
  // The digits 5, 9, 3 and 8 appear twice and are drawn more often. They spell 38, 35 and 59, the
  // codes of "&", "#" and ";", so a replaced reference can become a piece of another one.
  const std::string alphabet = "&#;xX0123456789aF5938";
  // The generator has a fixed seed, so every run checks the same texts, each 1 to 24 characters
  // long.
  for (int round = 0; round < 4000; ++round) {
    std::string s;
    const int length = 1 + static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) s += alphabet[rng() % alphabet.size()];
    std::string ours = MIMEPart::numericReferences(s);
    // Map every non-ASCII character to the marker, as the reference loop does.
    std::string mapped;
    for (std::size_t i = 0; i < ours.size(); ++i) {
      const auto c = static_cast<unsigned char>(ours[i]);
      if (c < 0x80) {
        mapped += ours[i];
        continue;
      }
      // One marker per character, not per byte: the loop below skips the UTF-8 continuation bytes,
      // which have the form 10xxxxxx. The input is pure ASCII, so a larger character can come only
      // from a reference.
      mapped += "\u00B7";
      while (i + 1 < ours.size() && (static_cast<unsigned char>(ours[i + 1]) & 0xC0) == 0x80) ++i;
    }
    ASSERT_EQ(mapped, referencesByRepeatedSearch(s)) << s;
  }
}

TEST(MimeHtml, ManyReferencesTakeLinearTime) {
  // 10^5 references: a repeated search from the start would take minutes.
  std::string s;
  for (int i = 0; i < 100000; ++i) s += "&#65;";
  EXPECT_EQ(MIMEPart::numericReferences(s), std::string(100000, 'A'));
}

}  // namespace
}  // namespace orvane
