#pragma once

// The small views every screen shares: a titled card, a section title, a statistic tile, the
// badge of a flagged result.

#include <functional>
#include <optional>

#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace orvane::app {

// A label that shows its text as written, never as rich text.
QLabel* plainLabel(const QString& text, QWidget* parent);

// A titled panel on a rounded fill of the secondary background. The action button shows only
// when both its title and its action are given.
class Card : public QWidget {
  Q_OBJECT

 public:
  Card(const QString& title, const std::optional<QString>& systemImage = std::nullopt,
       const std::optional<QString>& actionTitle = std::nullopt, std::function<void()> action = {},
       bool fillHeight = false, QWidget* parent = nullptr);
  // Where the caller puts the card's content.
  QVBoxLayout* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QVBoxLayout* content_;
};

// A section title with an optional subtitle and a trailing view at the right end.
class SectionHeader : public QWidget {
  Q_OBJECT

 public:
  SectionHeader(const QString& title, const std::optional<QString>& subtitle = std::nullopt,
                QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

// A statistic: its title in the caption style above the content, on a rounded fill.
class StatTile : public QWidget {
  Q_OBJECT

 public:
  StatTile(const QString& title, QWidget* content = nullptr, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The flag a document gave a result, shown only for "high", "low" and "abnormal"; otherwise the
// badge takes no space.
class FlagBadge : public QWidget {
  Q_OBJECT

 public:
  explicit FlagBadge(const std::optional<QString>& flag = std::nullopt, bool compact = false,
                     QWidget* parent = nullptr);
  void setFlag(const std::optional<QString>& flag);
  static bool shows(const std::optional<QString>& flag);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QString> flag_;
  bool compact_;
};

}  // namespace orvane::app
