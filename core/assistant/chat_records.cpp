#include "core/assistant/chat_records.h"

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
