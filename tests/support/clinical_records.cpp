/*
 * Puts clinical rows into a library database in two ways: one row at a time, through builder calls
 * that return the builder and so can be chained, and in bulk, through a seeded generator. The
 * builder binds the fields of small row structs to SQL parameters and derives just a few values,
 * such as a document's path. The generator writes the documents first, keeps their ids in a
 * vector, and then ties medications, conditions, results, dates and studies to ids drawn from it.
 * The tables must exist beforehand, since nothing here creates them.
 */
#include "tests/support/clinical_records.h"

#include "core/clinical/visit_summary.h"

#include <ctime>
#include <random>

namespace orvane::fixtures {

// std::tm counts years from 1900 and months from 0, so 5 March 2024 becomes 124, 2, 5. An isdst of
// -1 lets mktime work out whether summer time applies on that day; a fixed 0 would move noon by an
// hour for summer dates in zones that have it.
std::chrono::system_clock::time_point localNoon(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

ClinicalRows& ClinicalRows::document(const DocRow& doc) {
  // For id "a1" with nothing else set, the path is "docs/a1.pdf", the filename "a1.pdf" and the
  // stored hash "a100". The hash is no digest of any file; it just differs between documents whose
  // ids differ.
  const std::string path = doc.path.empty() ? "docs/" + doc.id + ".pdf" : doc.path;
  // A path without a slash works too: rfind gives npos, and npos + 1 wraps to 0, so the whole path
  // becomes the filename.
  const std::string filename = doc.filename.empty() ? path.substr(path.rfind('/') + 1) : doc.filename;
  db_.run(
      "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, doc_date, about_other, "
      "document_type, summary_en, status_detail, added_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
      {doc.id, doc.id + "00", path, filename, "pdf", doc.status, doc.title, doc.date, doc.aboutOther,
       doc.type, doc.summary, doc.statusDetail, "2024-01-01T00:00:00Z"});
  return *this;
}

ClinicalRows& ClinicalRows::medication(const MedRow& r) {
  db_.run("INSERT INTO medications(doc_id, page, date, name, dose, frequency, status) VALUES (?,?,?,?,?,?,?)",
          {r.doc, r.page, r.date, r.name, r.dose, r.frequency, r.status});
  return *this;
}

ClinicalRows& ClinicalRows::condition(const ConditionRow& r) {
  db_.run(
      "INSERT INTO conditions(doc_id, page, date, name, name_original, icd10, status) VALUES (?,?,?,?,?,?,?)",
      {r.doc, r.page, r.date, r.name, r.original, r.icd10, r.status});
  return *this;
}

ClinicalRows& ClinicalRows::date(const DateRow& r) {
  db_.run("INSERT INTO dates(doc_id, page, date, kind, description) VALUES (?,?,?,?,?)",
          {r.doc, r.page, r.date, r.kind, r.description});
  return *this;
}

ClinicalRows& ClinicalRows::event(const EventRow& r) {
  db_.run("INSERT INTO events(doc_id, date, title, page_start, page_end) VALUES (?,?,?,?,?)",
          {r.doc, r.date, r.title, r.pageStart, r.pageEnd});
  return *this;
}

ClinicalRows& ClinicalRows::procedure(const ProcedureRow& r) {
  db_.run("INSERT INTO procedures(doc_id, page, date, name) VALUES (?,?,?,?)",
          {r.doc, r.page, r.date, r.name});
  return *this;
}

ClinicalRows& ClinicalRows::observation(const ObservationRow& r) {
  db_.run(
      "INSERT INTO observations(doc_id, page, date, category, name, value_num, unit, value_norm, unit_norm, "
      "ref_range, flag) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
      {r.doc, r.page, r.date, r.category, r.name, r.value, r.unit, r.valueNorm, r.unitNorm, r.refRange,
       r.flag});
  return *this;
}

ClinicalRows& ClinicalRows::page(const std::string& doc, std::int64_t page, const std::string& text) {
  db_.run("INSERT INTO pages(doc_id, page, text_original) VALUES (?,?,?)", {doc, page, text});
  return *this;
}

ClinicalRows& ClinicalRows::profile(const std::string& key, const std::string& value) {
  db_.run("INSERT INTO health_profile(key, value) VALUES (?,?)", {key, value});
  return *this;
}

ClinicalRows& ClinicalRows::healthSample(const HealthSampleRow& r) {
  // The sample refers to its type by this made-up identifier, so samples with the same name share
  // one type.
  const std::string type = "T:" + r.name;
  // The type row goes in before the sample that names it. OR IGNORE lets a second sample of the
  // same name pass when its type row is already there.
  db_.run("INSERT OR IGNORE INTO health_types(type, name, measurement) VALUES (?,?,'sample')",
          {type, r.name});
  // Keys run 1, 2, 3 and so on within one ClinicalRows object. A second object on the same
  // database starts from 1 again, so add a database's samples through a single builder.
  db_.run("INSERT INTO health_samples(key, type, source, start_at, value_num, unit) VALUES (?,?,?,?,?,?)",
          {++sampleKey_, type, r.source, r.startAt, r.value, r.unit});
  return *this;
}

ClinicalRows& ClinicalRows::manual(const ManualRow& r) {
  db_.run("INSERT INTO manual_measurements(date, at, name, value, unit, source_file) VALUES (?,?,?,?,?,?)",
          {r.date, r.at, r.name, r.value, r.unit, r.sourceFile});
  return *this;
}

ClinicalRows& ClinicalRows::imagingStudy(const ImagingStudy& study) {
  // The plain columns repeat fields that the study's JSON is built from; both come from the same
  // object here, so they can't disagree.
  db_.run("INSERT INTO imaging_studies(id, path, modality, study_date, detail_json) VALUES (?,?,?,?,?)",
          {study.id, study.path, study.modality, study.studyDate, study.toJSON()});
  return *this;
}

// documents must be at least 1: one study is generated even for tiny libraries, and it needs a
// document to refer to.
void generateClinicalLibrary(Database& db, int documents, std::uint32_t seed) {
  std::mt19937 random(seed);
  // Gives 0 to n - 1, and n must be above 0. All draws come from the one engine, so adding,
  // removing or moving a pick changes the values drawn after it for the same seed.
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<std::uint32_t>(n)); };
  // The year runs from yearFrom to yearFrom + years - 1, so (2015, 11) covers 2015 to 2025. Days
  // stop at 28, which makes each date valid in any month, February included.
  const auto dayText = [&](int yearFrom, int years) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", yearFrom + pick(years), 1 + pick(12), 1 + pick(28));
    return std::string(text);
  };
  // The list mixes brand names, generic names, combinations, a vaccine and a non-drug, with
  // several entries for the same substance. The medication loop draws from it with pick(18), so
  // that number must change with the list.
  static const char* const kDrugs[] = {"Atoris 20 mg tbl",
                                       "Atorvastatin 20 mg",
                                       "Concor 5 mg (bisoprolol)",
                                       "Bisoprolol 5 mg",
                                       "Metformin 500 mg",
                                       "Telmisartan 80 mg + Amlodipine 5 mg",
                                       "Teldipin",
                                       "Omeprazole; before breakfast",
                                       "Vitamin D3 1000 IU",
                                       "Ozempic 0.5 mg pen",
                                       "Levocetirizine 5 mg",
                                       "Xyzal 5 mg (levocetirizine)",
                                       "Glucometer strips",
                                       "Ibuprofen 400 mg",
                                       "Amoxicillin 1 g",
                                       "Ramipril 5 mg",
                                       "Magnesium citrate",
                                       "Influvac Tetra"};
  static const char* const kStatuses[] = {"current", "started",    "changed",
                                          "stopped", "historical", "recommended"};
  // Runs parallel to kCodes: the entry at one index is coded by the entry at the same index there.
  // Add or remove in both, and adjust pick(13) in the condition loop.
  static const char* const kConditions[] = {"Essential hypertension",
                                            "Hypertension",
                                            "Type 2 diabetes mellitus",
                                            "Diabetes",
                                            "Left knee osteoarthritis",
                                            "Asthma",
                                            "Bronchial asthma",
                                            "Gastro-oesophageal reflux disease",
                                            "Hyperlipidemia",
                                            "Penicillin allergy",
                                            "Rotator cuff tear (left)",
                                            "Sleep apnoea syndrome",
                                            "Colon polyp"};
  // Some related names have differently written codes, such as "E11.9" beside "E119" and "J45.9"
  // beside "J45".
  static const char* const kCodes[] = {"I10",   "I10",   "E11.9", "E119",  "M17.12", "J45.9", "J45",
                                       "K21.9", "E78.5", "Z88.0", "M75.1", "G47.30", "K63.5"};
  // The key results among the other analytes of real laboratory reports, so that each name holds
  // the share of results it has in a real library.
  std::vector<std::string> resultNames;
  // The combined "Blood pressure" is left out because the list below brings in the systolic and
  // diastolic readings under their own names.
  for (const std::string& name : VisitSummary::keyResults())
    if (name != "Blood pressure") resultNames.push_back(name);
  for (const char* name : {"Blood pressure systolic",
                           "Blood pressure diastolic",
                           "Hemoglobin",
                           "Platelets",
                           "WBC",
                           "TSH",
                           "Sodium",
                           "Potassium",
                           "Chloride",
                           "Calcium",
                           "Magnesium",
                           "Phosphate",
                           "Iron",
                           "Ferritin",
                           "Transferrin",
                           "Vitamin B12",
                           "Folate",
                           "Vitamin D",
                           "AST",
                           "ALP",
                           "Bilirubin",
                           "Albumin",
                           "Total protein",
                           "CRP",
                           "ESR",
                           "Urea",
                           "Cystatin C",
                           "Free T4",
                           "Free T3",
                           "RBC",
                           "Hematocrit",
                           "MCV",
                           "MCH",
                           "MCHC",
                           "RDW",
                           "Neutrophils",
                           "Lymphocytes",
                           "Monocytes",
                           "Eosinophils",
                           "Basophils",
                           "INR",
                           "APTT",
                           "Fibrinogen",
                           "PSA",
                           "Lipase",
                           "Amylase",
                           "LDH"})
    resultNames.emplace_back(name);
  // Taken from the vector because its length depends on keyResults(), unlike the fixed lists whose
  // counts are written into the pick calls.
  const int kResultNames = static_cast<int>(resultNames.size());
  static const char* const kVaccines[] = {
      "Comirnaty dose 2", "COVID-19 vaccination", "Influvac Tetra",      "Tetanus booster",
      "Twinrix",          "FSME-Immun",           "Yellow fever vaccine"};

  // Integer division rounds these counts down. 100 documents give 30 medications, 15 conditions,
  // 400 results, 3 vaccinations and, by the minimum, 1 study; below 34 documents there are no
  // vaccinations, and below 7 no conditions.
  const int medications = documents * 3 / 10;
  const int conditions = documents * 3 / 20;
  const int results = documents * 4;
  const int vaccinations = documents * 3 / 100;
  const int studies = std::max(1, documents / 200);

  // For 10,000 documents the body makes 66,351 inserts, all under this one transaction rather than
  // one for each row.
  db.transaction([&] {
    // Filled completely by the first loop. The later loops index it with pick(documents), so they
    // can't be moved ahead of it.
    std::vector<std::string> ids;
    for (int i = 0; i < documents; ++i) {
      char id[17];
      // The product wraps at 32 bits, and because the multiplier is odd, different values of i
      // never give the same id. i = 1 gives "000000009e3779b1": eight zeros, then the product. The
      // buffer holds 16 digits and the terminator.
      std::snprintf(id, sizeof id, "%016x", static_cast<unsigned>(i * 2654435761u));
      ids.emplace_back(id);
      // The rarer cases below follow from remainders of i, not from random draws, so their shares
      // stay fixed whatever the seed. Document 0 meets them all at once: mail, failed, undated,
      // about another person and with a partly illegible page. Even the smallest library therefore
      // contains each of them.
      const bool mail = i % 25 == 0;
      db.run(
          "INSERT INTO documents(id, sha256, path, filename, file_type, status, title, doc_date, "
          "about_other, "
          "document_type, summary_en, added_at) VALUES (?,?,?,?,?,?,?,?,?,?,?,?)",
          {ids.back(), ids.back() + "00",
           mail ? "Mail/2024/message-" + std::to_string(i) + ".txt"
                : "docs/" + std::to_string(i / 100) + "/scan-" + std::to_string(i) + ".pdf",
           "scan-" + std::to_string(i) + (mail ? ".txt" : ".pdf"), mail ? "text" : "pdf",
           i % 97 == 0 ? "failed" : "processed", "Report " + std::to_string(i),
           i % 50 == 0 ? Opt() : Opt(dayText(2015, 11)),
           i % 211 == 0 ? Opt("named patient born 1950") : Opt(), i % 3 == 0 ? "lab_report" : "visit_note",
           "Findings of visit " + std::to_string(i) +
               ". The lungs are clear. Chest X-ray shows no infiltrates.",
           "2024-01-01T00:00:00Z"});
      // Each document gets one event, whose date is drawn separately from the document's own and
      // so usually differs from it.
      db.run("INSERT INTO events(doc_id, date, title, page_start, page_end) VALUES (?,?,?,?,?)",
             {ids.back(), dayText(2015, 11), i % 2 ? "Follow-up visit" : "Cardiology check-up", 1, 2});
      // One document in ten has page text, and one in forty has text with illegible marks: of 100
      // documents, ten have a page, and those of documents 0, 40 and 80 carry the marks.
      if (i % 10 == 0)
        db.run("INSERT INTO pages(doc_id, page, text_original) VALUES (?,?,?)",
               {ids.back(), 1,
                i % 40 == 0 ? "Dose [illegible] and [?] then [?] [?] [?] [?]" : "Readable page text"});
    }
    // Documents are drawn at random, failed ones included, so one may have several medications and
    // another none. The dose, 5 to 20 mg in steps of 5, is drawn apart from the name and need not
    // match a strength written in it. Where a date or dose is left out, its picks are skipped as
    // well.
    for (int i = 0; i < medications; ++i)
      db.run(
          "INSERT INTO medications(doc_id, page, date, name, dose, frequency, status) VALUES (?,?,?,?,?,?,?)",
          {ids[pick(documents)], 1 + pick(3), i % 7 == 0 ? Opt() : Opt(dayText(2015, 11)), kDrugs[pick(18)],
           i % 4 == 0 ? Opt() : Opt(std::to_string(5 * (1 + pick(4))) + " mg"),
           i % 5 == 0 ? Opt("once daily for 10 days") : Opt("once daily"), kStatuses[pick(6)]});
    for (int i = 0; i < conditions; ++i) {
      // Drawn once and used for both lists, so that a name and its code stay together.
      const int c = pick(13);
      db.run("INSERT INTO conditions(doc_id, page, date, name, icd10, status) VALUES (?,?,?,?,?,?)",
             {ids[pick(documents)], 1 + pick(2), i % 3 == 0 ? Opt(dayText(2010, 15)) : Opt(), kConditions[c],
              i % 2 ? Opt(kCodes[c]) : Opt(), i % 5 == 0 ? "resolved" : "active"});
    }
    for (int i = 0; i < results; ++i) {
      const int r = pick(kResultNames);
      // Ranges from 1.0 to 150.9 in steps of 0.1. The same number and unit go into the raw and the
      // normalised columns, so no conversion is involved, even for the one row in thirty in mg/dL.
      const double value = 1 + pick(1500) / 10.0;
      db.run(
          "INSERT INTO observations(doc_id, page, date, category, name, value_num, unit, value_norm, "
          "unit_norm, "
          "ref_range, flag) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
          {ids[pick(documents)], 1 + pick(3), dayText(2015, 11), "lab",
           resultNames[static_cast<std::size_t>(r)], value, i % 30 == 0 ? "mg/dL" : "mmol/L", value,
           i % 30 == 0 ? "mg/dL" : "mmol/L", "1-10", i % 9 == 0 ? Opt("high") : Opt()});
    }
    // Every sixth row, starting with the first, is a planned follow-up that names a vaccine: of
    // 300 rows, 50 are planned and 250 are given vaccinations.
    for (int i = 0; i < vaccinations; ++i)
      db.run("INSERT INTO dates(doc_id, page, date, kind, description) VALUES (?,?,?,?,?)",
             {ids[pick(documents)], 1, dayText(2015, 11), i % 6 == 0 ? "follow_up_planned" : "vaccination",
              kVaccines[pick(7)]});
    // These dates, one for every 20 documents, alternate between births and planned visits and
    // fall in 2024 to 2027.
    for (int i = 0; i < documents / 20; ++i)
      db.run("INSERT INTO dates(doc_id, page, date, kind, description) VALUES (?,?,?,?,?)",
             {ids[pick(documents)], 1, dayText(2024, 4), i % 2 ? "follow_up_planned" : "birth",
              i % 2 ? "Follow-up visit" : "Date of birth"});
    for (int i = 0; i < studies; ++i) {
      ImagingStudy study;
      study.id = "Study " + std::to_string(i);
      study.path = "Imaging/" + study.id;
      study.modality = i % 2 ? "CR" : "MR";
      study.studyDate = dayText(2015, 11);
      // The report and the related document are drawn independently, so they can turn out to be
      // the same one.
      study.reportDocumentIds = {ids[pick(documents)]};
      study.relatedDocumentIds = std::vector<std::string>{ids[pick(documents)]};
      db.run("INSERT INTO imaging_studies(id, path, modality, study_date, detail_json) VALUES (?,?,?,?,?)",
             {study.id, study.path, study.modality, study.studyDate, study.toJSON()});
    }
    // OR REPLACE lets this birth date take the place of one that the profile already holds.
    db.run("INSERT OR REPLACE INTO health_profile(key, value) VALUES ('DateOfBirth', '1970-05-02')");
  });
}

}  // namespace orvane::fixtures
