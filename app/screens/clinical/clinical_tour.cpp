#include "screens/clinical/clinical_tour.h"

#include <functional>
#include <memory>

#include <QAbstractItemView>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

#include "kit/row_list.h"
#include "kit/scroll_tour.h"
#include "model/app_model.h"
#include "model/tour_scroll.h"
#include "screens/clinical/clinical_detail.h"
#include "screens/clinical/clinical_screen.h"
#include "screens/clinical/medication_timeline_view.h"
#include "screens/clinical/vaccinations_view.h"

namespace orvane::app::ClinicalTour {

namespace {

// Whether the last wording of the full list stands in view (not before the list is laid out).
bool lastWordingInView(const ClinicalDetail& detail) {
  const auto* rest = detail.findChild<InlineListView*>("restOfWordings");
  if (!rest || !rest->isLaidOut()) return false;
  return rest->mapTo(detail.viewport(), QPoint(0, rest->height())).y() <= detail.viewport()->height();
}

// Calls `then` once `signal` of `sender` is next emitted.
template <typename Sender, typename Signal>
void once(Sender* sender, Signal signal, QObject* context, std::function<void()> then) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  *connection = QObject::connect(sender, signal, context, [connection, then = std::move(then)] {
    QObject::disconnect(*connection);
    then();
  });
}

void showMedications(ClinicalScreen& screen, AppModel& model) {
  screen.setTab(QStringLiteral("medications"));
  // The pass ends a moment after the chosen medication's mentions are shown.
  const auto settle = [&model] {
    QTimer::singleShot(model.pause(300), &model, [&model] { model.tourScroll().finish(); });
  };
  if (!screen.readingMentions()) return settle();
  once(&screen, &ClinicalScreen::mentionsLoaded, &screen, settle);
}

void pageVaccinations(ClinicalScreen& screen, AppModel& model) {
  screen.setTab(QStringLiteral("vaccinations"));
  auto* vaccinations = screen.findChild<VaccinationsView*>("vaccinationsView");
  const auto page = [&screen, &model, vaccinations] {
    ScrollTour::pageThrough(vaccinations->verticalScrollBar(), model.pause(10),
                            [&screen, &model] { showMedications(screen, model); });
  };
  if (vaccinations->isLoaded()) return page();
  once(vaccinations, &VaccinationsView::loadedChanged, vaccinations, page);
}

void pageMedicationTimeline(ClinicalScreen& screen, AppModel& model) {
  screen.setTab(QStringLiteral("timeline"));
  auto* timeline = screen.findChild<MedicationTimelineView*>("medicationTimeline");
  if (!timeline) return pageVaccinations(screen, model);
  const auto page = [&screen, &model, timeline] {
    auto* rows = timeline->findChild<QAbstractItemView*>("timelineRows");
    ScrollTour::pageThrough(rows->verticalScrollBar(), model.pause(10),
                            [&screen, &model] { pageVaccinations(screen, model); });
  };
  if (!timeline->isRefreshing()) return page();
  once(timeline, &MedicationTimelineView::entriesShown, timeline, page);
}

void pageDetail(ClinicalScreen& screen, AppModel& model) {
  // Down to the end, then every wording listed and paged through, a page step at a time.
  QTimer::singleShot(model.pause(300), &screen, [&screen, &model] {
    auto* detail = screen.findChild<ClinicalDetail*>("clinicalDetail");
    QScrollBar* bar = detail->verticalScrollBar();
    const int pause = model.pause(10);
    const auto vaccinations = [&screen, &model] { pageMedicationTimeline(screen, model); };
    ScrollTour::pageThrough(bar, pause, [detail, bar, pause, vaccinations] {
      auto* more = detail->findChild<QPushButton*>("moreWordings");
      if (!more) return vaccinations();
      bar->setValue(0);
      more->click();
      // Through the wordings: until the last one stands in view.
      ScrollTour::pageThrough(bar, pause, vaccinations, [detail] { return lastWordingInView(*detail); });
    });
  });
}

void scroll(ClinicalScreen& screen, AppModel& model) {
  // The entry with the most mentions: the condition with the longest list.
  screen.setTab(QStringLiteral("conditions"));
  const Clinical::Condition* most = nullptr;
  for (const Clinical::Condition& condition : model.conditions()) {
    if (!most || condition.mentionList.size() > most->mentionList.size()) most = &condition;
  }
  if (!most) {
    model.tourScroll().finish();
    return;
  }
  screen.select(QString::fromStdString(most->id));
  // The entry's mentions are paged through once they are read.
  if (!screen.readingMentions()) return pageDetail(screen, model);
  once(&screen, &ClinicalScreen::mentionsLoaded, &screen, [&screen, &model] { pageDetail(screen, model); });
}

}  // namespace

void attach(ClinicalScreen& screen, AppModel& model) {
  QObject::connect(&model.tourScroll(), &TourScroll::requested, &screen, [&screen, &model](SidebarItem item) {
    if (item == SidebarItem::clinical) scroll(screen, model);
  });
}

}  // namespace orvane::app::ClinicalTour
