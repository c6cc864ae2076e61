// One saved device tab, and the two text forms it travels in: a line of the
// tab list file and a record of a profile file.
#ifndef SESSIONTAB_H
#define SESSIONTAB_H

#include <QString>
#include <QVector>

class SessionTab
{
public:
    // Indexes are tab positions held in 8 bits. 255 is kept free so that it
    // never names a tab: callers pass it where they mean "no tab".
    static constexpr int MaxTabs = 255;
    static constexpr int NoTab = 255;

    SessionTab() = default;
    SessionTab(unsigned char index, QString type, QString ip, QString name, QString mode);

    unsigned char index() const { return m_index; }
    QString type() const { return m_type; }
    QString ipAddress() const { return m_ipAddress; }
    QString name() const { return m_name; }
    QString mode() const { return m_mode; }

    void setIndex(unsigned char index) { m_index = index; }
    void setName(const QString& name) { m_name = name; }
    void setMode(const QString& mode) { m_mode = mode; }
    // Stores the text only when it names a device type, in any case.
    void setType(const QString& type);
    // Stores the text only when it parses as a host address.
    bool setIpAddress(const QString& ip);

    bool operator==(const SessionTab& other) const;
    bool operator!=(const SessionTab& other) const { return !(*this == other); }

    // "MONITOR" and "QUORBEL", exactly: the only types that get a tab.
    static bool isKnownType(const QString& type);
    // The look as it is written: "dark" or "light", anything else "dark".
    static QString storedMode(const QString& mode);
    // Line breaks would split a record in two: they become blanks.
    static QString withoutLineBreaks(QString field);

    // The tab list line: index, type, address, name and look joined by
    // commas. A line whose fields hold no comma is written exactly as it
    // always was; only a field holding a comma gets it escaped ("\,"), which
    // gives the line more than five raw fields and so marks it as escaped.
    QString toTabListLine() const;
    // Reads one line; the index given replaces the stored one (records are
    // numbered by their place in the file). Returns false for a line that does
    // not hold exactly five fields.
    static bool fromTabListLine(const QString& line, unsigned char index, SessionTab* out);
    // Reads a whole tab list: malformed lines and unknown device types are
    // skipped (with a log line), the rest numbered 0, 1, 2 ... in file order,
    // at most MaxTabs of them.
    static QVector<SessionTab> parseTabList(const QString& text);

    // The profile record "TYPE/name/address/look,". '/' and ',' inside a
    // field are escaped with a backslash.
    QString toProfileRecord() const;
    // Reads a whole profile. Refuses it (false, with the reason in *why) when
    // it holds no record, an empty record, a record without exactly four
    // fields, a field with a line break, an unknown type or more than MaxTabs
    // records. Text after the last ',' is ignored. Records are numbered by
    // their place in the profile.
    static bool parseProfile(const QString& text, QVector<SessionTab>* out, QString* why);

private:
    unsigned char m_index = 0;
    QString m_type;
    QString m_ipAddress;
    QString m_name;
    QString m_mode;
};

#endif // SESSIONTAB_H
