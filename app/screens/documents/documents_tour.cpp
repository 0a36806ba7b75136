#include "screens/documents/documents_tour.h"

#include <QComboBox>
#include <QPointer>
#include <QTimer>

#include "model/app_model.h"
#include "model/tour_scroll.h"
#include "screens/documents/documents_screen.h"

namespace orvane::app::DocumentsTour {

namespace {

// Picks the entry at `index` as a click in the open list would.
void choose(QComboBox& picker, int index) {
  picker.setCurrentIndex(index);
  emit picker.activated(index);
}

void filterByType(DocumentsScreen& screen, AppModel& model) {
  QPointer<QComboBox> picker = screen.findChild<QComboBox*>("typePicker");
  // "All types", a separator, then the types.
  constexpr int firstType = 2;
  if (!picker || picker->count() <= firstType) {
    model.tourScroll().finish();
    return;
  }
  choose(*picker, firstType);
  QTimer::singleShot(model.pause(700), &screen, [picker, &model] {
    if (picker) choose(*picker, 0);
    QTimer::singleShot(model.pause(300), &model, [&model] { model.tourScroll().finish(); });
  });
}

}  // namespace

void attach(DocumentsScreen& screen, AppModel& model) {
  QObject::connect(&model.tourScroll(), &TourScroll::requested, &screen, [&screen, &model](SidebarItem item) {
    if (item == SidebarItem::documents) filterByType(screen, model);
  });
}

}  // namespace orvane::app::DocumentsTour
