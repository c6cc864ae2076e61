// Bounds-checked payload fields and the reading of files we send.
#include "mncp.h"
#include "payload.h"

#include <QTemporaryDir>
#include <QtTest>
#include <unistd.h>

class TestPayload : public QObject
{
    Q_OBJECT
private slots:
    void replyText_data();
    void replyText();
    void fieldsStayInsideThePayload();
    void payloadFiles();
};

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

void TestPayload::fieldsStayInsideThePayload()
{
    const QByteArray p = QByteArray::fromHex("0A0000000C000000");
    qint32 le = -1;
    QVERIFY(mncp::readLe32(p, 0, &le));
    QCOMPARE(le, 10);
    QVERIFY(mncp::readLe32(p, 4, &le));
    QCOMPARE(le, 12);
    quint32 be = 7;
    QVERIFY(mncp::readBe32(p, 0, &be));
    QCOMPARE(be, 0x0A000000u);
    QVERIFY(!mncp::readBe32(p, 5, &be));
    QVERIFY(!mncp::readLe32(p, -1, &le));
    quint16 s = 3;
    QVERIFY(!mncp::readBe16(p, 7, &s));
    QCOMPARE(s, quint16(3));
    QVERIFY(mncp::readBe16(p, 6, &s));
    QVERIFY(!mncp::readBe16(QByteArray(), 0, &s));
    QCOMPARE(mncp::be16(0x1234).toHex(), QByteArray("1234"));
    QCOMPARE(mncp::be32(0xC0A8010Au).toHex(), QByteArray("c0a8010a"));
}

void TestPayload::payloadFiles()
{
    QTemporaryDir dir;
    const QString good = dir.filePath(QStringLiteral("lut #1 %20?.cube"));
    {
        QFile f(good);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("LUT_3D_SIZE 2\n");
    }
    QByteArray data;
    QString error;
    QVERIFY(mncp::readPayloadFile(QUrl::fromLocalFile(good), &data, &error));
    QCOMPARE(data, QByteArray("LUT_3D_SIZE 2\n"));

    const QString empty = dir.filePath(QStringLiteral("empty.bin"));
    QFile(empty).open(QIODevice::WriteOnly);
    const QString big = dir.filePath(QStringLiteral("big.bin"));
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(qint64(MNCP_MAX_PAYLOAD_LENGTH) + 1)); // sparse: costs no disk
    }
    const QString unreadable = dir.filePath(QStringLiteral("locked.bin"));
    {
        QFile f(unreadable);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QFile::setPermissions(unreadable, QFileDevice::Permissions());

    struct Case { QUrl url; const char* why; };
    QList<Case> refused{
        {QUrl::fromLocalFile(dir.filePath(QStringLiteral("missing.cube"))), "no such file"},
        {QUrl::fromLocalFile(empty), "file is empty"},
        {QUrl::fromLocalFile(big), "too large"},
        {QUrl(QStringLiteral("http://127.0.0.1/x.cube")), "not a local file"},
        {QUrl::fromLocalFile(dir.path()), "no such file"},
    };
    if (geteuid() != 0) // root reads any file
        refused.append({QUrl::fromLocalFile(unreadable), "cannot open"});
    for (const Case& c : refused) {
        data = "untouched";
        error.clear();
        QVERIFY2(!mncp::readPayloadFile(c.url, &data, &error), c.why);
        QVERIFY2(error.contains(QLatin1String(c.why)), qPrintable(error));
        QCOMPARE(data, QByteArray("untouched"));
    }
}

QTEST_GUILESS_MAIN(TestPayload)
#include "tst_payload.moc"
