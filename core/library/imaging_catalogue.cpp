#include <algorithm>
#include <numeric>

#include "core/library/library.h"

namespace orvane {

namespace {

constexpr std::string_view kReportsSQL =
    "SELECT id FROM documents\n"
    " WHERE substr(path, 1, length(?)) = ?\n"
    "   AND status NOT IN ('missing', 'ignored', 'duplicate')\n"
    "   AND about_other IS NULL";

constexpr std::string_view kRelatedSQL =
    "SELECT id FROM documents\n"
    " WHERE status NOT IN ('missing', 'ignored', 'duplicate') AND length(doc_date) = 10\n"
    "   AND about_other IS NULL                                   -- never another person's document\n"
    "   AND ABS(julianday(doc_date) - julianday(?)) <= 3\n"
    " ORDER BY ABS(julianday(doc_date) - julianday(?)), filename";

constexpr std::string_view kInsertSQL =
    "INSERT INTO imaging_studies(id, path, modality, study_date, title, description, body_part, "
    "institution,\n"
    "    series_count, image_count, detail_json) VALUES (?,?,?,?,?,?,?,?,?,?,?)";

std::vector<std::string> ids(const std::vector<Row>& rows) {
  std::vector<std::string> found;
  for (const Row& row : rows)
    if (auto id = row.string("id")) found.push_back(std::move(*id));
  return found;
}

}  // namespace

std::int64_t Library::refreshImaging(const std::vector<std::string>& roots) {
  std::vector<ImagingStudy> studies;
  studies.reserve(roots.size());
  for (const std::string& root : roots) {
    ImagingStudy study = buildImagingStudy(root);
    const std::string prefix = root + "/";
    study.reportDocumentIds = ids(db_->query(kReportsSQL, {prefix, prefix}));
    std::vector<std::string> related;
    if (study.studyDate) {
      for (std::string& id : ids(db_->query(kRelatedSQL, {*study.studyDate, *study.studyDate}))) {
        const auto& reports = study.reportDocumentIds;
        if (std::find(reports.begin(), reports.end(), id) == reports.end()) related.push_back(std::move(id));
      }
    }
    study.relatedDocumentIds = std::move(related);
    studies.push_back(std::move(study));
  }

  db_->transaction([&] {
    db_->run("DELETE FROM imaging_studies");
    for (const ImagingStudy& study : studies) {
      const std::int64_t images =
          std::accumulate(study.dicomSeries.begin(), study.dicomSeries.end(), std::int64_t{0},
                          [](std::int64_t sum, const DicomSeries& s) { return sum + s.imageCount; });
      db_->run(kInsertSQL, {study.id, study.path, study.modality, study.studyDate, study.displayTitle(),
                            study.description, study.bodyPart, study.institution,
                            static_cast<std::int64_t>(study.dicomSeries.size()), images, study.toJSON()});
    }
  });
  return static_cast<std::int64_t>(roots.size());
}

std::vector<ImagingStudy> Library::imagingStudies() const {
  std::vector<ImagingStudy> studies;
  std::vector<Row> rows;
  try {
    rows = db_->query("SELECT detail_json FROM imaging_studies ORDER BY study_date DESC");
  } catch (const DatabaseError&) {
    return studies;
  }
  for (const Row& row : rows) {
    const auto json = row.string("detail_json");
    if (!json) continue;
    try {
      studies.push_back(ImagingStudy::fromJSON(*json));
    } catch (const std::exception&) {
      // A row that no longer decodes is left out; the others still show.
    }
  }
  return studies;
}

}  // namespace orvane
