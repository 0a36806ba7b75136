// The mail folder the import reads: what the settings row says for a chosen, a default, a
// missing and an empty choice, and choosing one through the row's panel.

#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include "kit/palette.h"
#include "model/app_model.h"
#include "model/mail_folder.h"
#include "sheets/settings/mail_folder_row.h"
#include "tests/app/support/app_fixture.h"

using namespace orvane::app;
using orvane::app::testing::AppFixture;
using orvane::app::testing::snapshotDir;

// Checks how a mail folder choice is judged and changed. The table-driven test hands
// MailFolder::probe a chosen and a default path and compares the resulting status, and the
// sentence made from it, with the row's expectation. The other test starts from a stored choice
// that is gone, builds the settings row on the model, picks a real folder through the row's panel,
// and expects the stored value and both labels to follow. The choice has to be stored before the
// row is built, because the first checks read the row's starting state.
class MailFolderTest : public QObject {
  Q_OBJECT

 private slots:
  void status_data();
  void status();
  void rowChoosesFolder();
};

void MailFolderTest::status_data() {
  QTest::addColumn<bool>("chosen");
  QTest::addColumn<bool>("exists");
  QTest::addColumn<QString>("text");
  QTest::newRow("default missing") << false << false
                                   << "No mail folder is set, and the default one does not exist. Choose the "
                                      "folder that holds your mail.";
  QTest::newRow("default readable") << false << true << "Readable";
  QTest::newRow("chosen readable") << true << true << "Readable";
  QTest::newRow("chosen gone") << true << false
                               << "This folder no longer exists. Choose the folder that holds your mail.";
}

void MailFolderTest::status() {
  QFETCH(bool, chosen);
  QFETCH(bool, exists);
  QFETCH(QString, text);
  QTemporaryDir dir;
  const QString folder = dir.path() + (exists ? QString() : QStringLiteral("/missing"));
  // The folder under test goes in as the choice or as the default, depending on the row. With a
  // choice, the default is "/other", which does not exist, so a path equal to `folder` shows that
  // the choice wins even when it is missing.
  const MailFolder::Status status =
      MailFolder::probe(chosen ? folder : QString(), chosen ? dir.path() + QStringLiteral("/other") : folder);
  QCOMPARE(status.path, folder);
  QCOMPARE(status.chosen, chosen);
  QCOMPARE(status.exists, exists);
  QCOMPARE(status.readable, exists);
  QCOMPARE(MailFolder::describe(status), text);
}

void MailFolderTest::rowChoosesFolder() {
  Palettes::apply(Appearance::light);
  AppFixture world(1);
  auto model = world.model({}, false);
  QTemporaryDir mail;
  MailFolder::choose(*model, mail.path() + QStringLiteral("/gone"));
  MailFolderRow row(*model);
  row.resize(520, row.sizeHint().height());
  row.show();
  // The same label is read again after the new choice, so the row has to update it in place; a
  // label made anew would leave this pointer dangling.
  auto* status = row.findChild<QLabel*>(QStringLiteral("mailFolderStatus"));
  QVERIFY(status->text().startsWith(QStringLiteral("This folder no longer exists.")));
  QVERIFY(!row.findChild<QLabel*>(QStringLiteral("mailFolderPath"))->isVisibleTo(&row));

  row.findChild<QPushButton*>(QStringLiteral("chooseMailFolder"))->click();
  auto* panel = row.findChild<QFileDialog*>(QStringLiteral("mailFolderPanel"));
  QVERIFY(panel && panel->isVisible());
  // Emitting the signal takes the place of a user's pick. This can only run because click()
  // returns while the panel is open.
  emit panel->fileSelected(mail.path());
  panel->close();
  QCOMPARE(model->defaults().value(MailFolder::key).toString(), mail.path());
  QCOMPARE(status->text(), QStringLiteral("Readable"));
  QCOMPARE(row.findChild<QLabel*>(QStringLiteral("mailFolderPath"))->text(), mail.path());
  row.grab().save(snapshotDir() + QStringLiteral("/mail-folder-row-light.png"));
}

QTEST_MAIN(MailFolderTest)
#include "mail_folder_test.moc"
