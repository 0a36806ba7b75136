// The answer text of the Ask screen as it streams: each new text is applied to the document by
// changing only what differs, and the document must end up exactly as one built from the final
// text alone (characters, blocks, bold, italics, code and links), whatever the pieces were; and
// what is on screen after painting only what changed must be what a full redraw shows.

#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QVBoxLayout>
#include <QtTest>

#include "screens/ask/message_view.h"

using namespace orvane::app;

namespace {

// The document as runs of one look ("text|look"), blocks separated by "¶". Neighbouring
// fragments of one look are joined: how the document splits its fragments does not matter.
QStringList runs(const QTextDocument& doc) {
  QStringList out;
  QString look;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    if (block != doc.begin()) {
      out << QStringLiteral("\u00B6");
      look.clear();
    }
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      const QTextCharFormat f = fragment.charFormat();
      const QString next = QStringLiteral("b%1 i%2 %3 %4 %5 %6")
                               .arg(f.fontWeight() >= QFont::DemiBold)
                               .arg(f.fontItalic())
                               .arg(f.fontFamilies().toStringList().join(u','))
                               .arg(f.anchorHref())
                               .arg(f.foreground().color().name())
                               .arg(f.background().color().name());
      if (next == look) {
        out.last().insert(out.last().lastIndexOf(u'|'), fragment.text());
      } else {
        out << fragment.text() + u'|' + next;
        look = next;
      }
    }
  }
  return out;
}

QStringList built(const QString& text, const QColor& colour) {
  AnswerText fresh;
  fresh.setMarkdown(text, colour);
  return runs(*fresh.document());
}

}  // namespace

class AnswerTextTest : public QObject {
  Q_OBJECT

 private slots:
  void streamedEqualsBuiltAtOnce_data() {
    QTest::addColumn<QStringList>("texts");  // the text after each frame
    QTest::newRow("plain pieces") << QStringList{"Your", "Your LDL fell", "Your LDL fell to 2.9."};
    QTest::newRow("markers close later")
        << QStringList{"It was **hi", "It was **high** in", "It was **high** in *every* panel"};
    QTest::newRow("marker closes inside a piece")
        << QStringList{"a *b", "a *b* c", "a *b* c `d", "a *b* c `d` e"};
    QTest::newRow("link completes") << QStringList{
        "See the [pan", "See the [panel](orvane://doc/0123456789abcdef",
        "See the [panel](orvane://doc/0123456789abcdef?page=2) now"};
    QTest::newRow("lines and bullets")
        << QStringList{"First.\n", "First.\n\n- one\n- tw", "First.\n\n- one\n- two\n  * nested **b**"};
    QTest::newRow("restart after a tool call") << QStringList{"Let me check the", "", "Your LDL is **2.9**."};
    QTest::newRow("final text shorter") << QStringList{"Answer.\n\n**Follow-ups:**\n- A?", "Answer."};
    QTest::newRow("edit in the middle") << QStringList{"one two three", "one 2 three four"};
  }
  void streamedEqualsBuiltAtOnce() {
    QFETCH(QStringList, texts);
    const QColor colour(Qt::black);
    AnswerText streaming;
    for (const QString& text : texts) {
      streaming.setMarkdown(text, colour);
      QCOMPARE(runs(*streaming.document()), built(text, colour));
    }
    // Streaming keeps no undo history.
    QVERIFY(!streaming.document()->isUndoAvailable());
  }

  void colourChangeRedrawsEverything() {
    AnswerText text;
    text.setMarkdown(QStringLiteral("Could not **reach** the server"), Qt::black);
    text.setMarkdown(QStringLiteral("Could not **reach** the server"), Qt::red);
    QCOMPARE(runs(*text.document()), built(QStringLiteral("Could not **reach** the server"), Qt::red));
  }

  void heightFollowsTheText() {
    AnswerText text;
    text.resize(300, 10);
    text.setMarkdown(QStringLiteral("One line"), Qt::black);
    const int one = text.height();
    QString many;
    for (int i = 0; i < 40; ++i) many += QStringLiteral("A longer answer that wraps over lines. ");
    text.setMarkdown(many, Qt::black);
    QVERIFY(text.height() > 4 * one);
    text.setMarkdown(QStringLiteral("One line"), Qt::black);
    QCOMPARE(text.height(), one);
  }

  // A streaming answer is painted piece by piece (only the rows it gains, as it follows its
  // end): the window must show the same as a full redraw, also after the width changes and the
  // text wraps anew.
  void streamedPaintingMatchesAFullRedraw() {
    QScrollArea window;
    window.setWidgetResizable(true);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    auto* text = new AnswerText(page);
    column->addWidget(text);
    column->addStretch(1);
    window.setWidget(page);
    window.resize(420, 260);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto settle = [&] {
      for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents();
      window.verticalScrollBar()->setValue(window.verticalScrollBar()->maximum());
      for (int round = 0; round < 4; ++round) QCoreApplication::sendPostedEvents();
    };
    const auto shownAsDrawn = [&] {
      const QImage shown = window.screen()->grabWindow(window.winId()).toImage();
      const QImage drawn = window.grab().toImage();
      return shown.convertToFormat(QImage::Format_RGB32) == drawn.convertToFormat(QImage::Format_RGB32);
    };
    settle();
    QString answer;
    for (int piece = 0; piece < 60; ++piece) {
      answer += piece % 9 == 8 ? QStringLiteral("\n\n- **Item** %1 ").arg(piece)
                               : QStringLiteral("word%1 *more* text ").arg(piece);
      text->setMarkdown(answer, Qt::black);
      if (piece == 40) window.resize(330, 260);
      settle();
      QVERIFY2(shownAsDrawn(), qPrintable(QStringLiteral("after piece %1").arg(piece)));
    }
  }
};

QTEST_MAIN(AnswerTextTest)
#include "answer_text_test.moc"
