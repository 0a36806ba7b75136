/*
 * Turns medications and their dated marks into what a timeline draws: rows, dots, bars, a time
 * axis and the texts around them. query() makes bounds from a chosen range, entries() keeps and
 * orders the medications that meet them, and each entry then gives its dots through taken() and
 * other() and its bars through segments(), which builds on taken(). find() runs that chain as one
 * task and hands over the results. For the axis, domain() takes the kept entries and ticks() takes
 * the domain. Between calls only the wording patterns in segments() are kept.
 */
#include "model/medication_timeline.h"

#include <algorithm>
#include <chrono>

#include <QLocale>
#include <QRegularExpression>

#include "core/clinical/clinical.h"
#include "kit/format.h"
#include "kit/plural.h"
#include "kit/std_text.h"
#include "model/app_model.h"

namespace orvane::app::MedicationTimeline {

namespace {

// Instants count seconds, so this is a day of fixed length. It serves for the margins of the axis,
// where an hour gained or lost at a clock change is harmless.
constexpr double day = 86'400;
// Records this many calendar days apart still join (days, not seconds, so a clock change between
// them does not matter).
constexpr qint64 joinDays = 1'098;

// Gives nothing for a text that Clinical::day cannot read; callers skip such a date instead of
// failing.
std::optional<Instant> instant(const std::string& text) {
  const auto point = Clinical::day(text);
  if (!point) return std::nullopt;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(point->time_since_epoch()).count();
  return instantOf(QDateTime::fromMSecsSinceEpoch(ms));
}

// A dose wording as the single-dose rule reads it: accents dropped ("jednorázově"), every kind of
// space a plain one (no-break, thin), every dash a hyphen ("once–daily"), and brackets gone
// ("once (in the morning)").
QString plainWording(const QString& detail) {
  // Compatibility decomposition splits an accented letter into its base letter and a combining
  // mark, so skipping the marks below is enough to drop the accents.
  const QString decomposed = detail.normalized(QString::NormalizationForm_KD);
  QString out;
  out.reserve(decomposed.size());
  for (const QChar c : decomposed) {
    const char16_t u = c.unicode();
    if (c.category() == QChar::Mark_NonSpacing) continue;
    // A bracket becomes a space, not nothing, so the words on both sides stay apart. The pattern
    // in segments() accepts a run of spaces after "once".
    if (c.isSpace() || u == u'(' || u == u')' || u == u'[' || u == u']' || u == u'{' || u == u'}')
      out += u' ';
    else if ((u >= 0x2010 && u <= 0x2015) || u == 0x2212)
      out += u'-';
    else
      out += c;
  }
  return out;
}

// Needs at least one date, as does earliest(): the iterator is dereferenced unchecked. entries()
// keeps this true by dropping medications without a readable date.
Instant latest(const Entry& e) {
  return *std::max_element(e.dates.begin(), e.dates.end());
}

Instant earliest(const Entry& e) {
  return *std::min_element(e.dates.begin(), e.dates.end());
}

// A partial date ("2021-03", "2021") that a full date of the same medication already covers.
bool covered(const Clinical::Mark& mark, const std::vector<Clinical::Mark>& marks) {
  if (mark.date.size() >= 10) return false;
  // Only a full date can cover: "2021" is hidden by "2021-03-05" but not by "2021-03". The start
  // of the text is compared, so no date needs parsing.
  return std::any_of(marks.begin(), marks.end(), [&](const Clinical::Mark& other) {
    return other.date.size() >= 10 && other.date.compare(0, mark.date.size(), mark.date) == 0;
  });
}

QString mentions(std::int64_t n) {
  return Fmt::counted(n, QStringLiteral("mention"));
}

}  // namespace

std::vector<Taken> Entry::taken() const {
  std::vector<Taken> out;
  for (const auto& mark : med.marks) {
    if (!mark.taking || covered(mark, med.marks)) continue;
    if (auto date = instant(mark.date)) out.push_back({*date, fromStd(mark.status)});
  }
  // Stable, so records of one day keep the order of the marks. segments() depends on it: the last
  // record of a day decides whether the bar ends there.
  std::stable_sort(out.begin(), out.end(), [](const Taken& a, const Taken& b) { return a.date < b.date; });
  return out;
}

std::vector<Instant> Entry::other() const {
  std::vector<Instant> out;
  for (const auto& mark : med.marks) {
    if (mark.taking || covered(mark, med.marks)) continue;
    if (auto date = instant(mark.date)) out.push_back(*date);
  }
  return out;
}

// Walks the sorted records once; each one either extends the last bar or opens a new one. Records
// on 2018-01-01, 2020-01-01 and 2024-01-01 give two bars: the first gap is 730 days and joins, the
// second is 1,461 days and exceeds joinDays.
std::vector<Segment> Entry::segments() const {
  // "once" marks a single dose, but not where how often or when in the day follows it: "once
  // daily", "once-a-day", "once/day", "once, daily", "once in 2 weeks", "once per two weeks", "once
  // in a week", "once in one week", "once a fortnight", "once at bedtime" and "once at 8 am" are
  // taken for good. After "given once" only how often counts: "given once in the evening" was one
  // dose.
  static const QString often = QStringLiteral(
      "(?:(?:a|an|per|each|every)[\\s-]+)?(?:daily|nightly|weekly|fortnightly|monthly|yearly|annually|day|"
      "night|week|fortnight|month|year)\\b|(?:each|every|per)[\\s-]+(?:morning|evening|afternoon)\\b|"
      "every\\b|(?:in|per)\\s+(?:\\d+|a|an|one|two|three|four|five|six|seven|eight|nine|ten|eleven|twelve)"
      "\\s+"
      "(?:days?|weeks?|months?|years?)\\b");
  // Clock times end in a lookahead because a word boundary fails after "a.m." before a space. The
  // lookahead also keeps "h" from matching the start of a longer word.
  static const QString when = QStringLiteral(
      "(?:(?:in\\s+the|at|with|before|after)[\\s-]+)?(?:morning|evening|afternoon|bedtime|noon|night|"
      "breakfast|lunch|dinner|supper)\\b|at\\s+\\d{1,2}(?:[:.]\\d{2})?\\s*(?:am|pm|a\\.m\\.|p\\.m\\.|h|"
      "o'clock)(?![a-z])|at\\s+\\d{1,2}[:.]\\d{2}\\b");
  // %1 is how often, %2 when in the day. "given once in the evening" matches the first branch,
  // which tests only %1, while "given once daily" fails both branches. The text must have gone
  // through plainWording, since the third branch is spelled without accents.
  static const QRegularExpression single(
      QStringLiteral("\\bgiven\\s+once\\b(?![\\s,/-]*(?:%1))|\\bonce\\b(?![\\s,/-]*(?:%1|%2))|"
                     "jednorazo[vw]|single\\s+dose")
          .arg(often, when),
      QRegularExpression::CaseInsensitiveOption);
  const bool singleDose = single.match(plainWording(fromStd(med.detail))).hasMatch();
  std::vector<Segment> bars;
  bool afterStop = false;
  for (const Taken& t : taken()) {
    // The gap is measured from the end of the bar, not its start, so a chain of close records may
    // run far longer than joinDays. A single dose never joins, so each of its records stands
    // alone.
    if (!bars.empty() && !afterStop && !singleDose &&
        localDay(bars.back().to).daysTo(localDay(t.date)) <= joinDays) {
      bars.back().to = t.date;
    } else {
      // A bar starts with no length, and a lone record leaves it so.
      bars.push_back({t.date, t.date});
    }
    // Set after the record has been placed, so a stop still extends its bar to its own date and
    // only the next record opens a new bar, however soon it follows.
    afterStop = t.status == QLatin1String("stopped");
  }
  return bars;
}

TimeRange range(const QString& raw) {
  return TimeRange::fromRaw(raw).value_or(TimeRange(TimeRange::all));
}

Query query(TimeRange range, const CustomPeriod& period, const QString& filter) {
  Query q{range.start(period), std::nullopt, filter};
  // Only a custom period has an upper bound. entries() drops what starts later than this instant,
  // so a medication first mentioned exactly then stays.
  if (range.value() == TimeRange::custom) q.end = instantOfDay(period.days().to);
  return q;
}

std::vector<Entry> entries(const std::vector<Clinical::Medication>& medications, TimeRange range,
                           const CustomPeriod& period, const QString& filter) {
  return entries(medications, query(range, period, filter));
}

// Keeps a medication when the span from its earliest to its latest date meets the period, even if
// no date lies inside: one mentioned in 2015 and 2024 is shown for 2018 to 2019. Its dates are not
// cut to the period.
std::vector<Entry> entries(const std::vector<Clinical::Medication>& medications, const Query& query) {
  const auto& start = query.start;
  const auto& end = query.end;
  const QString& filter = query.filter;
  std::vector<Entry> out;
  for (const auto& med : medications) {
    if (med.kind != Clinical::MedicationKind::medication) continue;
    Entry e{fromStd(med.id), med, {}};
    for (const auto& d : med.dates) {
      if (auto date = instant(d)) e.dates.push_back(*date);
    }
    if (e.dates.empty()) continue;
    if (start && latest(e) < *start) continue;
    if (end && earliest(e) > *end) continue;
    if (!filter.isEmpty()) {
      bool found = fromStd(med.name).contains(filter, Qt::CaseInsensitive) ||
                   fromStd(med.detail).contains(filter, Qt::CaseInsensitive);
      for (const auto& name : med.names) found = found || fromStd(name).contains(filter, Qt::CaseInsensitive);
      if (!found) continue;
    }
    out.push_back(std::move(e));
  }
  // Active medications come first, then the latest mentioned; ties keep the order of the list.
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    if (a.med.isActive != b.med.isActive) return a.med.isActive;
    return latest(a) > latest(b);
  });
  return out;
}

Domain domain(const std::vector<Entry>& shown, TimeRange range, const CustomPeriod& period, Instant now) {
  Domain d;
  if (auto start = range.start(period)) {
    d.lower = *start;
  } else {
    Instant first = now;
    bool any = false;
    for (const Entry& e : shown) {
      const Instant early = earliest(e);
      // The first entry replaces now instead of being compared with it, so now counts only when
      // nothing is shown.
      first = any ? std::min(first, early) : early;
      any = true;
    }
    d.lower = first - 90 * day;
  }
  // A custom period gets one day more, so that its last day lies within the axis.
  d.upper = range.value() == TimeRange::custom ? instantOfDay(period.days().to) + day : now + 45 * day;
  // Keeps the axis at least one day wide, even when the start lies at or after the end.
  d.lower = std::min(d.lower, d.upper - day);
  return d;
}

std::vector<Tick> ticks(const Domain& domain) {
  std::vector<Tick> out;
  const double years = (domain.upper - domain.lower) / 31'557'600.0;
  const QDate lower = dateTimeOf(domain.lower).date();
  if (years > 1.6) {
    // Years are picked by divisibility, so labels stay put as the domain shifts. From mid 2003 to
    // mid 2024 the step is 5, giving 2005, 2010, 2015 and 2020.
    const int step = years > 14 ? 5 : years > 7 ? 2 : 1;
    for (int y = lower.year() + 1;; ++y) {
      const QDate first(y, 1, 1);
      // Stops at a year QDate cannot hold, before an invalid date reaches instantOfDay.
      if (!first.isValid()) break;
      const Instant t = instantOfDay(first);
      if (t >= domain.upper) break;
      if (y % step == 0) out.push_back({t, QString::number(y)});
    }
    return out;
  }
  const QLocale locale;
  QDate month(lower.year(), lower.month(), 1);
  // Starts at the first of the month holding the lower edge, usually before it, hence the test
  // below. Beyond half a year odd months are dropped: mid January to mid January shows February,
  // April, June, August, October and December.
  for (Instant t = instantOfDay(month); t < domain.upper;
       month = month.addMonths(1), t = instantOfDay(month)) {
    if (t > domain.lower && !(years > 0.5 && month.month() % 2 == 1))
      out.push_back({t, locale.toString(month, QStringLiteral("MMM yy"))});
  }
  return out;
}

QString header(std::size_t shown, const QString& filter, const QString& phrase) {
  return Fmt::counted(static_cast<qint64>(shown), QStringLiteral("medication")) +
         (filter.isEmpty() ? QStringLiteral(" mentioned, ") : QStringLiteral(" matching, ")) + phrase;
}

QString emptyTitle(const QString& filter) {
  return filter.isEmpty()
             ? QStringLiteral("No medications in this period")
             : QStringLiteral("No medication matches \u201C") + filter + QStringLiteral("\u201D");
}

QString emptyDescription(const QString& filter) {
  return filter.isEmpty() ? QStringLiteral("Choose a longer period.")
                          : QStringLiteral("Clear the filter or choose a longer period.");
}

// An active medication reads "current" whatever its status says; hoverLine() goes by the status
// alone.
QString accessibleLabel(const Clinical::Medication& med) {
  QString text = fromStd(med.name) + QStringLiteral(", ") + mentions(med.mentions) + QStringLiteral(", ");
  text += med.takenFrom ? QStringLiteral("recorded as taken from ") + Fmt::date(fromStd(med.takenFrom)) +
                              QStringLiteral(" to ") + Fmt::date(fromStd(med.lastDate))
                        : QStringLiteral("asked about or offered, never recorded as taken");
  return text + QStringLiteral(", ") + (med.isActive ? QStringLiteral("current") : fromStd(med.status));
}

QString hoverLine(const Clinical::Medication& med) {
  QString text = fromStd(med.name);
  if (!med.detail.empty()) text += QStringLiteral(" · ") + fromStd(med.detail);
  text += QStringLiteral(" — ");
  text += med.status == "stopped" ? QStringLiteral("stopped ") + Fmt::date(fromStd(med.lastDate))
                                  : fromStd(med.status) + QStringLiteral(" at the latest mention");
  text += QStringLiteral("; ") + mentions(med.mentions) + QStringLiteral(", ");
  text += med.takenFrom ? QStringLiteral("recorded as taken from ") + Fmt::date(fromStd(med.takenFrom))
                        : QStringLiteral("never recorded as taken");
  return text + QStringLiteral(". Click to see every mention.");
}

QString helpText() {
  return QStringLiteral(
      "A filled dot is a document that records the medication as taken; a bar joins such records less than "
      "three "
      "years apart and ends at a stop. Hollow dots are questions, requests and offers. These are not exact "
      "start and "
      "stop dates. Click a row to list every mention.");
}

// Both lists passed to done have the same length and order: the marks at an index belong to the
// entry at that index.
void find(AppModel& model, QObject* receiver, const Query& query,
          std::function<void(std::vector<Entry>, std::vector<Marks>)> done) {
  using Found = std::pair<std::vector<Entry>, std::vector<Marks>>;
  model.tasks().run<Found>(
      QStringLiteral("clinical.medicationTimeline"), receiver,
      [lists = model.clinical(), query](std::stop_token) {
        // The work reads only what it captured, the clinical lists and the query, and not the
        // model.
        Found found{entries(lists->medications, query), {}};
        found.second.reserve(found.first.size());
        for (const Entry& entry : found.first)
          found.second.push_back({entry.taken(), entry.other(), entry.segments()});
        return found;
      },
      [done = std::move(done)](Found found) { done(std::move(found.first), std::move(found.second)); });
}

}  // namespace orvane::app::MedicationTimeline
