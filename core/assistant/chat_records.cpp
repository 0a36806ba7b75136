#include "core/assistant/chat_records.h"

#include <atomic>
#include <mutex>
#include <utility>

#include "core/store/json_convention.h"

namespace orvane {

using JSONConvention::Reader;
using JSONConvention::Writer;

UUID readUUID(const Reader& reader, std::string_view field) {
  const auto id = UUID::parse(reader.text(field));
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

class SharedChart::State {
 public:
  explicit State(ChatChart chart) : chart_(std::move(chart)), ready_(true) {}
  explicit State(SharedText text) : text_(std::move(text)) {}

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  bool read() {
    if (!ready()) {
      std::call_once(once_, [this] {
        try {
          chart_ = ChatChart::fromJSON(nlohmann::json::parse(text_.view()), "chart");
        } catch (const std::exception&) {
          chart_ = {};
          failed_ = true;
        }
        text_ = {};  // the points are here now; the text may go with whoever else holds it
        ready_.store(true, std::memory_order_release);
      });
    }
    return !failed_;
  }
  const ChatChart& chart() {
    read();
    return chart_;
  }

 private:
  ChatChart chart_;
  SharedText text_;
  std::once_flag once_;
  std::atomic<bool> ready_{false};
  bool failed_ = false;
};

SharedChart::SharedChart(ChatChart chart) : state_(std::make_shared<State>(std::move(chart))) {}

SharedChart::SharedChart(std::optional<ChatChart> chart) {
  if (chart) state_ = std::make_shared<State>(std::move(*chart));
}

SharedChart SharedChart::fromText(SharedText text) {
  SharedChart chart;
  chart.state_ = std::make_shared<State>(std::move(text));
  return chart;
}

const ChatChart& SharedChart::operator*() const {
  return state_->chart();
}

bool SharedChart::operator==(const SharedChart& other) const {
  return state_ == other.state_ || (state_ && other.state_ && **this == *other);
}

bool SharedChart::isDecoded() const {
  return state_ && state_->ready();
}

bool SharedChart::decode() const {
  return !state_ || state_->read();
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
  if (chart) w.set("chart", chart->toJSON());
  return w.done();
}

ChatStep ChatStep::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  return {readUUID(r, "id"), r.text("tool"),          r.text("summary"),
          r.text("detail"),  r.text("resultPreview"), r.optionalObject<ChatChart>("chart")};
}

}  // namespace orvane
