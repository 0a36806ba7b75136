#include "core/store/record_files.h"

namespace orvane {

using JSONConvention::Reader;
using JSONConvention::Writer;

std::string lastPathComponent(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// ---- record.json ----

UserEdits UserEdits::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  UserEdits edits;
  edits.title = r.optionalText("title");
  edits.date = r.optionalText("date");
  edits.documentType = r.optionalText("documentType");
  edits.tags = r.optionalTexts("tags").value_or(std::vector<std::string>{});
  edits.notes = r.optionalText("notes");
  edits.ignored = r.optionalBoolean("ignored");
  edits.duplicateOf = r.optionalText("duplicateOf");
  return edits;
}

nlohmann::json UserEdits::toJSON() const {
  return Writer()
      .setOptional("title", title)
      .setOptional("date", date)
      .setOptional("documentType", documentType)
      .set("tags", tags)
      .setOptional("notes", notes)
      .setOptional("ignored", ignored)
      .setOptional("duplicateOf", duplicateOf)
      .done();
}

ProcessingInfo ProcessingInfo::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ProcessingInfo info;
  info.ocrModel = r.optionalText("ocrModel");
  info.extractionModel = r.optionalText("extractionModel");
  info.processedAt = r.optionalDate("processedAt");
  info.pipelineVersion = r.integer("pipelineVersion");
  info.inputTokens = r.integer("inputTokens");
  info.outputTokens = r.integer("outputTokens");
  return info;
}

nlohmann::json ProcessingInfo::toJSON() const {
  return Writer()
      .setOptional("ocrModel", ocrModel)
      .setOptional("extractionModel", extractionModel)
      .setOptional("processedAt", processedAt)
      .set("pipelineVersion", pipelineVersion)
      .set("inputTokens", inputTokens)
      .set("outputTokens", outputTokens)
      .done();
}

RecordFile RecordFile::newFile(std::string id, std::string sha256, std::string path, std::string fileType,
                               std::int64_t byteSize, std::optional<Timestamp> fileModifiedAt) {
  RecordFile record;
  record.id = std::move(id);
  record.sha256 = std::move(sha256);
  record.filename = lastPathComponent(path);
  record.path = std::move(path);
  record.status = fileType == "unsupported" ? "unsupported" : "new";
  record.fileType = std::move(fileType);
  record.byteSize = byteSize;
  record.fileModifiedAt = fileModifiedAt;
  record.addedAt = ISO::currentTimestamp();
  return record;
}

RecordFile RecordFile::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where.empty() ? "record" : where);
  RecordFile record;
  record.id = r.text("id");
  record.sha256 = r.text("sha256");
  record.path = r.text("path");
  record.filename = r.text("filename");
  record.fileType = r.text("fileType");
  record.byteSize = r.integer("byteSize");
  record.fileModifiedAt = r.optionalDate("fileModifiedAt");
  record.addedAt = r.date("addedAt");
  record.pageCount = r.optionalInteger("pageCount");
  record.status = r.text("status");
  record.statusDetail = r.optionalText("statusDetail");
  record.processing = r.optionalObject<ProcessingInfo>("processing");
  record.user = r.object<UserEdits>("user");
  return record;
}

nlohmann::json RecordFile::toJSON() const {
  Writer w;
  w.set("id", id)
      .set("sha256", sha256)
      .set("path", path)
      .set("filename", filename)
      .set("fileType", fileType)
      .set("byteSize", byteSize)
      .setOptional("fileModifiedAt", fileModifiedAt)
      .set("addedAt", addedAt)
      .setOptional("pageCount", pageCount)
      .set("status", status)
      .setOptional("statusDetail", statusDetail)
      .set("user", user.toJSON());
  if (processing) w.set("processing", processing->toJSON());
  return w.done();
}

// ---- page files ----

PageFile PageFile::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where.empty() ? "page" : where);
  PageFile page;
  page.page = r.integer("page");
  page.source = r.text("source");
  page.language = r.optionalText("language");
  page.transcription = r.text("transcription");
  page.translationEn = r.optionalText("translationEn");
  page.isBlank = r.boolean("isBlank");
  page.handwriting = r.boolean("handwriting");
  page.legibilityNotes = r.optionalText("legibilityNotes");
  page.model = r.optionalText("model");
  page.pipelineVersion = r.integer("pipelineVersion");
  return page;
}

nlohmann::json PageFile::toJSON() const {
  return Writer()
      .set("page", page)
      .set("source", source)
      .setOptional("language", language)
      .set("transcription", transcription)
      .setOptional("translationEn", translationEn)
      .set("isBlank", isBlank)
      .set("handwriting", handwriting)
      .setOptional("legibilityNotes", legibilityNotes)
      .setOptional("model", model)
      .set("pipelineVersion", pipelineVersion)
      .done();
}

PageOCR PageOCR::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  PageOCR answer;
  answer.language = r.text("language");
  answer.transcription = r.text("transcription");
  answer.translationEn = r.optionalText("translationEn");
  answer.isBlank = r.boolean("isBlank");
  answer.handwriting = r.boolean("handwriting");
  answer.legibilityNotes = r.optionalText("legibilityNotes");
  return answer;
}

nlohmann::json PageOCR::toJSON() const {
  return Writer()
      .set("language", language)
      .set("transcription", transcription)
      .setOptional("translationEn", translationEn)
      .set("isBlank", isBlank)
      .set("handwriting", handwriting)
      .setOptional("legibilityNotes", legibilityNotes)
      .done();
}

// ---- extraction.json ----

ExtractedDate ExtractedDate::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  return {r.text("date"), r.text("kind"), r.text("description"), r.optionalInteger("page")};
}

nlohmann::json ExtractedDate::toJSON() const {
  return Writer()
      .set("date", date)
      .set("kind", kind)
      .set("description", description)
      .setOptional("page", page)
      .done();
}

ExtractedEvent ExtractedEvent::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ExtractedEvent event;
  event.date = r.optionalText("date");
  event.title = r.text("title");
  event.summary = r.text("summary");
  event.pageStart = r.optionalInteger("pageStart");
  event.pageEnd = r.optionalInteger("pageEnd");
  return event;
}

nlohmann::json ExtractedEvent::toJSON() const {
  return Writer()
      .setOptional("date", date)
      .set("title", title)
      .set("summary", summary)
      .setOptional("pageStart", pageStart)
      .setOptional("pageEnd", pageEnd)
      .done();
}

ExtractedObservation ExtractedObservation::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ExtractedObservation o;
  o.date = r.optionalText("date");
  o.page = r.optionalInteger("page");
  o.category = r.text("category");
  o.name = r.text("name");
  o.nameOriginal = r.optionalText("nameOriginal");
  o.valueText = r.text("valueText");
  o.valueNum = r.optionalNumber("valueNum");
  o.unit = r.optionalText("unit");
  o.refRange = r.optionalText("refRange");
  o.flag = r.optionalText("flag");
  return o;
}

nlohmann::json ExtractedObservation::toJSON() const {
  return Writer()
      .setOptional("date", date)
      .setOptional("page", page)
      .set("category", category)
      .set("name", name)
      .setOptional("nameOriginal", nameOriginal)
      .set("valueText", valueText)
      .setOptional("valueNum", valueNum)
      .setOptional("unit", unit)
      .setOptional("refRange", refRange)
      .setOptional("flag", flag)
      .done();
}

ExtractedCondition ExtractedCondition::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ExtractedCondition c;
  c.name = r.text("name");
  c.nameOriginal = r.optionalText("nameOriginal");
  c.icd10 = r.optionalText("icd10");
  c.status = r.text("status");
  c.date = r.optionalText("date");
  c.page = r.optionalInteger("page");
  return c;
}

nlohmann::json ExtractedCondition::toJSON() const {
  return Writer()
      .set("name", name)
      .setOptional("nameOriginal", nameOriginal)
      .setOptional("icd10", icd10)
      .set("status", status)
      .setOptional("date", date)
      .setOptional("page", page)
      .done();
}

ExtractedMedication ExtractedMedication::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ExtractedMedication m;
  m.name = r.text("name");
  m.dose = r.optionalText("dose");
  m.frequency = r.optionalText("frequency");
  m.route = r.optionalText("route");
  m.status = r.text("status");
  m.date = r.optionalText("date");
  m.page = r.optionalInteger("page");
  return m;
}

nlohmann::json ExtractedMedication::toJSON() const {
  return Writer()
      .set("name", name)
      .setOptional("dose", dose)
      .setOptional("frequency", frequency)
      .setOptional("route", route)
      .set("status", status)
      .setOptional("date", date)
      .setOptional("page", page)
      .done();
}

ExtractedProcedure ExtractedProcedure::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  return {r.text("name"), r.optionalText("date"), r.optionalInteger("page")};
}

nlohmann::json ExtractedProcedure::toJSON() const {
  return Writer().set("name", name).setOptional("date", date).setOptional("page", page).done();
}

ExtractedCheckup ExtractedCheckup::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where);
  ExtractedCheckup c;
  c.name = r.text("name");
  c.nameOriginal = r.optionalText("nameOriginal");
  c.intervalMonths = r.optionalInteger("intervalMonths");
  c.intervalText = r.optionalText("intervalText");
  c.lastDate = r.optionalText("lastDate");
  c.scope = r.optionalText("scope");
  c.page = r.optionalInteger("page");
  return c;
}

nlohmann::json ExtractedCheckup::toJSON() const {
  return Writer()
      .set("name", name)
      .setOptional("nameOriginal", nameOriginal)
      .setOptional("intervalMonths", intervalMonths)
      .setOptional("intervalText", intervalText)
      .setOptional("lastDate", lastDate)
      .setOptional("scope", scope)
      .setOptional("page", page)
      .done();
}

Extraction Extraction::fromJSON(const nlohmann::json& value, const std::string& where) {
  const Reader r(value, where.empty() ? "extraction" : where);
  Extraction e;
  e.title = r.optionalText("title").value_or("");
  e.documentType = r.optionalText("documentType").value_or("other");
  e.specialty = r.optionalText("specialty");
  e.providerName = r.optionalText("providerName");
  e.facilityName = r.optionalText("facilityName");
  e.primaryDate = r.optionalText("primaryDate");
  e.language = r.optionalText("language").value_or("en");
  e.summaryEn = r.optionalText("summaryEn").value_or("");
  e.dates = r.optionalList<ExtractedDate>("dates").value_or(std::vector<ExtractedDate>{});
  e.events = r.optionalList<ExtractedEvent>("events").value_or(std::vector<ExtractedEvent>{});
  e.observations =
      r.optionalList<ExtractedObservation>("observations").value_or(std::vector<ExtractedObservation>{});
  e.conditions = r.optionalList<ExtractedCondition>("conditions").value_or(std::vector<ExtractedCondition>{});
  e.medications =
      r.optionalList<ExtractedMedication>("medications").value_or(std::vector<ExtractedMedication>{});
  e.procedures = r.optionalList<ExtractedProcedure>("procedures").value_or(std::vector<ExtractedProcedure>{});
  e.checkups = r.optionalList<ExtractedCheckup>("checkups");
  return e;
}

nlohmann::json Extraction::toJSON() const {
  Writer w;
  w.set("title", title)
      .set("documentType", documentType)
      .setOptional("specialty", specialty)
      .setOptional("providerName", providerName)
      .setOptional("facilityName", facilityName)
      .setOptional("primaryDate", primaryDate)
      .set("language", language)
      .set("summaryEn", summaryEn)
      .setList("dates", dates)
      .setList("events", events)
      .setList("observations", observations)
      .setList("conditions", conditions)
      .setList("medications", medications)
      .setList("procedures", procedures);
  if (checkups) w.setList("checkups", *checkups);
  return w.done();
}

}  // namespace orvane
