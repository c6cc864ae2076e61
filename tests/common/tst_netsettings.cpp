// Network command payloads: which address texts are accepted, and the bytes.
#include "netsettings.h"

#include <QtTest>

// The slots below only check the free functions of netsettings.h; the class holds no state, and
// each test builds its inputs from literals.
class TestNetSettings : public QObject
{
    Q_OBJECT

private slots:
    void parseIpv4_data();
    void parseIpv4();
    void userIpPayloadNeedsThreeAddresses();
    void wifiPayloadAndRedaction();
};

void TestNetSettings::parseIpv4_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<uint>("value");
    QTest::newRow("plain") << "192.168.1.10" << true << 0xC0A8010Au;
    QTest::newRow("blanks around") << " 10.0.0.1\t" << true << 0x0A000001u;
    QTest::newRow("zeros") << "0.0.0.0" << true << 0u;
    QTest::newRow("all ones") << "255.255.255.255" << true << 0xFFFFFFFFu;
    // Leading zeros are read as decimal, not octal: "010" is 10 and "009" is 9, giving 0x0A010009.
    QTest::newRow("leading zero is decimal") << "010.001.000.009" << true << 0x0A010009u;
    QTest::newRow("empty") << "" << false << 0u;
    QTest::newRow("octet too big") << "192.168.1.256" << false << 0u;
    QTest::newRow("three parts") << "10.1.1" << false << 0u;
    QTest::newRow("short form") << "127.1" << false << 0u;
    QTest::newRow("five parts") << "1.2.3.4.5" << false << 0u;
    QTest::newRow("empty part") << "1..3.4" << false << 0u;
    QTest::newRow("trailing dot") << "1.2.3.4." << false << 0u;
    QTest::newRow("sign") << "1.2.3.+4" << false << 0u;
    QTest::newRow("four digits") << "1.2.3.0004" << false << 0u;
    QTest::newRow("host name") << "monitor.local" << false << 0u;
    QTest::newRow("ipv6") << "::1" << false << 0u;
    QTest::newRow("hex") << "0x7f.0.0.1" << false << 0u;
    QTest::newRow("inner blank") << "1.2. 3.4" << false << 0u;
    // A digit outside ASCII is refused even though Unicode counts it as a decimal digit.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661.2.3.4") << false << 0u;
}

void TestNetSettings::parseIpv4()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(uint, value);
    // out starts at a sentinel, so the check below proves a refused text leaves it as it was and
    // an accepted one overwrites it.
    quint32 out = 0xDEADBEEF;
    QCOMPARE(mncp::parseIpv4(text, &out), ok);
    QCOMPARE(out, ok ? value : 0xDEADBEEFu);
}

void TestNetSettings::userIpPayloadNeedsThreeAddresses()
{
    // The payload starts non-empty, so a refusal can be seen to leave it alone.
    QByteArray payload("untouched");
    QVERIFY(mncp::userIpPayload("192.168.1.10", "255.255.255.0", "192.168.1.1", &payload));
    // Twelve bytes: address, mask and gateway, four bytes each, in that order and with the first
    // octet first.
    QCOMPARE(payload.toHex(), QByteArray("c0a8010affffff00c0a80101"));

    payload = "untouched";
    // One address that does not parse refuses the whole payload, whichever of the three it is.
    QVERIFY(!mncp::userIpPayload("192.168.1.10", "255.255.255.0", "gateway", &payload));
    QVERIFY(!mncp::userIpPayload("", "255.255.255.0", "192.168.1.1", &payload));
    QVERIFY(!mncp::userIpPayload("192.168.1.10", "255.255.255", "192.168.1.1", &payload));
    QCOMPARE(payload, QByteArray("untouched"));
}

void TestNetSettings::wifiPayloadAndRedaction()
{
    QByteArray payload;
    // Name and password are joined by one ':' and sent as UTF-8, so "é" becomes c3 a9. A ':' in
    // the password is kept, because everything after the first ':' belongs to it.
    QVERIFY(mncp::userWifiPayload(QString::fromUtf8("Café"), "pa:ss", &payload));
    QCOMPARE(payload, QByteArray("Caf\xc3\xa9:pa:ss"));
    // Both fields empty is still accepted and yields a lone ':'.
    QVERIFY(mncp::userWifiPayload("", "", &payload));
    QCOMPARE(payload, QByteArray(":"));
    // Only the name's ':' is ambiguous on the wire.
    payload = "untouched";
    for (const char* name : {"stu:dio", ":", "studio:"})
        QVERIFY2(!mncp::userWifiPayload(name, "pass", &payload), name);
    QCOMPARE(payload, QByteArray("untouched"));
    const QString secret = "hunter2";
    // The redacted form hides the secret and also its length: one character and a long password
    // give the same text, and only an empty secret gives an empty string.
    QVERIFY(!mncp::redactedSecret(secret).contains(secret));
    QCOMPARE(mncp::redactedSecret("a"), mncp::redactedSecret("a much longer password"));
    QCOMPARE(mncp::redactedSecret(""), QString());
}

QTEST_GUILESS_MAIN(TestNetSettings)
#include "tst_netsettings.moc"
