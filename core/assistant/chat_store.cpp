#include "core/assistant/chat_store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <system_error>
#include <utility>

#include <unistd.h>

#include "core/text/atomic_file.h"
#include "core/text/file_read.h"
#include "core/text/icu_regex.h"

namespace orvane {

namespace fs = std::filesystem;
using JSONConvention::Reader;
using JSONConvention::Writer;

namespace {

template <class T>
std::vector<T> requiredList(const Reader& reader, std::string_view field) {
  auto list = reader.optionalList<T>(field);
  if (!list) reader.fail(field, "is missing");
  return std::move(*list);
}

// Thrown from inside the parser to stop reading a file that cannot be a conversation.
struct Unreadable {};

// Where the parser stands in a conversation file: a key or an object closing at these depths is
// a top-level key, a whole message, a series' key or a whole chart point.
constexpr int kTopKey = 1;
constexpr int kMessage = 2;
constexpr int kSeriesKey = 8;
constexpr int kPoint = 9;

// A conversation file read as a stream: each message is decoded as soon as it is whole and its
// JSON dropped, so that no tree of the whole file is held. Without `keepMessages` the messages
// are checked and counted only, and chart points are checked and dropped one by one.
struct Streamed {
  ChatTranscript transcript;
  std::int64_t messageCount = 0;
};

// A file named like a conversation is read only when it is a regular file: a named pipe without
// a writer would hold the files' worker for good.
struct ClosedFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
std::unique_ptr<std::FILE, ClosedFile> openConversation(const fs::path& file) {
  auto regular = text::openRegularFile(file);
  if (!regular) return nullptr;
  const int fd = ::dup(regular->fd());
  if (fd < 0) return nullptr;
  std::unique_ptr<std::FILE, ClosedFile> in(::fdopen(fd, "rb"));
  if (!in) {
    ::close(fd);
    return nullptr;
  }
  std::setvbuf(in.get(), nullptr, _IOFBF, std::size_t{1} << 18);
  return in;
}

// What `read` gives, or nothing when the file turns out not to be a whole conversation.
template <class Read>
auto orNothing(Read read) -> decltype(read()) {
  try {
    return read();
  } catch (const Unreadable&) {
  } catch (const Error&) {
  } catch (const nlohmann::json::exception&) {
  }
  return std::nullopt;
}

std::optional<Streamed> decodeFile(const fs::path& file, bool keepMessages) {
  const auto in = openConversation(file);
  if (!in) return std::nullopt;
  Streamed out;
  bool inMessages = false;
  bool inPoints = false;
  using Event = nlohmann::json::parse_event_t;
  const auto callback = [&](int depth, Event event, nlohmann::json& parsed) {
    if (event == Event::key) {
      if (depth == kTopKey) inMessages = parsed == "messages";
      if (depth == kSeriesKey) inPoints = parsed == "points";
      return true;
    }
    if (event != Event::object_end) return true;
    try {
      if (depth == kPoint && inPoints && inMessages && !keepMessages) {
        (void)ChatChart::Point::fromJSON(parsed);
        return false;
      }
      if (depth == kMessage && inMessages) {
        auto message = ChatTranscript::Message::fromJSON(parsed, "messages");
        ++out.messageCount;
        if (keepMessages) out.transcript.messages.push_back(std::move(message));
        return false;
      }
    } catch (const Error&) {
      throw Unreadable{};
    }
    return true;
  };
  return orNothing([&]() -> std::optional<Streamed> {
    const nlohmann::json head = nlohmann::json::parse(in.get(), callback);
    // Every message was taken out as it closed: what is left checks the conversation's own keys.
    auto messages = std::move(out.transcript.messages);
    out.transcript = ChatTranscript::fromJSON(head);
    out.transcript.messages = std::move(messages);
    return std::move(out);
  });
}

ChatStore::Summary summaryOf(const ChatTranscript& transcript, std::int64_t messageCount) {
  return {transcript.id, transcript.title, transcript.updatedAt, messageCount};
}

// A file's size and modification time: what tells a file known to this store from one changed since.
struct Stamp {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const Stamp&) const = default;
};

std::optional<Stamp> stampOf(const fs::path& file) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto modified = fs::last_write_time(file, ec);
  if (ec) return std::nullopt;
  return Stamp{size, modified};
}

// Where a part of a file's text stands: [begin, end).
struct Extent {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - begin; }
};

// A message of a conversation file: its whole text and where its steps' charts stand.
struct MessageText {
  Extent whole;
  std::vector<std::pair<std::size_t, Extent>> charts;  // step index, the chart's object
};

// Cuts a conversation file's text where its messages and their charts stand, without parsing
// what lies between: the JSON parser then reads the head with the messages left out, each message
// with its charts left out, and each chart only when it is shown. What the cut passes over
// unchecked, the parser checks (or the chart's first reading, for a file not known as readable).
class Cutter {
 public:
  explicit Cutter(std::string_view text) : s_(text) {}

  bool cut() {
    const bool whole = object([this](std::string_view key) {
      if (key != "messages" || at() != '[') return value();
      if (messages_) return false;  // which of two lists a reader keeps is not ours to guess
      const std::size_t begin = i_;
      if (!array([this](std::size_t) { return message(); })) return false;
      messages_ = Extent{begin, i_};
      return true;
    });
    space();
    return whole && i_ == s_.size() && messages_;
  }
  // The text is one message alone.
  bool cutMessage() {
    space();
    const bool read = message();
    space();
    return read && i_ == s_.size();
  }
  const Extent& messages() const { return *messages_; }
  std::vector<MessageText>& list() { return list_; }

 private:
  char at() const { return i_ < s_.size() ? s_[i_] : '\0'; }
  void space() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\n' || s_[i_] == '\r' || s_[i_] == '\t')) ++i_;
  }
  // What the scan stops at: a quote or backslash within a string; a quote or bracket between.
  enum Mark : unsigned char { plain = 0, inString = 1, between = 2 };
  static constexpr std::array<unsigned char, 256> kMarks = [] {
    std::array<unsigned char, 256> marks{};
    marks['"'] = inString | between;
    marks['\\'] = inString;
    for (const unsigned char c : {'{', '}', '[', ']'}) marks[c] = between;
    return marks;
  }();
  // The first position from `i` on whose byte has `mark`, or the end; a table and no call per
  // byte, since charts make most of a file's text.
  std::size_t skipTo(std::size_t i, unsigned char mark) const {
    const std::size_t n = s_.size();
    while (i < n && !(kMarks[static_cast<unsigned char>(s_[i])] & mark)) ++i;
    return i;
  }
  bool string() {
    if (at() != '"') return false;
    for (++i_;;) {
      const std::size_t q = skipTo(i_, inString);
      if (q >= s_.size()) return false;
      i_ = q + (s_[q] == '\\' ? 2 : 1);
      if (s_[q] == '"') return i_ <= s_.size();
    }
  }
  bool value() {
    space();
    const char c = at();
    if (c == '"') return string();
    if (c == '{' || c == '[') {
      int depth = 0;
      for (i_ = skipTo(i_, between); i_ < s_.size(); i_ = skipTo(i_, between)) {
        const char d = s_[i_];
        if (d == '"') {
          if (!string()) return false;
          continue;
        }
        ++i_;
        if (d == '{' || d == '[') ++depth;
        if ((d == '}' || d == ']') && --depth == 0) return true;
      }
      return false;
    }
    const std::size_t begin = i_;
    while (i_ < s_.size() && !std::strchr(",}] \t\r\n", s_[i_])) ++i_;
    return i_ > begin;
  }
  // The items of an object or a list, each read by `item` from its first byte on.
  template <class Item>
  bool items(char open, char close, Item item) {
    space();
    if (at() != open) return false;
    ++i_;
    space();
    if (at() == close) return ++i_, true;
    for (std::size_t n = 0;; ++n) {
      space();
      if (!item(n)) return false;
      space();
      if (at() == ',') {
        ++i_;
        continue;
      }
      if (at() == close) return ++i_, true;
      return false;
    }
  }
  template <class Member>
  bool object(Member member) {
    return items('{', '}', [&](std::size_t) {
      const std::size_t key = i_;
      if (!string()) return false;
      const std::string_view name = s_.substr(key + 1, i_ - key - 2);
      space();
      if (at() != ':') return false;
      ++i_;
      space();
      return member(name);
    });
  }
  template <class Element>
  bool array(Element element) {
    return items('[', ']', element);
  }
  bool message() {
    MessageText text;
    text.whole.begin = i_;
    bool steps = false;
    const bool read = object([&](std::string_view key) {
      if (key != "steps" || at() != '[') return value();
      if (steps) return false;
      steps = true;
      return array([&](std::size_t step) {
        if (at() != '{') return value();
        return object([&](std::string_view stepKey) {
          if (stepKey != "chart" || at() != '{') return value();
          const std::size_t begin = i_;
          if (!value()) return false;
          text.charts.emplace_back(step, Extent{begin, i_});
          return true;
        });
      });
    });
    text.whole.end = i_;
    list_.push_back(std::move(text));
    return read;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::optional<Extent> messages_;
  std::vector<MessageText> list_;
};

// One message of a cut file, its charts kept as their text within `kept` (the message's own text,
// which is packed here); with `check`, each chart is read now and one that is not a chart makes
// the message unreadable.
ChatTranscript::Message decodeMessage(std::string_view all, const MessageText& text, bool check,
                                      SharedText& kept) {
  std::string json;
  std::size_t at = text.whole.begin;
  for (const auto& [step, chart] : text.charts) {
    json.append(all.substr(at, chart.begin - at));
    json += "null";
    at = chart.end;
  }
  json.append(all.substr(at, text.whole.end - at));
  auto message = ChatTranscript::Message::fromJSON(nlohmann::json::parse(json), "messages");
  kept = SharedText::of(all.substr(text.whole.begin, text.whole.size()));
  for (const auto& [step, chart] : text.charts) {
    if (step >= message.steps.size()) throw Unreadable{};
    if (check) {
      // Read from the file text at hand rather than inflated again from the kept one; the points
      // are read again when shown, so that only shown charts hold theirs.
      try {
        ChatChart::fromJSON(nlohmann::json::parse(all.substr(chart.begin, chart.size())), "chart");
      } catch (const std::exception&) {
        throw Unreadable{};
      }
    }
    message.steps[step].chart =
        SharedChart::fromText({kept.whole, chart.begin - text.whole.begin, chart.size()});
  }
  return message;
}

// Gives each chart of a message just written its part of the message's kept text, so that its
// points can go while it is not shown.
void keepChartTexts(const ChatTranscript::Message& message, std::string_view encoded,
                    const SharedText& kept) {
  if (std::none_of(message.steps.begin(), message.steps.end(),
                   [](const ChatStep& s) { return s.chart.has_value(); }))
    return;
  Cutter cutter(encoded);
  if (!cutter.cutMessage() || cutter.list().size() != 1) return;
  for (const auto& [step, chart] : cutter.list().front().charts)
    if (step < message.steps.size())
      message.steps[step].chart.keepText({kept.whole, kept.offset + chart.begin, chart.size()});
}

// A message's text as it stands in the file, without the indent of its first line.
std::string encodedMessage(const ChatTranscript::Message& message) {
  constexpr std::string_view indent = "    ";  // a message sits two levels deep
  const std::string json = JSONConvention::encodePretty(message.toJSON());
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  // Line feeds inside texts are written escaped: each one here starts a line of the layout.
  for (const char c : json) {
    out += c;
    if (c == '\n') out += indent;
  }
  return out;
}

}  // namespace

// ---- ChatTranscript ----

ChatTranscript::Message ChatTranscript::Message::make(std::string role, std::string text, bool spoken) {
  Message message;
  message.id = UUID::random();
  message.role = std::move(role);
  message.text = std::move(text);
  message.spoken = spoken;
  message.date = ISO::currentTimestamp();
  return message;
}

nlohmann::json ChatTranscript::Message::toJSON() const {
  Writer w;
  w.set("id", id.text()).set("role", role).set("text", text).setList("steps", steps);
  w.set("isError", isError).set("spoken", spoken).set("followUps", followUps).set("date", date);
  return w.done();
}

ChatTranscript::Message ChatTranscript::Message::fromJSON(const nlohmann::json& value,
                                                          const std::string& where) {
  const Reader r(value, where);
  Message message;
  message.id = readUUID(r, "id");
  message.role = r.text("role");
  message.text = r.text("text");
  message.steps = requiredList<ChatStep>(r, "steps");
  message.isError = r.boolean("isError");
  message.spoken = r.boolean("spoken");
  auto followUps = r.optionalTexts("followUps");
  if (!followUps) r.fail("followUps", "is missing");
  message.followUps = std::move(*followUps);
  message.date = r.date("date");
  return message;
}

ChatTranscript ChatTranscript::make(std::string title) {
  ChatTranscript transcript;
  transcript.id = UUID::random();
  transcript.title = std::move(title);
  transcript.createdAt = ISO::currentTimestamp();
  transcript.updatedAt = transcript.createdAt;
  return transcript;
}

nlohmann::json ChatTranscript::toJSON() const {
  Writer w;
  w.set("id", id.text()).set("title", title).set("createdAt", createdAt).set("updatedAt", updatedAt);
  w.setList("messages", messages);
  return w.done();
}

ChatTranscript ChatTranscript::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ChatTranscript transcript;
  transcript.id = readUUID(r, "id");
  transcript.title = r.text("title");
  transcript.createdAt = r.date("createdAt");
  transcript.updatedAt = r.date("updatedAt");
  transcript.messages = requiredList<Message>(r, "messages");
  return transcript;
}

// ---- ChatStore ----

struct ChatStore::Known {
  Stamp stamp;
  std::optional<Summary> summary;  // nothing: the file cannot be read as a conversation
};

struct ChatStore::Files {
  std::mutex lock;
  std::map<fs::path, Known> known;
};

std::size_t ChatStore::Encoded::encodings() const {
  const std::lock_guard guard(lock_);
  return encodings_;
}

std::optional<SharedText> ChatStore::Encoded::find(const ChatTranscript::Message& message) const {
  const std::lock_guard guard(lock_);
  const auto it = entries_.find(message.id);
  // Copies of a message share its charts: the comparison reads no points.
  if (it == entries_.end() || !(it->second.message == message)) return std::nullopt;
  return it->second.text;
}

void ChatStore::Encoded::keep(const ChatTranscript::Message& message, SharedText text, bool encoded) {
  const std::lock_guard guard(lock_);
  entries_.insert_or_assign(message.id, Entry{message, std::move(text)});
  if (encoded) ++encodings_;
}

void ChatStore::Encoded::keepOnly(const std::vector<ChatTranscript::Message>& messages) {
  std::vector<UUID> ids;
  ids.reserve(messages.size());
  for (const auto& message : messages) ids.push_back(message.id);
  std::sort(ids.begin(), ids.end());
  const std::lock_guard guard(lock_);
  std::erase_if(entries_,
                [&](const auto& entry) { return !std::binary_search(ids.begin(), ids.end(), entry.first); });
}

ChatStore::ChatStore(const LibraryPaths& paths)
    : directory_(paths.chatsDir()), files_(std::make_shared<Files>()) {}

std::optional<ChatStore::Summary> ChatStore::known(const fs::path& file, bool& found) const {
  found = false;
  const auto stamp = stampOf(file);
  if (!stamp) return std::nullopt;
  const std::lock_guard guard(files_->lock);
  const auto it = files_->known.find(file);
  if (it == files_->known.end() || !(it->second.stamp == *stamp)) return std::nullopt;
  found = true;
  return it->second.summary;
}

void ChatStore::remember(const fs::path& file, const std::optional<Summary>& summary) const {
  const auto stamp = stampOf(file);
  const std::lock_guard guard(files_->lock);
  if (stamp)
    files_->known.insert_or_assign(file, Known{*stamp, summary});
  else
    files_->known.erase(file);
}

std::optional<ChatStore::Summary> ChatStore::readSummary(const fs::path& file) {
  auto read = decodeFile(file, false);
  if (!read) return std::nullopt;
  return summaryOf(read->transcript, read->messageCount);
}

fs::path ChatStore::fileURL(const UUID& id) const {
  return directory_ / (id.text() + ".json");
}

ChatStore::Listing ChatStore::scan() const {
  Listing listing;
  std::error_code ec;
  fs::directory_iterator it(directory_, ec);
  if (ec) return listing;
  std::map<UUID, Summary> held;
  for (const fs::directory_entry& entry : it) {
    if (entry.path().extension() != ".json") continue;
    // Not opened: a named pipe or a device would hold the reader.
    if (!entry.is_regular_file(ec)) continue;
    bool isKnown = false;
    auto read = known(entry.path(), isKnown);
    if (!isKnown) {
      read = readSummary(entry.path());
      remember(entry.path(), read);
    }
    if (!read) {
      listing.unreadable.push_back(entry.path());
      continue;
    }
    Summary summary = std::move(*read);
    const auto found = held.find(summary.id);
    if (found != held.end() && found->second.updatedAt >= summary.updatedAt) continue;
    held.insert_or_assign(summary.id, std::move(summary));
  }
  for (auto& [id, summary] : held) listing.summaries.push_back(std::move(summary));
  std::stable_sort(listing.summaries.begin(), listing.summaries.end(),
                   [](const Summary& a, const Summary& b) { return a.updatedAt > b.updatedAt; });
  std::sort(listing.unreadable.begin(), listing.unreadable.end());
  return listing;
}

std::optional<ChatTranscript> ChatStore::load(const UUID& id, Encoded* kept, std::size_t first,
                                              const std::function<void(const ChatTranscript&)>& newest,
                                              std::stop_token stop) const {
  const fs::path file = fileURL(id);
  // Listed, written or read whole before and unchanged since: its charts were read then.
  bool found = false;
  const bool trusted = known(file, found).has_value();
  auto bytes = text::readFile(file);
  if (!bytes || stop.stop_requested()) return std::nullopt;
  const auto text = std::make_shared<const std::string>(std::move(*bytes));
  Cutter cutter(*text);
  if (!cutter.cut()) return std::nullopt;
  std::vector<MessageText>& list = cutter.list();
  // Each message's own text, packed: the file's text is not held past the reading.
  std::vector<SharedText> texts(list.size());
  const Extent messages = cutter.messages();
  auto read = orNothing([&]() -> std::optional<ChatTranscript> {
    std::string head = text->substr(0, messages.begin);
    head += "[]";
    head.append(*text, messages.end);
    ChatTranscript transcript = ChatTranscript::fromJSON(nlohmann::json::parse(head));
    bool found = false;
    const bool check = !trusted || !known(file, found).has_value();
    std::vector<ChatTranscript::Message> decoded(list.size());
    const auto decodeRange = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) decoded[i] = decodeMessage(*text, list[i], check, texts[i]);
    };
    const std::size_t split = list.size() - std::min(first, list.size());
    // A file not known as readable is read whole before any of it is shown.
    if (check) decodeRange(0, split);
    decodeRange(split, list.size());
    if (stop.stop_requested()) return std::nullopt;
    if (newest && split > 0) {
      ChatTranscript shown = transcript;
      shown.messages.assign(decoded.begin() + static_cast<std::ptrdiff_t>(split), decoded.end());
      newest(shown);
    }
    if (!check) decodeRange(0, split);
    transcript.messages = std::move(decoded);
    return transcript;
  });
  if (!read) return std::nullopt;
  ChatTranscript& transcript = *read;
  if (kept) {
    for (std::size_t i = 0; i < list.size(); ++i)
      kept->keep(transcript.messages[i], std::move(texts[i]), false);
  }
  remember(file, summaryOf(transcript, static_cast<std::int64_t>(transcript.messages.size())));
  return read;
}

namespace {

// A conversation's file in order: its head up to the list of messages, each message's kept text
// with what stands between them, and the rest of the head, handed to `write` a part at a time.
void writeFile(const ChatTranscript& transcript, const std::vector<SharedText>& texts,
               const text::PieceWriter& write) {
  const ChatTranscript head{transcript.id, transcript.title, transcript.createdAt, transcript.updatedAt, {}};
  const std::string headText = JSONConvention::encodePretty(head.toJSON());
  if (transcript.messages.empty()) {
    write(headText);
    return;
  }
  // The keys before "messages" are the creation date and the id, so the first empty list is it.
  constexpr std::string_view empty = "\"messages\": []";
  const std::string_view whole(headText);
  const std::size_t at = whole.find(empty);
  write(whole.substr(0, at));
  write("\"messages\": [\n    ");
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) write(",\n    ");
    texts[i].read(write);
  }
  write("\n  ]");
  write(whole.substr(at + empty.size()));
}

}  // namespace

std::vector<SharedText> ChatStore::messageTexts(const ChatTranscript& transcript, Encoded* kept) {
  std::vector<SharedText> texts;
  texts.reserve(transcript.messages.size());
  for (const auto& message : transcript.messages) {
    std::optional<SharedText> text = kept ? kept->find(message) : std::nullopt;
    if (!text) {
      const std::string encoded = encodedMessage(message);
      text = SharedText::of(encoded);
      if (kept) {
        kept->keep(message, *text, true);
        keepChartTexts(message, encoded, *text);
      }
    }
    texts.push_back(std::move(*text));
  }
  if (kept) kept->keepOnly(transcript.messages);
  return texts;
}

std::string ChatStore::encode(const ChatTranscript& transcript, Encoded* kept) {
  const std::vector<SharedText> texts = messageTexts(transcript, kept);
  std::size_t size = 0;
  for (const SharedText& text : texts) size += text.size;
  std::string whole;
  whole.reserve(size + 1024);
  writeFile(transcript, texts, [&](std::string_view part) { whole += part; });
  return whole;
}

ChatStore::Summary ChatStore::save(const ChatTranscript& transcript, Encoded* kept) const {
  std::error_code ec;
  text::createPrivateFolders(directory_, ec);
  if (ec) throw Error("Could not create the conversations folder: " + ec.message() + ".");
  // Written from the messages' kept texts, inflated one part at a time as it is written: a long
  // conversation is never whole in memory.
  const std::vector<SharedText> texts = messageTexts(transcript, kept);
  const fs::path file = fileURL(transcript.id);
  bool found = false;
  // A file known as it is now was written or read whole by this store: it is not read again.
  const bool readable = known(file, found).has_value() || (!found && readSummary(file).has_value());
  if (fs::exists(file, ec) && !readable) {
    // What the unreadable file held is kept, never replaced unseen.
    fs::path aside = file.string() + ".bad";
    for (int n = 2; fs::exists(aside, ec); ++n) aside = file.string() + ".bad-" + std::to_string(n);
    fs::rename(file, aside, ec);
    if (ec) throw Error("Could not keep the unreadable conversation file aside: " + ec.message() + ".");
  }
  text::writeFileAtomically(file,
                            [&](const text::PieceWriter& write) { writeFile(transcript, texts, write); });
  Summary summary = summaryOf(transcript, static_cast<std::int64_t>(transcript.messages.size()));
  remember(file, summary);
  return summary;
}

void ChatStore::remove(const UUID& id) const {
  std::error_code ec;
  fs::remove(fileURL(id), ec);
  remember(fileURL(id), std::nullopt);
}

namespace {

// The app's own document links, kept as links in an export.
const text::Regex& documentLink() {
  static const text::Regex pattern(
      "\\[([^\\[\\]\\n]*)\\]\\(((?:orvane|tessary|pellory)://doc/[0-9a-f]{16}(?:\\?page=[0-9]+)?)\\)");
  return pattern;
}

// Escapes the characters that open links, images, autolinks and HTML, so text from documents
// stays text; emphasis and lists are left as written.
std::string plainText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto escape = [&](std::string_view part) {
    for (const char c : part) {
      if (c == '[' || c == ']' || c == '<' || c == '>') out += '\\';
      out += c;
    }
  };
  std::size_t at = 0;
  for (const auto& match : documentLink().searchAll(text)) {
    escape(text.substr(at, match.begin() - at));
    out += '[';
    escape(match.str(1));  // the label is document text too
    out += "](";
    out += match.str(2);
    out += ')';
    at = match.end();
  }
  escape(text.substr(at));
  return out;
}

}  // namespace

std::string ChatStore::markdown(const ChatTranscript& transcript) {
  std::string out = "# " + plainText(transcript.title) + "\n\n_Orvane conversation, " +
                    ISO::day(transcript.createdAt) + "_\n\n";
  for (const auto& message : transcript.messages) {
    if (message.text.empty()) continue;
    const std::string voice = message.spoken ? " (voice)" : "";
    if (message.role == "user")
      out += "**You" + voice + ":** " + plainText(message.text);
    else
      out += "**Assistant" + voice + ":**\n\n" + plainText(message.text);
    out += "\n\n";
  }
  // Lines joined by line feeds: the last turn's blank line is the text's single final line feed.
  out.pop_back();
  return out;
}

}  // namespace orvane
