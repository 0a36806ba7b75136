#pragma once
// The period a chart screen shows: seven presets ending today, or the one custom period shared by
// the whole application, kept in an injectable key store.
#include <QDate>
#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "charts/chart_types.h"
#include "kit/preferences.h"

class QSettings;

namespace orvane::app {

// Where the custom period's three keys live.
class CustomPeriodStore {
 public:
  virtual ~CustomPeriodStore() = default;
  virtual std::optional<QString> value(const QString& key) const = 0;
  virtual void setValue(const QString& key, const QString& value) = 0;
};

class SettingsCustomPeriodStore final : public CustomPeriodStore {
 public:
  SettingsCustomPeriodStore();  // the application's standard settings
  explicit SettingsCustomPeriodStore(std::unique_ptr<QSettings> settings);
  ~SettingsCustomPeriodStore() override;
  std::optional<QString> value(const QString& key) const override;
  void setValue(const QString& key, const QString& value) override;

 private:
  std::unique_ptr<QSettings> settings_;
};

class MemoryCustomPeriodStore final : public CustomPeriodStore {
 public:
  std::optional<QString> value(const QString& key) const override;
  void setValue(const QString& key, const QString& value) override;

 private:
  QHash<QString, QString> values_;
};

// The custom period over a store. Reads the store afresh on every call; `changed` tells every
// picker and chart to redraw after a new period was set anywhere in the process.
class CustomPeriod : public QObject {
  Q_OBJECT
 public:
  static inline const QString fromKey = Preferences::rangeCustomFrom.key;
  static inline const QString toKey = Preferences::rangeCustomTo.key;
  static inline const QString stampKey = Preferences::rangeCustomStamp.key;

  explicit CustomPeriod(std::unique_ptr<CustomPeriodStore> store, std::function<QDate()> today = {},
                        QObject* parent = nullptr);
  ~CustomPeriod() override;

  // The application-wide period over the settings file.
  static CustomPeriod& shared();

  struct Days {
    QDate from;
    QDate to;
  };
  Days days() const;
  QString text() const;
  QString stamp() const;
  QDate today() const;
  void set(const QDate& from, const QDate& to);
  CustomPeriodStore& store() { return *store_; }

 signals:
  void changed();

 private:
  std::unique_ptr<CustomPeriodStore> store_;
  std::function<QDate()> today_;
};

class TimeRange {
 public:
  enum Case { m1, m3, y1, y3, y5, y10, all, custom };

  constexpr TimeRange(Case c = all) : case_(c) {}
  static std::optional<TimeRange> fromRaw(const QString& raw);
  static const QList<TimeRange>& allCases();
  static const QList<TimeRange>& presets();  // every case but custom

  Case value() const { return case_; }
  QString rawValue() const;
  QString label(const CustomPeriod& period) const;
  QString phrase(const CustomPeriod& period) const;
  std::optional<int> days(const CustomPeriod& period) const;
  CalendarUnit bucket(const CustomPeriod& period) const;
  std::optional<Instant> start(const CustomPeriod& period) const;
  std::optional<QString> endISO(const CustomPeriod& period) const;

  bool operator==(const TimeRange&) const = default;

 private:
  Case case_;
};

}  // namespace orvane::app
