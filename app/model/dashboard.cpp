/*
 * Gathers the dashboard's figures from the database and turns them into ready-made texts. load()
 * runs the queries, reads the pinned measurements on up to four threads and hands back the raw
 * measurements, which trendCard() then turns into cards for a chosen period. The functions after
 * that work on their arguments and run no query of their own. Days are passed to SQL and compared
 * in C++ as ISO texts, so both sides count on that form.
 */
#include "model/dashboard.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "charts/trend_chart_model.h"
#include "core/error.h"
#include "core/store/database.h"
#include "core/store/imaging_study.h"
#include "core/text/worker_pool.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/std_text.h"
#include "model/read_or_empty.h"

namespace orvane::app::Dashboard {

namespace {

// Rows with the same date and text, say one visit named in two letters, merge into one, and the
// limit of 8 counts the merged items. The document and page are neither grouped nor aggregated, so
// they come from one of the merged rows, and which one is not fixed.
constexpr auto upcomingSQL =
    "SELECT dt.date, dt.description AS title, dt.doc_id, dt.page FROM dates dt\n"
    " WHERE dt.date >= ? AND dt.kind IN ('follow_up_planned','visit','procedure','imaging','referral')\n"
    " GROUP BY dt.date, dt.description ORDER BY dt.date LIMIT 8";

QString fixed(double value, int decimals) {
  return Fmt::grouped(QString::number(value, 'f', decimals));
}

// Gives yyyy-MM-dd, whose text order is the order of the days; the date bounds in the queries and
// the cut-off in flagged() depend on this.
QString iso(const QDate& day) {
  return day.toString(Qt::ISODate);
}

std::vector<Upcoming> loadUpcoming(Database& db, const QDate& today, std::stop_token stop) {
  std::vector<Upcoming> out;
  for (const Row& row : db.query(upcomingSQL, {iso(today).toStdString()}, {}, {}, stop)) {
    Upcoming item;
    item.date = fromStd(row.string("date"));
    item.title = fromStd(row.string("title"));
    // A null document or page stays unset, so that a missing page is not taken for page 0.
    if (auto id = row.string("doc_id")) item.docID = QString::fromStdString(*id);
    if (auto page = row.int64("page")) item.page = static_cast<int>(*page);
    out.push_back(std::move(item));
  }
  return out;
}

// Gets both averages of a type from one query: `recent` is 1 for days from recentFrom() on and 0
// for earlier ones, and grouping by it yields up to two rows per type.
std::vector<ActivityRow> loadActivity(Database& db, const QDate& today, std::stop_token stop) {
  std::string sql = "SELECT type, date >= ? AS recent, AVG(value) v FROM health_daily WHERE type IN (";
  // Values are bound by position, so they must be added in the order of the question marks: the
  // recent bound, the types of the IN list, then the start of the window.
  SQLParams params{iso(recentFrom(today)).toStdString()};
  for (std::size_t i = 0; i < activityMeasures().size(); ++i) {
    sql += i ? ",?" : "?";
    params.emplace_back(activityMeasures()[i].type.toStdString());
  }
  sql += ") AND date >= ? GROUP BY type, recent";
  params.emplace_back(iso(windowFrom(today)).toStdString());
  QHash<QString, Averages> averages;
  for (const Row& row : db.query(sql, params, {}, {}, stop)) {
    const auto type = row.string("type");
    const auto value = row.real("v");
    // AVG is null when a group holds nothing but null values; such a group leaves its average
    // unset instead of counting as 0.
    if (!type || !value) continue;
    Averages& entry = averages[QString::fromStdString(*type)];
    (row.int64("recent").value_or(0) == 1 ? entry.recent : entry.previous) = *value;
  }
  return activityRows(averages);
}

}  // namespace

// The list is built on the first call and lives until the program ends, so the reference may be
// kept. It feeds both the query in loadActivity() and the rows in activityRows(), so a new entry
// extends the two together.
const std::vector<ActivityMeasure>& activityMeasures() {
  static const std::vector<ActivityMeasure> measures = {
      {QStringLiteral("Steps / day"), QStringLiteral("HKQuantityTypeIdentifierStepCount"), 0},
      {QStringLiteral("Exercise min / day"), QStringLiteral("HKQuantityTypeIdentifierAppleExerciseTime"), 0},
      {QStringLiteral("Sleep / night (h)"), QStringLiteral("SleepAsleep"), 1},
      {QStringLiteral("Resting heart rate (bpm)"), QStringLiteral("HKQuantityTypeIdentifierRestingHeartRate"),
       0},
      {QStringLiteral("HRV (ms)"), QStringLiteral("HKQuantityTypeIdentifierHeartRateVariabilitySDNN"), 0},
  };
  return measures;
}

std::vector<ActivityRow> activityRows(const QHash<QString, Averages>& averages) {
  std::vector<ActivityRow> rows;
  for (const ActivityMeasure& measure : activityMeasures()) {
    const auto it = averages.constFind(measure.type);
    // A previous average alone makes no row, since the value shown is the recent one.
    if (it == averages.constEnd() || !it->recent) continue;
    ActivityRow row{measure.label, fixed(*it->recent, measure.decimals), {}, measure.type};
    if (it->previous) {
      const double change = *it->recent - *it->previous;
      // The difference is taken before rounding, and its sign is put on by hand below. With one
      // decimal, 6.5 after 7.0 gives a size of 0.5 and a minus, while 7.00 after 7.04 gives 0.0
      // and so a plus.
      const QString size = fixed(std::abs(change), measure.decimals);
      // A drop that rounds to nothing reads as no change, not as a negative zero.
      const bool drop =
          change < 0 && std::any_of(size.begin(), size.end(), [](QChar c) { return c > u'0' && c <= u'9'; });
      row.change = (drop ? QStringLiteral("\u2212") : QStringLiteral("+")) + size +
                   QStringLiteral(" vs previous 30 days");
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// For 31 July the recent window starts on 1 July, which belongs to it, and windowFrom() gives 1
// June, so the earlier window covers 1 to 30 June.
QDate recentFrom(const QDate& today) {
  return today.addDays(-30);
}

QDate windowFrom(const QDate& today) {
  return today.addDays(-60);
}

Loaded load(Database& db, const QStringList& trendNames, const QDate& today, std::stop_token stop) {
  Loaded loaded;
  // The counts are the cheapest probe of the reader: when even they fail the library is unreadable.
  try {
    loaded.labs = db.scalar("SELECT COUNT(*) FROM observations");
    loaded.pages = db.scalar("SELECT COUNT(*) FROM pages");
  } catch (const Cancelled&) {
    // A cancelled load goes up to the caller instead of being stored as an unreadable library, so
    // this handler has to stand ahead of the general one.
    throw;
  } catch (const std::exception& e) {
    // The load goes on after this, and a count read before the failure is kept: if the pages fail,
    // `labs` still holds its number.
    loaded.error = QString::fromUtf8(e.what());
  }
  loaded.upcoming = readOrEmpty([&] { return loadUpcoming(db, today, stop); });
  // The measurements are read side by side, each worker on a connection of its own to the same
  // file where there is one: the longest of them (a watch's heart rate) then sets the time, not
  // their sum.
  const auto names = static_cast<std::size_t>(trendNames.size());
  const auto file = db.sharedFile();
  // With a shared file, seven names get 4 threads and two names get 2; without one, a single
  // worker reads them through `db`.
  const std::size_t threads = file ? std::min<std::size_t>(names, 4) : 1;
  // Each worker opens its connection as it starts (side by side), and reads through `db` when that
  // fails.
  std::vector<std::optional<std::shared_ptr<Database>>> beside(threads);
  // One slot per name lets the workers write without a lock and keeps the pin order, whichever of
  // them finishes first.
  std::vector<std::optional<MetricData>> read(names);
  WorkerPool::forEach(names, threads, stop, [&](std::size_t worker, std::size_t i) {
    // Worker 0 stays on `db`. For the others an unset entry means not tried yet and a null pointer
    // means the opening gave no connection, so a failed opening is not repeated for the worker's
    // next name.
    if (worker > 0 && !beside[worker]) beside[worker] = Database::openBeside(file);
    Database& connection = worker > 0 && *beside[worker] ? **beside[worker] : db;
    read[i] = readOrEmpty([&] {
      return std::optional(MetricData::load(connection, trendNames[static_cast<qsizetype>(i)], stop));
    });
  });
  // Names that failed or have no readings drop out here, so `metrics` can be shorter than
  // `trendNames` and their indexes need not match.
  for (auto& data : read)
    if (data && !data->groups.empty())
      loaded.metrics.push_back(std::make_shared<const MetricData>(std::move(*data)));
  loaded.activity = readOrEmpty([&] { return loadActivity(db, today, stop); });
  // `trends` is still empty at this point: the caller draws the cards from `metrics`, as it knows
  // the period.
  return loaded;
}

TrendCard trendCard(const MetricData& data, TimeRange range, const CustomPeriod& period) {
  TrendCard card;
  card.name = data.name;
  card.unit = data.unit;
  const auto latest = data.latest();
  if (latest) card.latestDate = latest->date;
  // When the latest reading holds no number, the value, flag, time and change stay unset and the
  // card has just the date from above.
  if (latest && latest->value) {
    card.latest = latest->value;
    card.latestFlag = latest->flagValue();
    card.latestWhen = MetricData::when(latest);
    const auto previous = data.previous();
    if (previous && previous->value)
      card.change = Fmt::signedChange(*latest->value - *previous->value) + QStringLiteral(" since ") +
                    MetricData::when(previous);
  }
  // Smoothed here as the compact chart would, so that it draws them as they are.
  card.series = data.drawnSeries(range, MetricData::ColorBy::source, period, Smoothing::automatic, true);
  // With readings from several meal groups no single reference band fits them all, so the card
  // goes without.
  if (data.oneMealGroup()) card.band = data.reference().band;
  return card;
}

std::vector<Analyte> flagged(const std::vector<Analyte>& analytes, const QDate& today) {
  // The comparison below is strict, so a result exactly 1,098 days old still counts as recent.
  const QString cutoff = iso(today.addDays(-1098));
  std::vector<Analyte> out;
  for (const Analyte& a : analytes) {
    const QString flag = a.latestFlag.value_or(QString());
    if (flag != QLatin1String("high") && flag != QLatin1String("low") && flag != QLatin1String("abnormal"))
      continue;
    // A result without a date is not recent, whatever its flag.
    if (!a.last || a.last->isEmpty() || *a.last < cutoff) continue;
    out.push_back(a);
  }
  // ISO texts sort by day, so the greater text is the later result; the stable sort is what keeps
  // catalogue order among equal dates.
  std::stable_sort(out.begin(), out.end(), [](const Analyte& a, const Analyte& b) {
    return a.last.value_or(QString()) > b.last.value_or(QString());
  });
  return out;
}

// The first case that applies wins: readable documents, then locked ones, then a health export.
// With 3 documents of 12 pages and 1 locked it says "3 documents (12 pages) waiting to be read; 1
// more needs a password." and leaves a waiting export unmentioned.
std::optional<Banner> pendingBanner(int processable, int locked, int healthExports,
                                    std::int64_t pendingPages) {
  if (processable >= 1) {
    QString text = Fmt::counted(processable, QStringLiteral("document")) + QStringLiteral(" (") +
                   Fmt::counted(pendingPages, QStringLiteral("page")) +
                   QStringLiteral(") waiting to be read");
    if (locked >= 1)
      text += QStringLiteral("; ") + QString::number(locked) +
              Fmt::noun(locked, QStringLiteral(" more needs"), QStringLiteral(" more need")) +
              QStringLiteral(" a password");
    return Banner{Banner::Kind::read, QStringLiteral("tray.full"), text + QStringLiteral(".")};
  }
  if (locked >= 1) {
    QString text = Fmt::counted(locked, QStringLiteral("password-protected PDF")) +
                   QStringLiteral(" can't be read until you enter ") +
                   Fmt::noun(locked, QStringLiteral("its"), QStringLiteral("their")) +
                   QStringLiteral(" password");
    if (healthExports >= 1) text += QStringLiteral("; a new Apple Health export is ready to import");
    return Banner{Banner::Kind::locked, QStringLiteral("lock.doc"), text + QStringLiteral(".")};
  }
  if (healthExports >= 1)
    return Banner{Banner::Kind::healthExport, QStringLiteral("heart.text.square"),
                  QStringLiteral("A new Apple Health export is ready to import.")};
  return std::nullopt;
}

QString documentsDetail(const QVector<DocRow>& activeDocuments, std::int64_t pages) {
  const auto processed = std::count_if(activeDocuments.begin(), activeDocuments.end(), [](const DocRow& d) {
    return d.status == QLatin1String("processed");
  });
  return Fmt::count(processed) + QStringLiteral(" processed · ") +
         Fmt::counted(pages, QStringLiteral("page"));
}

int recordYears(const QVector<DocRow>& activeDocuments) {
  // Years are the first four characters of the date and count once each, without the gaps between
  // them: documents from 2015, 2015 and 2024 give 2. Undated documents are left out.
  QSet<QString> years;
  for (const DocRow& d : activeDocuments) {
    if (d.docDate) years.insert(d.docDate->left(4));
  }
  return static_cast<int>(years.size());
}

QString measurementsDetail(std::size_t count) {
  return Fmt::counted(static_cast<qint64>(count), QStringLiteral("different measurement"));
}

QString recordYearsText(int years) {
  return Fmt::counted(years, QStringLiteral("year"));
}

QString modalities(const std::vector<ImagingStudy>& studies) {
  // The set does both the sorting and the removal of duplicates; it compares bytes, so capitals
  // come before small letters.
  std::set<std::string> names;
  for (const ImagingStudy& s : studies) names.insert(s.modalityName());
  QStringList out;
  for (const std::string& name : names) out << QString::fromStdString(name);
  return out.join(QStringLiteral(" · "));
}

QString trendSubtitle(const QString& raw, const QString& customText) {
  switch (trendRange(raw).value()) {
    case TimeRange::m1:
      return QStringLiteral("Last month");
    case TimeRange::m3:
      return QStringLiteral("Last 3 months");
    case TimeRange::y1:
      return QStringLiteral("Last year");
    case TimeRange::y3:
      return QStringLiteral("Last 3 years");
    case TimeRange::y5:
      return QStringLiteral("Last 5 years");
    case TimeRange::y10:
      return QStringLiteral("Last 10 years");
    case TimeRange::all:
      return QStringLiteral("All time");
    case TimeRange::custom:
      return customText;
  }
  // Reached only if the value matches none of the cases; it agrees with the fallback in
  // trendRange().
  return QStringLiteral("Last 5 years");
}

TimeRange trendRange(const QString& raw) {
  return TimeRange::fromRaw(raw).value_or(TimeRange(TimeRange::y5));
}

QString moreLine(std::size_t count, std::size_t shown) {
  // Besides hiding the line, this keeps the unsigned subtraction below from wrapping round to a
  // huge number when fewer entries exist than could be shown.
  if (count <= shown) return {};
  return QStringLiteral("+ ") + Fmt::count(static_cast<qint64>(count - shown)) + QStringLiteral(" more");
}

QString imageSummary(const ImagingStudy& study) {
  QStringList parts;
  const auto stacks = study.sliceStacks();
  // Slices are summed over the stacks, so stacks of 120 and 80 files read as "200 slices in 2
  // series".
  std::size_t slices = 0;
  for (const auto& stack : stacks) slices += stack.files.size();
  if (slices >= 1)
    parts << Fmt::counted(static_cast<qint64>(slices), QStringLiteral("slice")) + QStringLiteral(" in ") +
                 Fmt::counted(static_cast<qint64>(stacks.size()), QStringLiteral("series"),
                              QStringLiteral("series"));
  const auto pictures = study.pictureFiles().size();
  if (pictures >= 1) {
    parts << Fmt::counted(static_cast<qint64>(pictures), QStringLiteral("image"));
  } else if (slices == 0) {
    // The image counts of the DICOM series stand in when there are neither slices nor pictures. A
    // study with no series at all then reads "0 DICOM images", so the summary is not left empty.
    std::int64_t images = 0;
    for (const auto& series : study.dicomSeries) images += series.imageCount;
    parts << Fmt::counted(images, QStringLiteral("DICOM image"));
  }
  if (study.has3D()) parts << QStringLiteral("3D");
  return parts.join(QStringLiteral(" · "));
}

QString calendarNotes(const std::optional<QString>& documentTitle) {
  return QStringLiteral("From your health records (Orvane): ") + documentTitle.value_or(QString());
}

}  // namespace orvane::app::Dashboard
