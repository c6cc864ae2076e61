// One saved device tab, and the two text forms it travels in: a line of the
// tab list file and a record of a profile file.
#ifndef SESSIONTAB_H
#define SESSIONTAB_H

#include <QString>
#include <QStringList>
#include <QVector>

class SessionTab
{
public:
    // Indexes are tab positions held in 8 bits. 255 is kept free so that it
    // never names a tab: callers pass it where they mean "no tab".
    static constexpr int MaxTabs = 255;
    static constexpr int NoTab = 255;
    // The most a tab's name and address fields take (in UTF-16 units); the
    // store cuts longer texts to these.
    static constexpr int MaxNameLength = 32;
    static constexpr int MaxAddressLength = 15;
    // The longest legal tab list line: index "254", a type, the address and
    // name at their lengths with every character at its widest (3 bytes of
    // UTF-8; an escaped separator takes 2), the look "light", four commas and
    // a CR LF line end. No list of MaxTabs such lines is larger than
    // MaxTabListBytes; a larger file is no tab list.
    static constexpr int MaxTabListLineBytes = 3 + 7 + 3 * MaxAddressLength + 3 * MaxNameLength + 5 + 4 + 2;
    static constexpr qint64 MaxTabListBytes = qint64(MaxTabs) * MaxTabListLineBytes;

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
    // Line breaks would split a record in two and a NUL byte would make it
    // unreadable: they become blanks.
    static QString writableField(QString field);
    // The text cut to at most maxLength units, never inside a surrogate pair.
    static QString cut(const QString& field, int maxLength);

    // The tab list line: index, type, address, name and look joined by
    // commas. A line whose fields hold no comma is written exactly as it
    // always was; only a field holding a comma gets it escaped ("\,"), which
    // gives the line more than five raw fields and so marks it as escaped.
    QString toTabListLine() const;
    // Reads one line; the index given replaces the stored one (records are
    // numbered by their place in the file). A line with more than five fields
    // is either escaped (as this version writes a field holding a comma) or
    // an older line whose name holds bare commas: index, type and address
    // come before the name and the look after it. The type is taken in any
    // case. Returns false, with the reason in *problem, for a line that is no
    // record (fewer than five fields, a NUL byte, an unknown type); a line
    // read with a field cut to its bound gives true and says so in *problem.
    static bool fromTabListLine(const QString& line, unsigned char index, SessionTab* out, QString* problem);

    struct TabListReading
    {
        QVector<SessionTab> tabs;
        // One text per line that the records do not carry as it stands:
        // skipped, cut, not UTF-8, or beyond MaxTabs. Blank lines are not
        // counted.
        QStringList notCarried;
    };
    // Reads a whole tab list file: the records numbered 0, 1, 2 ... in file
    // order, at most MaxTabs of them. Lines end in LF, CR LF or a lone CR;
    // a line that holds only byte order marks is blank. Every line left out
    // or changed is logged and listed. A line that is not UTF-8 is read with
    // U+FFFD for what it could not decode, and listed: its bytes survive
    // only in a copy.
    static TabListReading readTabList(const QByteArray& bytes);

    // The profile record "TYPE/name/address/look,". '/' and ',' inside a
    // field are escaped with a backslash.
    QString toProfileRecord() const;
    // Reads a whole profile. Refuses it (false, with the reason in *why) when
    // it holds no record, an empty record, a record without exactly four
    // fields, a field with a line break or a NUL, an unknown type or more
    // than MaxTabs records. Text after the last ',' is ignored. Records are numbered by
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
