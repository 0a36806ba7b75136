#pragma once

// A metric's rows kept compactly: a sensor gives a reading every five minutes, a million in ten
// years, and the texts of those rows repeat (the name, unit, source, device, document). Each row
// keeps its numbers as numbers and its texts as positions in small tables of distinct texts; the
// columns that come together (everything but the day, value and moment) are kept once per distinct
// combination. A moment written the usual way ("2024-05-01T07:30:00+02:00") is kept as its digits
// and a position in a table of zone texts. No widgets.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringView>

#include "core/platform/large_pages.h"
#include "model/labs/measurement_row.h"

namespace orvane::app {

class MeasurementStore;

// One stored row as its columns read: the texts are the store's own (not copied), the moment is
// written out only when asked for.
struct StoredRow {
  const MeasurementStore* store;
  std::uint32_t index;
  const QString& name;
  const QString& date;
  std::optional<double> value;
  const QString& valueText;
  const QString& unit;
  const QString& source;
  const QString& detail;
  const QString& docID;
  std::optional<int> page;
  const QString& flag;
  const QString& refRange;
  const QString& metadata;
  const QString& unitOriginal;
  std::optional<double> valueOriginal;
  const QString& docDate;
  std::optional<std::int64_t> healthSampleKey;
  const QString& glucoseMealTime;

  bool hasAt() const;
  // The moment as stored ("" when there is none).
  QString at() const;
  bool isRecord() const;
  std::optional<QString> flagValue() const { return flag.isEmpty() ? std::nullopt : std::optional(flag); }
  // The row as a value of its own.
  MeasurementRow row() const;
  operator MeasurementRow() const { return row(); }
};

// What tells the moments of two rows apart: equal keys are equal texts.
struct MomentKey {
  std::uint64_t number = 0;  // a moment kept as digits (0: none, or kept as text)
  QStringView text;          // a moment kept as text, in the store
  bool operator==(const MomentKey&) const = default;
};

class MeasurementStore {
 public:
  using Index = std::uint32_t;

  std::size_t size() const { return rows_.size(); }
  StoredRow row(Index i) const;

  const QString& date(Index i) const { return texts_[rows_[i].date]; }
  // The positions of the row's day among the texts and of its repeated columns among their
  // combinations: rows of equal positions have equal days, or equal columns.
  Index dateIndex(Index i) const { return rows_[i].date; }
  Index shapeIndex(Index i) const { return rows_[i].shape; }
  std::optional<double> value(Index i) const {
    return rows_[i].flags & kHasValue ? std::optional(rows_[i].value) : std::nullopt;
  }
  const QString& unit(Index i) const { return texts_[shape(i).unit]; }
  const QString& source(Index i) const { return texts_[shape(i).source]; }
  const QString& detail(Index i) const { return texts_[shape(i).detail]; }
  const QString& name(Index i) const { return texts_[shape(i).name]; }
  const QString& metadata(Index i) const { return texts_[shape(i).metadata]; }
  const QString& glucoseMealTime(Index i) const { return texts_[shape(i).glucoseMealTime]; }
  const QString& valueText(Index i) const { return texts_[shape(i).valueText]; }
  bool isDocument(Index i) const { return shape(i).kind == Kind::document; }
  bool isRecord(Index i) const { return shape(i).kind == Kind::document || shape(i).kind == Kind::log; }
  bool hasAt(Index i) const { return rows_[i].zone != kNoMoment; }
  // The moment's text written into `buffer` (at least 40 characters), or its text in the store.
  QStringView atView(Index i, char16_t* buffer) const;
  QString at(Index i) const;
  MomentKey momentKey(Index i) const;
  // The instant of the row's moment, else of its day (momentOf).
  std::optional<Instant> moment(Index i) const { return moment(i, date(i)); }
  // The instant of the row's moment, else of `date`.
  std::optional<Instant> moment(Index i, const QString& date) const;
  // "HH:mm" of the moment (timeOf).
  QString timeText(Index i) const;

  // What is held, worked out from the members: the rows, the combinations, the texts and the zones.
  std::size_t bytes() const;
  std::size_t distinctTexts() const { return texts_.size(); }
  std::size_t distinctShapes() const { return shapes_.size(); }
  // The unit of the rows of a combination (shapeIndex).
  const QString& unitOfShape(Index shape) const { return texts_[shapes_[shape].unit]; }

  // Rows added one by one (from a query's cells, or as values).
  class Builder {
   public:
    Builder();
    ~Builder();
    Builder(const Builder&) = delete;
    Builder& operator=(const Builder&) = delete;
    // A text of a column, kept once. `column` tells repeated texts of one column apart quickly.
    Index text(int column, QStringView text, bool null);
    // The same from a query's bytes (UTF-8), converted only when they differ from the column's last.
    Index textUtf8(int column, std::string_view bytes, bool null);
    struct Shape {
      Index name = 0, valueText = 0, unit = 0, source = 0, detail = 0, docID = 0, flag = 0, refRange = 0,
            metadata = 0, unitOriginal = 0, docDate = 0, glucoseMealTime = 0;
      std::optional<int> page;
      std::optional<double> valueOriginal;
      bool operator==(const Shape&) const = default;
      friend size_t qHash(const Shape& s, size_t seed = 0) {
        return qHashMulti(seed, s.name, s.valueText, s.unit, s.source, s.detail, s.docID, s.flag, s.refRange,
                          s.metadata, s.unitOriginal, s.docDate, s.glucoseMealTime, s.page.value_or(-1),
                          s.valueOriginal.value_or(0));
      }
    };
    void add(const Shape& shape, Index date, std::optional<double> value, QStringView at, bool atNull,
             std::optional<std::int64_t> healthSampleKey);
    // The same with the moment as UTF-8 bytes (a query's or a file's; `at` nullopt: NULL): one
    // written the usual way in ASCII is read from the bytes as they are.
    void addUtf8(const Shape& shape, Index date, std::optional<double> value,
                 std::optional<std::string_view> at, std::optional<std::int64_t> healthSampleKey);
    void add(const MeasurementRow& row);
    // The rows of another store after those added so far, as if added one by one.
    void append(const MeasurementStore& other);
    std::size_t size() const;
    // Room for `more` rows after those added so far, made at once.
    void reserveMore(std::size_t more);
    // The rows added so far (valid until the next add or finish).
    const MeasurementStore& current() const;
    std::shared_ptr<const MeasurementStore> finish();

   private:
    // The position of a combination of columns, kept once.
    Index shapeOf(const Shape& shape);
    std::uint16_t zoneOf(QStringView zone);
    struct State;
    std::unique_ptr<State> s_;
  };

 private:
  enum class Kind : std::uint8_t { document, log, health, other };
  static constexpr std::uint8_t kHasValue = 1, kHasSampleKey = 2;
  static constexpr std::uint16_t kNoMoment = 0xFFFF, kTextMoment = 0xFFFE;
  struct Row {
    double value = 0;
    std::int64_t at = 0;  // the moment's digits, or the position of its text
    std::int64_t sampleKey = 0;
    Index shape = 0;
    Index date = 0;
    std::uint16_t zone = kNoMoment;  // position in zones_, or kNoMoment, kTextMoment
    std::uint8_t flags = 0;
  };
  struct Shape {
    Index name = 0, valueText = 0, unit = 0, source = 0, detail = 0, docID = 0, flag = 0, refRange = 0,
          metadata = 0, unitOriginal = 0, docDate = 0, glucoseMealTime = 0;
    std::optional<int> page;
    std::optional<double> valueOriginal;
    Kind kind = Kind::other;
  };
  struct Zone {
    QString text;
    std::optional<int> offset;  // seconds east of UTC, when the zone reads as one
  };
  const Shape& shape(Index i) const { return shapes_[rows_[i].shape]; }

  platform::LargeVector<Row> rows_;
  std::vector<Shape> shapes_;
  std::vector<QString> texts_;  // 0: null
  std::vector<Zone> zones_;
};

// The store's positions newest first: Analyte::oldestFirst reversed, rows it ranks equal the later
// written first. `head` holds the positions of the rows read first, newest first as a rule; the
// others follow them in the store, read after them.
platform::LargeVector<std::uint32_t> newestFirstOrder(const MeasurementStore& store,
                                                      platform::LargeVector<std::uint32_t> head);

// One result of a metric: its rows in the store, the leading row first.
class MetricGroup {
 public:
  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = StoredRow;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = StoredRow;
    const_iterator(const MetricGroup* group, std::size_t k) : group_(group), k_(k) {}
    StoredRow operator*() const { return (*group_)[k_]; }
    const_iterator& operator++() {
      ++k_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++k_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return k_ == other.k_; }

   private:
    const MetricGroup* group_;
    std::size_t k_;
  };

  MetricGroup(const MeasurementStore& store, const std::uint32_t* rows, std::uint32_t count)
      : store_(&store), rows_(rows), count_(count) {}
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  StoredRow front() const { return store_->row(rows_[0]); }
  StoredRow operator[](std::size_t k) const { return store_->row(rows_[k]); }
  // The store's position of the k-th row.
  std::uint32_t position(std::size_t k) const { return rows_[k]; }
  const MeasurementStore& store() const { return *store_; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, count_}; }

 private:
  const MeasurementStore* store_;
  const std::uint32_t* rows_;
  std::uint32_t count_;
};

// The results of a metric, newest first, or a choice of them (a meal filter, a period): the rows
// and the grouping are shared by every copy, a choice holds the numbers of its groups.
class MetricGroups {
 public:
  // Rows of one result each under one grouping, in the order given.
  struct Grouping {
    platform::LargeVector<std::uint32_t> members;  // store positions, group after group
    platform::LargeVector<std::uint32_t> starts;   // where each group begins, and the end
  };

  class const_iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = MetricGroup;
    using difference_type = std::ptrdiff_t;
    using pointer = void;
    using reference = MetricGroup;
    const_iterator(const MetricGroups* groups, std::size_t i) : groups_(groups), i_(i) {}
    MetricGroup operator*() const { return (*groups_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator was = *this;
      ++i_;
      return was;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    const MetricGroups* groups_;
    std::size_t i_;
  };

  MetricGroups();
  MetricGroups(std::shared_ptr<const MeasurementStore> store, std::shared_ptr<const Grouping> grouping);

  std::size_t size() const { return all_ ? grouping_->starts.size() - 1 : picked_.size(); }
  bool empty() const { return size() == 0; }
  MetricGroup operator[](std::size_t i) const {
    const std::uint32_t g = number(i);
    return {*store_, grouping_->members.data() + grouping_->starts[g],
            grouping_->starts[g + 1] - grouping_->starts[g]};
  }
  MetricGroup front() const { return (*this)[0]; }
  MetricGroup back() const { return (*this)[size() - 1]; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }
  // The number of the i-th group among all of the grouping.
  std::uint32_t number(std::size_t i) const { return all_ ? static_cast<std::uint32_t>(i) : picked_[i]; }
  // The groups at these positions (in this order).
  MetricGroups picked(const platform::LargeVector<std::uint32_t>& positions) const;
  const MeasurementStore& store() const { return *store_; }
  const std::shared_ptr<const MeasurementStore>& sharedStore() const { return store_; }
  // What is held: the store, the grouping and the choice, worked out from their members.
  std::size_t bytes() const;

 private:
  std::shared_ptr<const MeasurementStore> store_;
  std::shared_ptr<const Grouping> grouping_;
  bool all_ = true;
  platform::LargeVector<std::uint32_t> picked_;
};

}  // namespace orvane::app
