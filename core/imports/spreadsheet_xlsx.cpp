// XLSX workbooks: the workbook, relationship, shared-string and style parts first, then every
// worksheet, each read as a stream of XML events (never held as a tree).

#include <expat.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "core/imports/spreadsheet.h"
#include "core/platform/zip_archive.h"
#include "core/text/icu_regex.h"
#include "core/text/real_text.h"
#include "core/text/utf8.h"

namespace orvane::Spreadsheet {

namespace {

// Turns the parts of a workbook into tables, with expat callbacks feeding one XlsxParser for the
// whole file. readWorkbook drives it: the workbook-wide parts leave sheet names, shared strings,
// date styles and the epoch flag in the parser, and worksheet cells are resolved against them as
// they close. Those parts must therefore be parsed before any worksheet. The cell budget is shared
// by all worksheets, and passing it stops the parse and ends in a ReadError. The two public
// functions at the end differ only in where names and bytes come from.
constexpr int kMaxColumn = 16384;  // column XFD

// Integers of attributes and indexes: an optional sign and decimal digits, nothing else.
std::optional<long long> parseInteger(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Empty text and a lone sign are not numbers.
  if (i == text.size()) return std::nullopt;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    // Checked before multiplying, so that value * 10 + 9 still fits. The few values closest to the
    // limit are refused as well.
    if (value > (std::numeric_limits<long long>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return negative ? -value : value;
}

// Number format ids that mean a date or time without a numFmt element to describe them, so
// customDates_ cannot know them.
bool isBuiltInDateFormat(long long id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// Escaped characters, quoted literal text and bracketed parts (colours, locales, elapsed time) say
// nothing about whether a format shows a date.
const text::Regex& formatNoise() {
  static const text::Regex regex(R"(\\.|"[^"]*"|\[[^\]]*\])");
  return regex;
}

// Tells whether a custom format code shows a date by looking for date letters in what is left once
// the noise is gone. "YYYY-MM-DD" counts through its "d"; [Red]0.00 does not, because the "d" of
// the colour is removed first.
bool formatShowsDate(std::string_view formatCode) {
  std::string lower(formatCode);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  const std::string rest = formatNoise().replaceAll(lower, "");
  return rest.find('d') != std::string::npos || rest.find("yy") != std::string::npos ||
         rest.find('h') != std::string::npos || rest.find("mmm") != std::string::npos;
}

// The path of a relationship target, relative to the folder of the workbook part.
std::string resolveTarget(std::string_view target) {
  // "worksheets/sheet1.xml" and "/xl/worksheets/sheet1.xml" both become
  // "xl/worksheets/sheet1.xml". The result must equal the archive's entry name exactly, since
  // readWorkbook looks sheets up by it.
  std::string joined = target.starts_with('/') ? std::string(target.substr(1)) : "xl/" + std::string(target);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= joined.size()) {
    // Without a further slash the part runs to the end of the text; start then becomes size + 1,
    // which ends the loop.
    const std::size_t slash = std::min(joined.find('/', start), joined.size());
    const std::string part = joined.substr(start, slash - start);
    if (part == "..") {
      // A ".." above the root of the archive is dropped.
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = slash + 1;
  }
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// One instance serves a whole workbook: what one part yields stays in the members for the parts
// parsed after it. Only the text flags are reset between parts.
class XlsxParser {
 public:
  // Selects which elements start() and end() react to; the same element name can mean different
  // things in different parts.
  enum class Mode { sharedStrings, styles, worksheet, workbook, relationships };

  explicit XlsxParser(std::size_t maxCells) : maxCells_(maxCells) {}

  // Parses one part. Malformed XML ends the part quietly: the events delivered so far count.
  void parse(Mode mode, std::string_view bytes) {
    mode_ = mode;
    // Created without namespace processing, so names arrive as written, prefix included. The
    // search for a colon in the attributes of "sheet" relies on that.
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (!parser) throw std::bad_alloc();
    // Kept in a member because the callbacks need the handle to stop the parse.
    parser_ = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &XlsxParser::onStart, &XlsxParser::onEnd);
    XML_SetCharacterDataHandler(parser, &XlsxParser::onText);
    XML_SetCdataSectionHandler(parser, &XlsxParser::onCdataStart, &XlsxParser::onCdataEnd);
    // No entity is ever declared by a workbook: a part that declares one is not read further,
    // which keeps entity expansion (and its memory blow-ups) out entirely.
    XML_SetEntityDeclHandler(parser, &XlsxParser::onEntityDecl);
    XML_SetParamEntityParsing(parser, XML_PARAM_ENTITY_PARSING_NEVER);
    // A part that broke off inside a text or CDATA section leaves these set, and the next part
    // would start by collecting stray text.
    inCdata_ = false;
    inText_ = false;
    // Parts are capped well below 2 GiB by the archive reader.
    XML_Parse(parser, bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    // Freed before the throw below, so the error path does not leak the parser.
    XML_ParserFree(parser);
    parser_ = nullptr;
    // No exception crosses the XML parser's C frames: a part too large is reported here.
    if (tooLarge_) throw ReadError::tooManyCells();
  }

  // Non-empty sheet names in workbook order, for naming by position when no relationship can be
  // used.
  std::vector<std::string> sheetNames;
  // Relationship id → name of each sheet that has both.
  std::vector<std::pair<std::string, std::string>> sheetRelations;
  // Relationship id → resolved part path.
  std::map<std::string, std::string, std::less<>> relationTargets;
  // Rows of the worksheet parsed last. parse() only appends, so the caller takes and empties them
  // between worksheets.
  std::vector<Row> rows;

 private:
  static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char** attributes) {
    auto* parser = static_cast<XlsxParser*>(self);
    // expat may still deliver some events after XML_StopParser, so the flag keeps them from
    // changing any state.
    if (!parser->tooLarge_) parser->start(name, attributes);
  }
  static void XMLCALL onEnd(void* self, const XML_Char* name) {
    auto* parser = static_cast<XlsxParser*>(self);
    if (!parser->tooLarge_) parser->end(name);
  }
  static void XMLCALL onText(void* self, const XML_Char* data, int length) {
    auto* parser = static_cast<XlsxParser*>(self);
    // Text inside CDATA sections is passed over, as the workbook readers this one follows did.
    if (parser->inText_ && !parser->inCdata_) parser->text_.append(data, static_cast<std::size_t>(length));
  }
  static void XMLCALL onCdataStart(void* self) { static_cast<XlsxParser*>(self)->inCdata_ = true; }
  static void XMLCALL onCdataEnd(void* self) { static_cast<XlsxParser*>(self)->inCdata_ = false; }
  static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    // XML_FALSE makes the stop final rather than a pause; XML_Parse then returns early and what
    // was read before is kept.
    XML_StopParser(static_cast<XlsxParser*>(self)->parser_, XML_FALSE);
  }

  // expat passes names and values alternately, ending with a null pointer. The strings live only
  // as long as the callback, so callers copy what they keep.
  static const char* attribute(const XML_Char** attributes, const char* name) {
    for (std::size_t i = 0; attributes[i]; i += 2) {
      if (std::strcmp(attributes[i], name) == 0) return attributes[i + 1];
    }
    return nullptr;
  }

  void start(const char* name, const XML_Char** attributes) {
    switch (mode_) {
      case Mode::sharedStrings:
        if (std::strcmp(name, "si") == 0) {
          // An item may hold several "t" runs, as rich text does; they are joined until the item
          // closes.
          sharedItem_.clear();
        } else if (std::strcmp(name, "t") == 0) {
          inText_ = true;
          text_.clear();
        }
        break;
      case Mode::styles:
        startStyle(name, attributes);
        break;
      case Mode::worksheet:
        // "v" holds a stored value and "t" the text of an inline string. Other text, such as the
        // formula in "f", is not collected because inText_ stays false.
        if ((name[0] == 't' || name[0] == 'v') && name[1] == '\0') {
          inText_ = true;
          text_.clear();
        } else if (std::strcmp(name, "row") == 0) {
          current_.clear();
        } else if (name[0] == 'c' && name[1] == '\0') {
          const char* type = attribute(attributes, "t");
          cellType_ = type ? type : "";
          const char* style = attribute(attributes, "s");
          const auto styleNumber = style ? parseInteger(style) : std::nullopt;
          // -1 stands for a missing or unreadable style number, which cellValue never takes for a
          // date.
          cellStyle_ = styleNumber ? *styleNumber : -1;
          const char* ref = attribute(attributes, "r");
          cellRef_ = ref ? ref : "";
          value_.clear();
        }
        break;
      case Mode::workbook:
        if (std::strcmp(name, "workbookPr") == 0) {
          if (const char* flag = attribute(attributes, "date1904")) {
            std::string lower(flag);
            // The cast matters: std::tolower is undefined for negative char values, which bytes
            // above 127 can be.
            for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "1" || lower == "true") date1904_ = true;
          }
        } else if (std::strcmp(name, "sheet") == 0) {
          const char* sheetName = attribute(attributes, "name");
          if (sheetName && *sheetName) {
            sheetNames.emplace_back(sheetName);
            // The relationship id is the attribute "id" of the relationships namespace, whatever
            // its prefix.
            for (std::size_t i = 0; attributes[i]; i += 2) {
              const char* colon = std::strchr(attributes[i], ':');
              if (colon && std::strcmp(colon + 1, "id") == 0)
                sheetRelations.emplace_back(attributes[i + 1], sheetName);
            }
          }
        }
        break;
      case Mode::relationships:
        if (std::strcmp(name, "Relationship") == 0) {
          const char* id = attribute(attributes, "Id");
          const char* target = attribute(attributes, "Target");
          // emplace keeps the first target when an id occurs twice.
          if (id && target) relationTargets.emplace(id, resolveTarget(target));
        }
        break;
    }
  }

  // Collects the cell styles that show dates. An "xf" is judged the moment it opens, so this
  // relies on the numFmt elements coming before cellXfs, as they do in a styles part.
  void startStyle(const char* name, const XML_Char** attributes) {
    if (std::strcmp(name, "numFmt") == 0) {
      const char* id = attribute(attributes, "numFmtId");
      const char* code = attribute(attributes, "formatCode");
      const auto number = id ? parseInteger(id) : std::nullopt;
      if (number && code && formatShowsDate(code)) customDates_.insert(*number);
    } else if (std::strcmp(name, "cellXfs") == 0) {
      // "xf" also occurs in cellStyleXfs, whose entries must not be counted: cells refer to
      // positions within cellXfs alone.
      inCellXfs_ = true;
      xfIndex_ = 0;
    } else if (inCellXfs_ && std::strcmp(name, "xf") == 0) {
      const char* id = attribute(attributes, "numFmtId");
      const long long format = id ? parseInteger(id).value_or(0) : 0;
      // The position is stored, not the format id. If the third xf has numFmtId 14, dateStyles_
      // receives 2, and a cell with s="2" is read as a date.
      if (isBuiltInDateFormat(format) || customDates_.contains(format)) dateStyles_.insert(xfIndex_);
      ++xfIndex_;
    }
  }

  void end(const char* name) {
    switch (mode_) {
      case Mode::sharedStrings:
        if (name[0] == 't' && name[1] == '\0') {
          // Text is added when its element closes, because expat may deliver it in several pieces.
          sharedItem_ += text_;
          inText_ = false;
        } else if (std::strcmp(name, "si") == 0) {
          // Every shared string may fill cells: the same budget bounds them.
          if (shared_.size() >= maxCells_) return stopTooLarge();
          shared_.push_back(sharedItem_);
        }
        break;
      case Mode::styles:
        if (std::strcmp(name, "cellXfs") == 0) inCellXfs_ = false;
        break;
      case Mode::worksheet:
        if ((name[0] == 't' || name[0] == 'v') && name[1] == '\0') {
          value_ += text_;
          inText_ = false;
        } else if (name[0] == 'c' && name[1] == '\0') {
          placeCell();
        } else if (std::strcmp(name, "row") == 0) {
          // A row without cells still yields an empty Row.
          rows.push_back(std::move(current_));
          current_ = Row();
        }
        break;
      default:
        break;
    }
  }

  // Ends the parse from inside a callback. The flag is never cleared, so parse() throws and the
  // instance cannot be used for another part.
  void stopTooLarge() {
    tooLarge_ = true;
    XML_StopParser(parser_, XML_FALSE);
  }

  // Column number from the letters of a reference, with A as 1: "AB12" gives 1 * 26 + 2 = 28.
  // Gives 0 when the reference is missing or does not start with a letter.
  int columnNumber() const {
    int column = 0;
    for (const char c : cellRef_) {
      const char upper = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
      if (upper < 'A' || upper > 'Z') break;
      column = column * 26 + (upper - 'A' + 1);
      // Stopping here keeps a long run of letters from overflowing and bounds the padding one cell
      // can cause.
      if (column > kMaxColumn) return kMaxColumn;
    }
    return column;
  }

  // Types the finished cell from its collected text, its type attribute and its style. A cell
  // without text is empty whatever its type says.
  Cell cellValue() const {
    if (value_.empty()) return Cell::empty();
    if (cellType_ == "s") {
      const auto index = parseInteger(value_);
      // An index outside the shared strings, or any index when the workbook has none, gives an
      // empty text.
      if (!index || *index < 0 || static_cast<unsigned long long>(*index) >= shared_.size())
        return Cell::text("");
      return Cell::text(shared_[static_cast<std::size_t>(*index)]);
    }
    if (cellType_ == "str" || cellType_ == "inlineStr") return Cell::text(value_);
    if (cellType_ == "b") return Cell::number(value_ == "1" ? 1 : 0);
    // Numbers are read strictly: "nan", "inf" or hexadecimal text stays text.
    const auto number = text::parseReal(value_);
    // Cells with no type or an unlisted one get here too, so an error value such as #N/A is kept
    // as its text.
    if (!number) return Cell::text(value_);
    if (cellStyle_ >= 0 && dateStyles_.contains(cellStyle_)) {
      // The serial number of 1970-01-01 in the 1904 and the 1900 date system. In the latter,
      // 45356.3125 - 25569 = 19787.3125 days, which is 2024-03-05T07:30:00.
      const double epochDays = date1904_ ? 24107 : 25569;
      // A serial too large to be a date keeps its value as a number.
      if (const auto instant = instantFromSeconds((*number - epochDays) * 86400.0))
        return Cell::date(*instant);
    }
    return Cell::number(*number);
  }

  // Appends the finished cell, first padding the row with empty cells up to its column. After A1,
  // a cell D1 resizes the row from 1 to 3 and lands at index 3, adding 3 to the count. A cell with
  // no column, or one already passed, simply follows the last.
  void placeCell() {
    const int column = columnNumber();
    const std::size_t before = current_.size();
    if (column > 1 && current_.size() < static_cast<std::size_t>(column - 1))
      current_.resize(static_cast<std::size_t>(column - 1));
    cells_ += current_.size() + 1 - before;
    // Counted before the value is built, so the cell that breaks the budget is not stored.
    if (cells_ > maxCells_) return stopTooLarge();
    current_.push_back(cellValue());
  }

  // Set only while parse() runs.
  XML_Parser parser_ = nullptr;
  Mode mode_ = Mode::sharedStrings;
  std::vector<std::string> shared_;
  // Positions within cellXfs, unlike customDates_, which holds number format ids.
  std::set<long long> dateStyles_;
  bool date1904_ = false;
  // Text of the "t" or "v" element being read; value_ and sharedItem_ gather it over a whole cell
  // or shared item.
  std::string text_;
  bool inText_ = false;
  bool inCdata_ = false;
  std::string cellType_;
  long long cellStyle_ = 0;
  std::string cellRef_;
  Row current_;
  bool inCellXfs_ = false;
  long long xfIndex_ = 0;
  std::set<long long> customDates_;
  std::string value_;
  std::string sharedItem_;
  std::size_t maxCells_;
  // Runs on across worksheets, since the limit applies to the file and not to each sheet.
  std::size_t cells_ = 0;
  bool tooLarge_ = false;
};

// Reads a workbook from its member names and a function giving the bytes of one member, which is
// asked only for names in the list.
std::vector<Table> readWorkbook(const std::vector<std::string>& names,
                                const std::function<std::string(const std::string&)>& read,
                                std::size_t maxCells) {
  const auto has = [&](const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  XlsxParser parser(maxCells);
  const std::pair<const char*, XlsxParser::Mode> parts[] = {
      {"xl/workbook.xml", XlsxParser::Mode::workbook},
      {"xl/_rels/workbook.xml.rels", XlsxParser::Mode::relationships},
      {"xl/sharedStrings.xml", XlsxParser::Mode::sharedStrings},
      {"xl/styles.xml", XlsxParser::Mode::styles},
  };
  for (const auto& [name, mode] : parts) {
    // Any of these parts may be absent; the cells then read without its shared strings or date
    // styles.
    if (has(name)) parser.parse(mode, read(name));
  }

  std::vector<std::string> sheets;
  for (const auto& name : names) {
    if (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml")) sheets.push_back(name);
  }
  // The names differ only between a common prefix and suffix, so putting shorter ones first sorts
  // by number: sheet2.xml comes before sheet10.xml, which plain text order would reverse.
  std::stable_sort(sheets.begin(), sheets.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  if (sheets.empty()) throw ReadError::unreadable("no worksheets found");

  // Names follow the workbook's relationships, so tabs the user reordered keep their names;
  // only a workbook without usable relationships pairs names and parts by position.
  std::map<std::string, std::string, std::less<>> nameOfPart;
  for (const auto& [id, name] : parser.sheetRelations) {
    // A relationship without a target is skipped, and when two sheets point at one part the first
    // name stays.
    if (const auto target = parser.relationTargets.find(id); target != parser.relationTargets.end())
      nameOfPart.emplace(target->second, name);
  }

  std::vector<Table> tables;
  tables.reserve(sheets.size());
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    parser.rows.clear();
    parser.parse(XlsxParser::Mode::worksheet, read(sheets[i]));
    std::string name;
    if (!nameOfPart.empty()) {
      const auto found = nameOfPart.find(sheets[i]);
      // A part the relationships do not mention is named after its place in the sorted list, not
      // the number in its file name.
      name = found != nameOfPart.end() ? found->second : "Sheet " + std::to_string(i + 1);
    } else {
      name = i < parser.sheetNames.size() ? parser.sheetNames[i] : "Sheet " + std::to_string(i + 1);
    }
    tables.push_back(Table{std::move(name), std::move(parser.rows)});
    // Leaves a defined empty list behind after the move.
    parser.rows = {};
  }
  return tables;
}

}  // namespace

std::vector<Table> xlsxTables(const std::filesystem::path& file) {
  try {
    const auto archive = platform::ZipArchive::open(file);
    return readWorkbook(
        archive.entryNames(), [&](const std::string& name) { return archive.read(name); }, kMaxCellsPerFile);
  } catch (const platform::ZipError& error) {
    // Archive failures reach callers as ReadError, like every other unreadable workbook.
    throw ReadError::unreadable(error.what());
  }
}

std::vector<Table> xlsxTablesFromMembers(const std::vector<std::pair<std::string, std::string>>& members,
                                         std::size_t maxCells) {
  std::vector<std::string> names;
  for (const auto& member : members) names.push_back(member.first);
  return readWorkbook(
      names,
      [&](const std::string& name) {
        // Linear search; when two members share a name, the first one's bytes are used.
        for (const auto& member : members) {
          if (member.first == name) return member.second;
        }
        // Not reached from readWorkbook, whose requests all come from the same member list.
        return std::string();
      },
      maxCells);
}

}  // namespace orvane::Spreadsheet
