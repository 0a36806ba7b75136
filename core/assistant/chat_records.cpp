/*
 * Converts charts and tool steps to and from JSON, and lets chart points leave memory once their
 * text is kept. PackedText deflates long texts, SharedText names a range within one, and
 * SharedChart::State parses a chart from such a range on demand under its own lock. A chart starts
 * with either its points (born_) or its text (text_); keepText moves it from the first state to
 * the second. Texts are read through callbacks in parts, so a full inflated copy exists only where
 * text() gathers one.
 */
#include "core/assistant/chat_records.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <zlib.h>

#include "core/error.h"

#include "core/store/json_convention.h"

namespace orvane {

using JSONConvention::Reader;
using JSONConvention::Writer;

UUID readUUID(const Reader& reader, std::string_view field) {
  const auto id = UUID::parse(reader.text(field));
  // fail throws, so the dereference below is reached only with a value.
  if (!id) reader.fail(field, "is not a UUID");
  return *id;
}

nlohmann::json ChatChart::Point::toJSON() const {
  Writer w;
  w.set("date", date).set("value", value);
  w.setOptional("source", source).setOptional("docId", docID).setOptional("page", page);
  return w.done();
}

ChatChart::Point ChatChart::Point::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  return {r.text("date"), r.number("value"), r.optionalText("source"), r.optionalText("docId"),
          r.optionalInteger("page")};
}

nlohmann::json ChatChart::Series::toJSON() const {
  Writer w;
  w.set("label", label).set("unit", unit).set("origin", origin).setList("points", points);
  return w.done();
}

ChatChart::Series ChatChart::Series::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  auto points = r.optionalList<Point>("points");
  if (!points) r.fail("points", "is missing");
  return {r.text("label"), r.text("unit"), r.text("origin"), std::move(*points)};
}

nlohmann::json ChatChart::toJSON() const {
  Writer w;
  w.set("title", title).set("kind", kind).setList("series", series);
  return w.done();
}

ChatChart ChatChart::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  auto list = r.optionalList<Series>("series");
  if (!list) r.fail("series", "is missing");
  return {r.text("title"), r.text("kind"), std::move(*list)};
}

namespace {
// Shorter texts are kept as they are: deflating them saves little and costs a stream each time.
constexpr std::size_t kPackFrom = 4096;
// The most one inflated part holds: a deflated text of 200,000 bytes arrives as three parts of
// 65,536 and one of 3,392.
constexpr std::size_t kInflateChunk = 64 * 1024;
}  // namespace

PackedText::PackedText(std::string_view text) : size_(text.size()) {
  if (text.size() < kPackFrom) {
    data_ = text;
    return;
  }
  // The worst-case size, so compress2 cannot run out of room. It takes length as the capacity and
  // leaves the deflated size in it.
  uLongf length = compressBound(static_cast<uLong>(text.size()));
  std::string out(length, '\0');
  // The fastest level: these texts are deflated as they are made, on the way to the screen.
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &length, reinterpret_cast<const Bytef*>(text.data()),
                static_cast<uLong>(text.size()), Z_BEST_SPEED) != Z_OK) {
    // A failed deflation costs memory but no text: deflated_ stays false and read hands data_ on
    // as it is.
    data_ = text;
    return;
  }
  // Copies just the bytes used, so the larger worst-case buffer goes when the constructor returns.
  data_.assign(out, 0, length);
  deflated_ = true;
}

// Damage is found along the way, so `use` may already have taken some parts when the error is
// thrown. A part can also be empty.
void PackedText::read(const std::function<void(std::string_view)>& use) const {
  if (!deflated_) {
    use(data_);
    return;
  }
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw Error("Could not read back a kept text.");
  // The cast is for zlib's non-const field; inflate does not write to its input.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data_.data()));
  stream.avail_in = static_cast<uInt>(data_.size());
  std::string chunk(std::min(kInflateChunk, size_), '\0');
  std::size_t given = 0;
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t made = chunk.size() - stream.avail_out;
    // Checked before the part is handed on, so `use` gets no more than size_ bytes. Input that
    // ends early gives Z_BUF_ERROR on a later call and leaves the loop here.
    if ((status != Z_OK && status != Z_STREAM_END) || given + made > size_) break;
    given += made;
    try {
      use(std::string_view(chunk).substr(0, made));
    } catch (...) {
      // z_stream has no destructor, so its memory must be released before an exception from `use`
      // passes on.
      inflateEnd(&stream);
      throw;
    }
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END || given != size_) throw Error("A kept text is damaged.");
}

std::string PackedText::text() const {
  std::string out;
  out.reserve(size_);
  read([&](std::string_view part) { out += part; });
  return out;
}

SharedText SharedText::of(std::string_view text) {
  return {std::make_shared<const PackedText>(text), 0, text.size()};
}

void SharedText::read(const std::function<void(std::string_view)>& use) const {
  if (!whole) return;
  if (offset == 0 && size == whole->size()) {
    whole->read(use);
    return;
  }
  // Where the current part starts in the whole text. For offset 65,000 and size 1,000, the first
  // part of 65,536 bytes gives its last 536 and the second its first 464. Parts past the range are
  // still inflated, so the whole text's final check runs too.
  std::size_t at = 0;
  whole->read([&](std::string_view part) {
    const std::size_t begin = std::max(at, offset);
    const std::size_t end = std::min(at + part.size(), offset + size);
    if (begin < end) use(part.substr(begin - at, end - begin));
    at += part.size();
  });
}

std::string SharedText::text() const {
  std::string out;
  out.reserve(size);
  read([&](std::string_view part) { out += part; });
  return out;
}

class SharedChart::State {
 public:
  explicit State(ChatChart chart) : born_(std::make_shared<const ChatChart>(std::move(chart))) {}
  explicit State(SharedText text) : text_(std::move(text)) {}

  std::shared_ptr<const ChatChart> hold() {
    const std::lock_guard guard(lock_);
    return held();
  }
  // The reference stays valid after the lock is released because pinned_, once set, is not
  // replaced or cleared while the state lives.
  const ChatChart& pin() {
    const std::lock_guard guard(lock_);
    if (!pinned_) pinned_ = held();
    return *pinned_;
  }
  bool inMemory() {
    const std::lock_guard guard(lock_);
    return born_ || pinned_ || !loose_.expired();
  }
  bool readable() {
    const std::lock_guard guard(lock_);
    // Called for its effect on failed_, which tells how the latest parse went. A chart made from
    // points has had no parse and counts as readable.
    const auto points = held();
    return !failed_;
  }
  void keepText(SharedText text) {
    const std::lock_guard guard(lock_);
    // The first text wins, and an empty SharedText is ignored: taking one would drop the points
    // with nothing to read them from.
    if (text_.whole || !text.whole) return;
    text_ = std::move(text);
    // Leaves a weak pointer to the points. They go at the end of this statement unless someone
    // holds them, and if someone does, later callers share that same set.
    if (born_) loose_ = std::exchange(born_, nullptr);
  }

 private:
  // Expects lock_ to be held. Parsing under it means that threads asking together get one set of
  // points instead of each reading the text.
  std::shared_ptr<const ChatChart> held() {
    if (born_) return born_;
    if (pinned_) return pinned_;
    if (auto points = loose_.lock()) return points;
    std::shared_ptr<const ChatChart> points;
    try {
      points = std::make_shared<const ChatChart>(
          ChatChart::fromJSON(nlohmann::json::parse(text_.text()), "chart"));
      failed_ = false;
    } catch (const std::exception&) {
      // Callers get a valid pointer even when the text is damaged or not a chart; failed_ tells
      // this from a chart that really is empty.
      points = std::make_shared<const ChatChart>();
      failed_ = true;
    }
    loose_ = points;
    return points;
  }

  std::mutex lock_;
  std::shared_ptr<const ChatChart> born_;    // made here and not written yet: the only copy
  std::shared_ptr<const ChatChart> pinned_;  // handed out by reference
  std::weak_ptr<const ChatChart> loose_;     // read from the text, held by others
  SharedText text_;
  bool failed_ = false;
};

SharedChart::SharedChart(ChatChart chart) : state_(std::make_shared<State>(std::move(chart))) {}

SharedChart::SharedChart(std::optional<ChatChart> chart) {
  // Without a chart state_ stays null, which is what has_value reports.
  if (chart) state_ = std::make_shared<State>(std::move(*chart));
}

SharedChart SharedChart::fromText(SharedText text) {
  SharedChart chart;
  chart.state_ = std::make_shared<State>(std::move(text));
  return chart;
}

std::shared_ptr<const ChatChart> SharedChart::hold() const {
  return state_->hold();
}

const ChatChart& SharedChart::operator*() const {
  return state_->pin();
}

bool SharedChart::operator==(const SharedChart& other) const {
  // Copies share one state and compare equal without reading any points. Two separate states are
  // both read and compared by value, so an unreadable text equals an empty chart.
  return state_ == other.state_ || (state_ && other.state_ && *hold() == *other.hold());
}

bool SharedChart::isDecoded() const {
  return state_ && state_->inMemory();
}

bool SharedChart::decode() const {
  // A missing chart counts as readable, since there is no text that could fail.
  return !state_ || state_->readable();
}

void SharedChart::keepText(SharedText text) const {
  if (state_) state_->keepText(std::move(text));
}

ChatStep ChatStep::make(std::string tool, std::string summary, std::string detail, std::string resultPreview,
                        std::optional<ChatChart> chart) {
  return {UUID::random(),    std::move(tool),          std::move(summary),
          std::move(detail), std::move(resultPreview), std::move(chart)};
}

nlohmann::json ChatStep::toJSON() const {
  Writer w;
  w.set("id", id.text()).set("tool", tool).set("summary", summary).set("detail", detail);
  w.set("resultPreview", resultPreview);
  // Uses hold, not the dereference, which would pin the points for as long as the chart lives;
  // these can go after this statement.
  if (chart) w.set("chart", chart.hold()->toJSON());
  return w.done();
}

ChatStep ChatStep::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  // A chart read this way keeps its points in memory until keepText gives it a text.
  return {readUUID(r, "id"), r.text("tool"),          r.text("summary"),
          r.text("detail"),  r.text("resultPreview"), r.optionalObject<ChatChart>("chart")};
}

}  // namespace orvane
