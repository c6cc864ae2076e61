// Bounds-checked payload fields and the reading of files we send.
#include "logging.h"
#include "mncp.h"
#include "payload.h"

#include "testsupport.h"

#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>
#include <unistd.h>

class TestPayload : public QObject
{
    Q_OBJECT
private slots:
    void replyText_data();
    void replyText();
    void longTextsAreCutOnCharacterBoundaries_data();
    void longTextsAreCutOnCharacterBoundaries();
    void aFloodOfLongTextsDoesNotFloodTheLog();
    void fieldsStayInsideThePayload();
    void payloadFiles();
};

// replyText stops at the first NUL, or at the end if there is none, and decodes the bytes as
// UTF-8. An empty payload gives an empty QString.
void TestPayload::replyText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ends at NUL") << QByteArray("ABC\0more", 8) << QStringLiteral("ABC");
    QTest::newRow("no NUL") << QByteArray("TQ293") << QStringLiteral("TQ293");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("utf-8") << QByteArray("Gr\xc3\xbcn\0", 6) << QStringLiteral("Grün");
}

void TestPayload::replyText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(mncp::replyText(bytes), text);
}

// The bound counts UTF-16 units, not bytes. A longer text is cut to the bound, and one warning
// naming the field is logged. The rows show that both NUL-terminated and unterminated payloads are
// handled.
void TestPayload::longTextsAreCutOnCharacterBoundaries_data()
{
    const int bound = MNCP_MAX_TEXT_LENGTH;
    const QString e = QString::fromUtf8("\xc3\xa9");     // two UTF-8 bytes, one unit
    const QString g = QString::fromUtf8("\xe2\x82\xac"); // three bytes, one unit
    const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80"); // four bytes, two units
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("cut");
    QTest::newRow("exactly the bound") << QByteArray(bound, 'a') << QString(bound, 'a') << false;
    QTest::newRow("one past, NUL after") << QByteArray(bound + 1, 'a') + QByteArray(1, '\0') << QString(bound, 'a') << true;
    QTest::newRow("16 MiB, no NUL") << QByteArray(16 * 1024 * 1024, 'M') << QString(bound, 'M') << true;
    // A NUL inside the bound ends the text before the long tail is looked at, so this row is not
    // cut and logs nothing, though the payload is over 1 MiB.
    QTest::newRow("short text in a long payload") << QByteArray("TQ293\0", 6) + QByteArray(1 << 20, 'x')
                                                  << QStringLiteral("TQ293") << false;
    QTest::newRow("two-byte characters") << e.repeated(2000).toUtf8() << e.repeated(bound) << true;
    QTest::newRow("three-byte characters") << g.repeated(2000).toUtf8() << g.repeated(bound) << true;
    // An odd bound of units would split the last pair: it is left out whole.
    QTest::newRow("pairs after one unit") << (QStringLiteral("a") + smile.repeated(1000)).toUtf8()
                                          << QStringLiteral("a") + smile.repeated((bound - 1) / 2) << true;
}

void TestPayload::longTextsAreCutOnCharacterBoundaries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QFETCH(bool, cut);
    // The capture collects what is logged, so the test can count how many cut warnings one call
    // produces.
    testsupport::LogCapture log;
    const QString got = mncp::replyText(bytes, "model");
    QCOMPARE(got.size(), text.size());
    QCOMPARE(got, text);
    // No replacement character means the cut split neither a UTF-8 sequence nor a surrogate pair.
    QVERIFY(!got.contains(QChar::ReplacementCharacter));
    const QStringList lines = log.messages().filter(QStringLiteral("device model longer than"));
    QCOMPARE(lines.size(), cut ? 1 : 0);
}

namespace {
// testClock returns g_now, so the test moves time itself.
qint64 g_now = 0;
qint64 testClock()
{
    return g_now;
}
} // namespace

// A device that repeats an over-long reply as fast as it can (a flood of
// serial numbers) gets ten warnings a second, not one per reply; the next one
// shown says how many were not, and a later burst counts only its own. The
// seconds are the test's own clock: a slow machine cannot spread a burst.
void TestPayload::aFloodOfLongTextsDoesNotFloodTheLog()
{
    g_now = 1000000;
    // Restore puts the default clock back at scope exit, including when a failing QCOMPARE returns
    // early.
    logging::setWarningClock(testClock);
    struct Restore
    {
        ~Restore() { logging::setWarningClock(nullptr); }
    } restore;

    const QByteArray serial(4096, 'S');
    testsupport::LogCapture log;
    // Each burst clears the log, calls replyText the given number of times at the current g_now,
    // and returns only this field's cut warnings.
    const auto burst = [&](int calls) {
        log.clear();
        for (int i = 0; i < calls; ++i)
            mncp::replyText(serial, "serial of the flood");
        return log.messages().filter(QStringLiteral("device serial of the flood longer than"));
    };
    // True when every line from the given index ends in plain ": cut", that is, carries no count
    // of warnings held back.
    const auto noNotes = [](const QStringList& lines, int from) {
        for (int i = from; i < lines.size(); ++i) {
            if (!lines.at(i).endsWith(QLatin1String(": cut")))
                return false;
        }
        return true;
    };

    // 5000 calls at one instant: 10 warnings are shown and 4990 are held back.
    QStringList lines = burst(5000);
    QCOMPARE(lines.size(), 10);
    QVERIFY(noNotes(lines, 0));
    g_now += 999;
    // 999 later the same second is still running, so all 10 warnings are held back, bringing the
    // count to 5000.
    QCOMPARE(burst(10).size(), 0);

    // 2000 past the first burst a new second has begun.
    g_now += 1001; // a quiet second, then a second burst
    lines = burst(3000);
    QCOMPARE(lines.size(), 10);
    // The first warning of the new second reports the 5000 held back before, and the count starts
    // again from zero.
    QVERIFY2(lines.at(0).endsWith(QLatin1String(": cut (5000 more like it not shown)")), qPrintable(lines.at(0)));
    QVERIFY2(noNotes(lines, 1), qPrintable(lines.join(QLatin1Char('\n'))));

    g_now += 2000;
    // 3000 calls with 10 shown leave 2990 held back, which this single later call reports.
    lines = burst(1);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.at(0).endsWith(QLatin1String(": cut (2990 more like it not shown)")), qPrintable(lines.at(0)));
}

void TestPayload::fieldsStayInsideThePayload()
{
    // Two little-endian words, 10 and 12. Read big-endian from offset 0, the first word is
    // 0x0A000000.
    const QByteArray p = QByteArray::fromHex("0A0000000C000000");
    qint32 le = -1;
    QVERIFY(mncp::readLe32(p, 0, &le));
    QCOMPARE(le, 10);
    QVERIFY(mncp::readLe32(p, 4, &le));
    QCOMPARE(le, 12);
    quint32 be = 7;
    QVERIFY(mncp::readBe32(p, 0, &be));
    QCOMPARE(be, 0x0A000000u);
    // A read whose offset is negative or whose width runs past the end is refused. A refused read
    // leaves its output as it was: s stays 3.
    QVERIFY(!mncp::readBe32(p, 5, &be));
    QVERIFY(!mncp::readLe32(p, -1, &le));
    quint16 s = 3;
    QVERIFY(!mncp::readBe16(p, 7, &s));
    QCOMPARE(s, quint16(3));
    // Offset 6 with width 2 ends exactly at the last byte, so it is accepted.
    QVERIFY(mncp::readBe16(p, 6, &s));
    QVERIFY(!mncp::readBe16(QByteArray(), 0, &s));
    QCOMPARE(mncp::be16(0x1234).toHex(), QByteArray("1234"));
    QCOMPARE(mncp::be32(0xC0A8010Au).toHex(), QByteArray("c0a8010a"));
}

void TestPayload::payloadFiles()
{
    QTemporaryDir dir;
    // '#', "%20" and '?' in the name check that fromLocalFile maps back to this exact path, rather
    // than to a fragment, a query or an escape.
    const QString good = dir.filePath(QStringLiteral("lut #1 %20?.cube"));
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("LUT_3D_SIZE 2\n");
    }
    mncp::Payload data;
    QString error;
    QVERIFY(mncp::readPayloadFile(QUrl::fromLocalFile(good), &data, &error));
    QCOMPARE(data.bytes(), QByteArray("LUT_3D_SIZE 2\n"));
    // A small file is read whole into bytes(), and file() stays null.
    QVERIFY(!data.file());

    // Past what is read whole, the file is held open and sent from disk.
    const QString large = dir.filePath(QStringLiteral("large.img"));
    {
        QFile f(large);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(mncp::kPayloadReadWholeLimit + 1)); // sparse: costs no disk
    }
    QVERIFY(mncp::readPayloadFile(QUrl::fromLocalFile(large), &data, &error));
    QVERIFY(data.file() && data.file()->isOpen());
    QCOMPARE(qint64(data.size()), mncp::kPayloadReadWholeLimit + 1);
    // A file-backed payload keeps no bytes in memory, yet size() still reports the file's length.
    QVERIFY(data.bytes().isEmpty());

    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    QFile(empty).open(QIODevice::WriteOnly);
    // One byte more than a request's length field can announce.
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(MNCP_MAX_SEND_LENGTH) + 1)); // sparse
    }
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    // mkfifo must succeed (return 0) for the fifo case below to test anything.
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString unreadable = dir.filePath(QStringLiteral("locked.bin"));
    {
        QFile f(unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // With every permission cleared, opening the file fails for any user but root.
    QFile::setPermissions(unreadable, QFileDevice::Permissions());

    struct Case { QUrl url; const char* why; };
    // Each refused source must have its reason in the error text. A directory and a fifo are
    // reported just like a missing file, and a URL that is not local is refused as such.
    QList<Case> refused{
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.cube"))), "no such file"},
        {QUrl::fromLocalFile(empty), "file is empty"},
        {QUrl::fromLocalFile(big), "too large"},
        {QUrl(QStringLiteral("http://127.0.0.1/x.cube")), "not a local file"},
        {QUrl::fromLocalFile(dir.path()), "no such file"},
        {QUrl::fromLocalFile(fifo), "no such file"}, // refused before it could block
    };
    if (geteuid() != 0) // root reads any file
        refused.append({QUrl::fromLocalFile(unreadable), "cannot open"});
    for (const Case& c : refused) {
        // data is reset before each case, so the check below shows that a refusal leaves the
        // caller's payload whole.
        data = QByteArray("untouched");
        error.clear();
        QVERIFY2(!mncp::readPayloadFile(c.url, &data, &error), c.why);
        QVERIFY2(error.contains(QLatin1String(c.why)), qPrintable(error));
        QCOMPARE(data.bytes(), QByteArray("untouched"));
    }
}

QTEST_GUILESS_MAIN(TestPayload)
#include "tst_payload.moc"
