/*
 * Builds a scrolling column of facts about one imaging study, from its reports down to its
 * record's details. The constructor does the whole job in one pass and keeps neither the study nor
 * the model as a member, so a changed study needs a new pane. What the buttons need later is
 * copied into their handlers: document ids, viewer paths and the library root. The model itself is
 * held by reference there. Report rows come from a static function, so a row can be made without a
 * pane.
 */
#include "screens/imaging/study_info_pane.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "kit/chart_palette.h"
#include "kit/icons.h"
#include "kit/live_palette.h"
#include "kit/plural.h"
#include "model/app_model.h"
#include "model/imaging_study_view.h"
#include "screens/imaging/imaging_text.h"

namespace orvane::app {

namespace {

using ImagingText::makeSecondary;
using ImagingText::plain;

QLabel* secondary(const QString& text, double scale = 1.0) {
  QLabel* label = plain(text);
  makeSecondary(label, scale);
  return label;
}

QLabel* sectionHeader(const QString& text) {
  QLabel* label = plain(text);
  QFont font = label->font();
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setContentsMargins(0, 12, 0, 2);
  return label;
}

QLabel* symbol(const QString& name) {
  auto* icon = new QLabel;
  // The symbol's colour is baked into the pixmap, so the pixmap is made inside the callback, which
  // can run again for another palette. The name is captured by value because the callback outlives
  // this call.
  LivePalette::follow(icon, [icon, name] {
    icon->setPixmap(Icons::symbol(name, secondaryColor(QApplication::palette())).pixmap(18, 18));
  });
  // Four pixels wider than the 18 pixel symbol, so the texts beside it start at the same place in
  // each row.
  icon->setFixedWidth(22);
  return icon;
}

}  // namespace

QWidget* StudyInfoPane::reportRow(AppModel& model, const QString& id) {
  // The document may be absent from the model: the title then falls back to the id and the summary
  // is left out, but the row and its button are still made.
  const std::optional<DocRow> doc = model.document(id);
  auto* row = new QWidget;
  row->setObjectName("reportRow");
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->setSpacing(10);
  layout->addWidget(symbol("doc.text"), 0, Qt::AlignTop);
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  QLabel* title = plain(doc ? doc->title : id);
  QFont medium = title->font();
  medium.setWeight(QFont::Medium);
  title->setFont(medium);
  title->setWordWrap(true);
  column->addWidget(title);
  column->addWidget(secondary(Imaging::documentLine(doc), 0.85));
  if (doc && doc->summary) {
    QLabel* summary = secondary(*doc->summary, 0.95);
    summary->setWordWrap(true);
    // Caps the summary at four lines plus two pixels: with a line spacing of 16 that is 66. Word
    // wrap alone would let a long summary push the following rows far down.
    summary->setMaximumHeight(summary->fontMetrics().lineSpacing() * 4 + 2);
    column->addWidget(summary);
  }
  layout->addLayout(column, 1);
  auto* open = new QPushButton("Open", row);
  open->setObjectName("openReport");
  // The model is the connection's context, so the handler ends with it. The id is copied, as the
  // caller's string may be a temporary.
  QObject::connect(open, &QPushButton::clicked, &model, [&model, id] { model.open(id); });
  layout->addWidget(open, 0, Qt::AlignTop);
  return row;
}

StudyInfoPane::StudyInfoPane(AppModel& model, const ImagingStudy& study,
                             std::function<void(const QString&)> openHere, QWidget* parent)
    : QScrollArea(parent) {
  setObjectName("studyInfoPane");
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  auto* content = new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(16, 4, 16, 16);
  layout->setSpacing(4);

  layout->addWidget(sectionHeader("Reports stored with this study"));
  if (study.reportDocumentIds.empty())
    layout->addWidget(secondary("No report documents in the study folder."));
  for (const std::string& id : study.reportDocumentIds)
    layout->addWidget(reportRow(model, QString::fromStdString(id)));

  // No list and an empty list are treated alike: heading and note go too. The reports section
  // above instead says that it is empty.
  if (study.relatedDocumentIds && !study.relatedDocumentIds->empty()) {
    layout->addWidget(sectionHeader("Documents dated within 3 days of the study"));
    for (const std::string& id : *study.relatedDocumentIds)
      layout->addWidget(reportRow(model, QString::fromStdString(id)));
    layout->addWidget(secondary(
        QStringLiteral("Matched by date only \u2014 they may or may not discuss these images."), 0.85));
  }

  layout->addWidget(sectionHeader("DICOM series on the CD"));
  for (const DicomSeries& series : study.dicomSeries) {
    auto* row = new QHBoxLayout;
    // A series without a number still gets a label of the fixed width, which keeps the
    // descriptions in one column.
    QLabel* number = secondary(series.number ? "#" + QString::number(*series.number) : QString());
    number->setFixedWidth(36);
    row->addWidget(number);
    row->addWidget(plain(QString::fromStdString(series.description)), 1);
    row->addWidget(secondary(QString::fromStdString(series.modality.value_or(""))));
    QLabel* count = secondary(Fmt::counted(series.imageCount, QStringLiteral("image")));
    count->setFixedWidth(90);
    count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(count);
    layout->addLayout(row);
  }

  if (!study.viewers.empty()) {
    layout->addWidget(sectionHeader("3D viewers"));
    // Read once and copied into each browser handler, since the handlers run long after this
    // constructor has returned.
    const auto root = model.libraryRoot();
    for (const WebViewer& viewer : study.viewers) {
      auto* row = new QHBoxLayout;
      row->addWidget(symbol("rotate.3d"));
      row->addWidget(plain(QString::fromStdString(viewer.title)), 1);
      auto* here = new QPushButton("Open here");
      here->setObjectName("openHere");
      // Copied out of the study, which the pane doesn't own and which may be gone by the time of
      // the click.
      const QString path = QString::fromStdString(viewer.path);
      connect(here, &QPushButton::clicked, this, [openHere, path] { openHere(path); });
      auto* browser = new QPushButton("Open in browser");
      browser->setObjectName("openInBrowser");
      connect(browser, &QPushButton::clicked, this,
              [root, p = viewer.path] { Imaging::openOnDesktop(Imaging::desktopFile(root, p)); });
      row->addWidget(here);
      row->addWidget(browser);
      layout->addLayout(row);
    }
  }

  layout->addWidget(sectionHeader("Details"));
  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(16);
  // Adds one label and value pair, or nothing when the value is absent, so the grid has no blank
  // rows for missing facts.
  auto add = [&](const QString& label, const std::optional<std::string>& value) {
    if (!value) return;
    // An empty QGridLayout already reports one row, so the first pair lands in row 1 and row 0
    // stays unused. From then on the count is the next free row.
    const int r = grid->rowCount();
    grid->addWidget(secondary(label), r, 0, Qt::AlignTop);
    QLabel* text = plain(QString::fromStdString(*value));
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    grid->addWidget(text, r, 1);
  };
  add("Folder", study.path);
  add("DICOM study description", study.rawDescription());
  add("DICOM body part", study.bodyPart);
  add("Institution", study.institution);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  // Takes up the spare height, so a short study stays at the top of the pane.
  layout->addStretch();
  // Hands the finished content to the scroll area, which owns it from here. QScrollArea wants the
  // layout in place before this call.
  setWidget(content);
}

}  // namespace orvane::app
