// The calendar file builder: whole files compared, the clock time found in a title, escaping,
// folding at 75 octets, file names, and the private folder the files are handed over from.

#include "model/calendar_export.h"

#include <sys/stat.h>

#include <QTemporaryDir>
#include <QTest>

#include "core/error.h"

using namespace orvane::app;

namespace {

// The same moment is spelled out as DTSTAMP:20250314T080509Z in file() below, so the two have to
// change together.
const QDateTime stamp(QDate(2025, 3, 14), QTime(8, 5, 9), Qt::UTC);
const QString uid = QStringLiteral("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// Builds the expected file around a case's own event lines. Those lines go in untouched: a case
// writes its escapes already applied, and keeps each line within 75 octets because nothing is
// folded here.
QString file(const QStringList& eventLines) {
  QStringList lines{"BEGIN:VCALENDAR",
                    "VERSION:2.0",
                    "PRODID:-//Orvane Orvane//EN",
                    "BEGIN:VEVENT",
                    "UID:" + uid + "@calendar.orvane.invalid",
                    "DTSTAMP:20250314T080509Z"};
  lines << eventLines << "END:VEVENT"
        << "END:VCALENDAR";
  // join() puts CRLF between lines but not after the last, so the final one is added by hand.
  return lines.join("\r\n") + "\r\n";
}

// Uses lstat, so a symbolic link would be judged by its own mode and not its target's. If the call
// fails, the zeroed struct yields 0, which matches neither mode the tests expect.
mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  // Keeps the nine permission bits and drops the file type, which st_mode also carries.
  return info.st_mode & 0777;
}

}  // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without the suffix.
class CalendarExportTest : public QObject {
  Q_OBJECT

 private slots:
  void wholeFile_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("day");
    QTest::addColumn<QString>("notes");
    QTest::addColumn<QString>("expected");
    // With no clock time in the title the event is all-day. DTEND is exclusive, so one day on the
    // 14th ends on the 15th.
    QTest::newRow("all-day") << "Cardiology follow-up"
                             << "2025-03-14"
                             << "From your health records (Orvane): Letter"
                             << file({"DTSTART;VALUE=DATE:20250314", "DTEND;VALUE=DATE:20250315",
                                      "SUMMARY:Cardiology follow-up",
                                      "DESCRIPTION:From your health records (Orvane): Letter"});
    // The exclusive end has to carry into the next month and year. Empty notes still produce a
    // DESCRIPTION line.
    QTest::newRow("year end") << "Check-up"
                              << "2025-12-31"
                              << ""
                              << file({"DTSTART;VALUE=DATE:20251231", "DTEND;VALUE=DATE:20260101",
                                       "SUMMARY:Check-up", "DESCRIPTION:"});
    // 2024 is a leap year, so the day after 28 February is the 29th and not 1 March.
    QTest::newRow("leap day next") << "Check-up"
                                   << "2024-02-28"
                                   << ""
                                   << file({"DTSTART;VALUE=DATE:20240228", "DTEND;VALUE=DATE:20240229",
                                            "SUMMARY:Check-up", "DESCRIPTION:"});
    // A timed event lasts 30 minutes: 23:45 becomes 00:15 on the next day. The values have no Z,
    // so they are local clock times, unlike DTSTAMP.
    QTest::newRow("timed past midnight")
        << "Visit 23:45"
        << "2025-03-14"
        << ""
        << file({"DTSTART:20250314T234500", "DTEND:20250315T001500", "SUMMARY:Visit 23:45", "DESCRIPTION:"});
    // The hour is padded to two digits in DTSTART, while the title keeps 9:05 as written. Its
    // comma is escaped, which takes a doubled backslash in the C++ literal.
    QTest::newRow("timed short hour") << "Dentist 9:05, room 3"
                                      << "2025-03-14"
                                      << ""
                                      << file({"DTSTART:20250314T090500", "DTEND:20250314T093500",
                                               "SUMMARY:Dentist 9:05\\, room 3", "DESCRIPTION:"});
    // 23:30 plus 30 minutes is written as 00:00 of the next day, never as hour 24 of the same one.
    QTest::newRow("ends at midnight")
        << "Late 23:30"
        << "2025-03-14"
        << ""
        << file({"DTSTART:20250314T233000", "DTEND:20250315T000000", "SUMMARY:Late 23:30", "DESCRIPTION:"});
    // CRLF, a lone CR and a lone LF each become one backslash-n pair. The backslash in the title
    // is doubled, but those added by escaping are not, so backslashes cannot be escaped after the
    // other characters.
    QTest::newRow("escaped texts") << "A;B,C\\D\nE"
                                   << "2025-03-14"
                                   << "one\r\ntwo\rthree"
                                   << file({"DTSTART;VALUE=DATE:20250314", "DTEND;VALUE=DATE:20250315",
                                            "SUMMARY:A\\;B\\,C\\\\D\\nE", "DESCRIPTION:one\\ntwo\\nthree"});
    // BEL, ESC and DEL vanish without leaving a space, while the tab stays. The space after each
    // hex escape ends it: "\x1be" would be read as a single longer escape.
    QTest::newRow("forbidden controls dropped")
        << QString("Bell\x07 and\x1b escape\ttab") << "2025-03-14" << QString(QChar(0x7F)) + "x"
        << file({"DTSTART;VALUE=DATE:20250314", "DTEND;VALUE=DATE:20250315", "SUMMARY:Bell and escape\ttab",
                 "DESCRIPTION:x"});
  }
  void wholeFile() {
    QFETCH(QString, title);
    QFETCH(QString, day);
    QFETCH(QString, notes);
    QFETCH(QString, expected);
    // Passing the stamp and identifier makes the output repeatable, which is what lets the whole
    // text be compared.
    const auto text = CalendarExport::ics(title, day, notes, stamp, uid);
    QVERIFY(text);
    QCOMPARE(*text, expected);
  }

  // The day has to be a complete, real date in the form yyyy-MM-dd; for anything else ics()
  // returns no value.
  void noEvent_data() {
    QTest::addColumn<QString>("day");
    QTest::newRow("empty") << "";
    QTest::newRow("month only") << "2025-03";
    // The first ten characters are a valid date, so reading just that prefix would wrongly accept
    // it.
    QTest::newRow("eleven characters") << "2025-03-141";
    // The shape is right, but February 2025 has 28 days.
    QTest::newRow("not a calendar day") << "2025-02-30";
    QTest::newRow("month 13") << "2025-13-01";
    QTest::newRow("other separators") << "2025/03/14";
  }
  void noEvent() {
    QFETCH(QString, day);
    QVERIFY(!CalendarExport::ics("Visit", day, "", stamp, uid));
  }

  void time_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("hour");  // -1: no time
    QTest::addColumn<int>("minute");
    QTest::newRow("end of title") << "Follow-up 9:30" << 9 << 30;
    // The first time in the text wins, so 15:00 is ignored.
    QTest::newRow("first of two") << "14:05, room 3, until 15:00" << 14 << 5;
    // A letter straight after the minutes rules the match out, so 10:30am gives no time at all.
    QTest::newRow("am suffix") << "10:30am" << -1 << 0;
    QTest::newRow("24:00") << "24:00" << -1 << 0;
    // The hour may have one digit, as in 9:30, but the minute needs two.
    QTest::newRow("one-digit minute") << "7:5" << -1 << 0;
    QTest::newRow("none") << "Check-up" << -1 << 0;
  }
  void time() {
    QFETCH(QString, text);
    QFETCH(int, hour);
    QFETCH(int, minute);
    const auto found = CalendarExport::time(text);
    if (hour < 0) {
      QVERIFY(!found);
    } else {
      QVERIFY(found);
      // The extra parentheses keep the comma inside the braces from splitting the macro's
      // arguments.
      QCOMPARE(*found, (CalendarExport::Time{hour, minute}));
    }
  }

  void folding_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("folded");
    // "SUMMARY:" is 8 bytes, and 8 + 67 = 75 is exactly the longest line left alone.
    const QString s75 = "SUMMARY:" + QString(67, 'a');
    QTest::newRow("75 bytes unchanged") << s75 << s75;
    // One byte more forces a fold: 74 bytes stay, and the other two follow CRLF and a space.
    const QString s76 = "SUMMARY:" + QString(68, 'a');
    QTest::newRow("76 bytes after the 74th") << s76 << s76.left(74) + "\r\n " + s76.mid(74);
    // 73 ASCII bytes then a two-byte character: 75 would pass 74, so it moves whole.
    const QString straddle = QString(73, 'b') + QString(QChar(0x00E9)) + "cd";
    QTest::newRow("two-byte character kept whole")
        << straddle << QString(73, 'b') + "\r\n " + QString(QChar(0x00E9)) + "cd";
    // A combining sequence is one character: e + combining acute.
    const QString combining = QString(73, 'c') + "e" + QString(QChar(0x0301)) + "x";
    // The e would fit as byte 74, but its two-byte accent would end at byte 76, so the break comes
    // before the e.
    QTest::newRow("combining sequence kept whole")
        << combining << QString(73, 'c') + "\r\n e" + QString(QChar(0x0301)) + "x";
  }
  void folding() {
    QFETCH(QString, line);
    QFETCH(QString, folded);
    QCOMPARE(CalendarExport::fold(line), folded);
    // The leading space of a continuation line counts towards its 75 octets.
    for (const QString& physical : CalendarExport::fold(line).split("\r\n"))
      QVERIFY(physical.toUtf8().size() <= 75);
  }

  // The long title and notes force folds, so the breaks inside folded lines are checked too. Equal
  // counts mean that no CR or LF stands alone.
  void everyLineEndsWithCrLf() {
    const QString text = *CalendarExport::ics(QString(200, 'x'), "2025-03-14", QString(300, 'y'));
    QVERIFY(text.endsWith("\r\n"));
    QCOMPARE(text.count("\n"), text.count("\r\n"));
    QCOMPARE(text.count("\r"), text.count("\r\n"));
  }

  // The stamp is fixed and the identifier left out, so the UID line is the one place where the two
  // files may differ.
  void freshIdentifierEachCall() {
    const QString a = *CalendarExport::ics("Visit", "2025-03-14", "", stamp);
    const QString b = *CalendarExport::ics("Visit", "2025-03-14", "", stamp);
    QVERIFY(a != b);
    // The text is taken by value because remove() edits it in place. The pattern stops at the
    // first CR, which works because the UID line is 64 bytes and so is not folded.
    const auto withoutUID = [](QString text) { return text.remove(QRegularExpression("UID:[^\r]*\r\n")); };
    QCOMPARE(withoutUID(a), withoutUID(b));
    QVERIFY(QRegularExpression("UID:[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}@")
                .match(a)
                .hasMatch());
  }

  void fileName_data() {
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("name");
    // Each unsafe character becomes one space and runs are not collapsed, so a colon followed by a
    // space leaves two spaces.
    QTest::newRow("plain") << "Book: Dental check-up due"
                           << "2025-03-14 Book  Dental check-up due.ics";
    QTest::newRow("every unsafe character") << "a\\b/c:d*e?f\"g<h>i|j"
                                            << "2025-03-14 a b c d e f g h i j.ics";
    QTest::newRow("two in a row") << "a//b"
                                  << "2025-03-14 a  b.ics";
    QTest::newRow("control characters") << "a\nb"
                                        << "2025-03-14 a b.ics";
    // The limit of 60 applies to the title alone; the day and the extension come on top.
    QTest::newRow("first 60 characters") << QString(80, 'x') << "2025-03-14 " + QString(60, 'x') + ".ics";
  }
  void fileName() {
    QFETCH(QString, title);
    QFETCH(QString, name);
    QCOMPARE(CalendarExport::fileName("2025-03-14", title), name);
  }

  void longCharactersStayUnder200Bytes() {
    // 60 family emoji are far more than 200 bytes.
    const QString family =
        QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7");
    // Each family is 18 bytes, three 4-byte people and two 3-byte joiners, so 60 make 1080 bytes.
    // A limit on characters alone would not keep the name under 200 bytes.
    QString title;
    for (int i = 0; i < 60; ++i) title += family;
    const QString name = CalendarExport::fileName("2025-03-14", title);
    QVERIFY(name.toUtf8().size() < 200);
    QVERIFY(name.endsWith(".ics"));
    QVERIFY(name.toUtf8().isValidUtf8());
  }

  void writesPrivateFiles() {
    QTemporaryDir runtime;
    // The variable stays set after the temporary folder is deleted, so each test that writes has
    // to point it at a folder of its own.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const auto path = CalendarExport::write("2025-03-14 Visit.ics", "BEGIN:VCALENDAR\r\n");
    QCOMPARE(path.parent_path().parent_path().string(), runtime.path().toStdString());
    QCOMPARE(modeOf(path.parent_path()), mode_t(0700));
    QCOMPARE(modeOf(path), mode_t(0600));
    // The same name again replaces the file.
    CalendarExport::write("2025-03-14 Visit.ics", "second");
    // The second text is shorter than the first, so any leftover bytes of the old file would show
    // up here.
    QFile file(QString::fromStdString(path.string()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("second"));
  }

  void refusesAFolderItDoesNotOwnOutright() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // A link planted where the folder belongs is never followed.
    QTemporaryDir elsewhere;
    // This has to match the folder name that write() uses. With a different name the link would
    // lie unused, the write would succeed and the test would fail.
    const auto folder = runtime.path() + "/orvane-calendar-" + QString::number(::getuid());
    QVERIFY(QFile::link(elsewhere.path(), folder));
    try {
      CalendarExport::write("x.ics", "text");
      QFAIL("wrote through a link");
    } catch (const orvane::Error& error) {
      QVERIFY(QString(error.what()).contains(folder));
    }
    // Throwing is not enough: nothing may have been written to the link's target before the
    // refusal.
    QVERIFY(QDir(elsewhere.path()).isEmpty());
  }

  void failedWriteNamesTheFile() {
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    // folder() has to leave the folder in place on disk, since create_directory does not make
    // missing parents.
    const auto folder = CalendarExport::folder();
    // A folder in the file's place makes the write fail.
    std::filesystem::create_directory(folder / "taken.ics");
    // An empty directory could be removed or replaced to make room for the file; one with content
    // cannot be cleared by a plain remove or rename.
    std::filesystem::create_directory(folder / "taken.ics" / "inside");
    try {
      CalendarExport::write("taken.ics", "text");
      QFAIL("no failure");
    } catch (const orvane::Error& error) {
      QVERIFY2(QString(error.what()).contains(QString::fromStdString((folder / "taken.ics").string())),
               error.what());
    }
  }
};

QTEST_GUILESS_MAIN(CalendarExportTest)
#include "calendar_export_test.moc"
