#pragma once
// Sets its items side by side and starts a new row when the next would cross the available width,
// like words in a paragraph. Rows align to the left, items to the top of their row.
#include <QLayout>
#include <QList>

namespace orvane::app {

class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int spacing = 8, int lineSpacing = 4);
  ~FlowLayout() override;

  int horizontalSpacing() const { return spacing_; }
  int lineSpacing() const { return lineSpacing_; }
  void setSpacings(int spacing, int lineSpacing);

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override { return items_.value(index); }
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;

  struct Placed {
    int index;
    QRect rect;  // relative to the layout's top-left corner
  };
  // The rows at an available width; a width of 0 or less leaves every item at its natural size.
  QList<Placed> arrange(int width, int* usedWidth = nullptr, int* height = nullptr) const;

 private:
  QList<QLayoutItem*> items_;
  int spacing_;
  int lineSpacing_;
};

}  // namespace orvane::app
