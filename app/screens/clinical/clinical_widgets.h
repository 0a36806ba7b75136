#pragma once

// Small pieces the clinical views share: a chip in one of the clinical tones, a rounded box of
// rows with dividers between them, and plain-text labels in the views' text styles.

#include <QColor>
#include <QFont>
#include <QString>

#include "model/clinical_items.h"

class QLabel;
class QVBoxLayout;
class QWidget;

namespace orvane::app::ClinicalWidgets {

QColor tone(ClinicalView::ChipText::Tone tone, const QPalette& palette);
QWidget* chip(const ClinicalView::ChipText& chip, QWidget* parent);
// A wrapping plain-text label; scale and weight relative to the parent's font.
QLabel* label(const QString& text, QWidget* parent, double scale = 1.0, QFont::Weight weight = QFont::Normal,
              bool secondary = false);
// A rounded box on the secondary background; rows go into its layout with box-dividers between.
QWidget* box(QWidget* parent, QVBoxLayout** rows);
void addDivider(QVBoxLayout* rows, QWidget* parent, int inset = 0);

}  // namespace orvane::app::ClinicalWidgets
