#include "sessiontab.h"

#include "logging.h"

#include <QHostAddress>
#include <QStringList>

namespace {

const QString kTabListSpecials = QStringLiteral(",");
const QString kProfileSpecials = QStringLiteral("/,");

bool startsEscape(const QString& text, int i, const QString& specials)
{
    if (i + 1 >= text.size())
        return false;
    const QChar next = text.at(i + 1);
    return next == QLatin1Char('\\') || specials.contains(next);
}

// A backslash is escaped only where it could be read as the start of an
// escape (before another backslash, a special or the end of the field), so a
// field without specials comes out exactly as it went in.
QString escapeField(const QString& field, const QString& specials)
{
    QString out;
    out.reserve(field.size() + 4);
    for (int i = 0; i < field.size(); ++i) {
        const QChar c = field.at(i);
        if (specials.contains(c)) {
            out += QLatin1Char('\\');
            out += c;
        } else if (c == QLatin1Char('\\') && (i + 1 == field.size() || startsEscape(field, i, specials))) {
            out += QLatin1String("\\\\");
        } else {
            out += c;
        }
    }
    return out;
}

// Splits at every separator that is not escaped. With unescape the escape
// pairs become the character they stand for; without, they are kept for a
// later split of the pieces.
QStringList splitEscaped(const QString& text, QChar sep, const QString& specials, bool unescape)
{
    QStringList out;
    QString cur;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\') && startsEscape(text, i, specials)) {
            if (!unescape)
                cur += c;
            cur += text.at(++i);
        } else if (c == sep) {
            out << cur;
            cur.clear();
        } else {
            cur += c;
        }
    }
    out << cur;
    return out;
}

// The byte order mark in UTF-8.
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

// Every character of a line: QString::fromUtf8 drops a byte order mark at
// the start of what it is given, which here is a character of the line.
QString decodedLine(const QByteArray& raw)
{
    int marks = 0;
    while (raw.mid(marks * kBom.size(), kBom.size()) == kBom)
        ++marks;
    const int start = marks * kBom.size();
    return QString(marks, QChar(QChar::ByteOrderMark))
        + QString::fromUtf8(raw.constData() + start, raw.size() - start); // past a NUL too
}

// Lines end in LF, CR LF or a lone CR, as files from elsewhere have them;
// the text after the last line end, if any, is a line too.
QList<QByteArray> splitLines(const QByteArray& text)
{
    QList<QByteArray> lines;
    int start = 0;
    for (int i = 0; i < text.size(); ++i) {
        const char c = text.at(i);
        if (c != '\n' && c != '\r')
            continue;
        lines << text.mid(start, i - start);
        if (c == '\r' && i + 1 < text.size() && text.at(i + 1) == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines << text.mid(start);
    return lines;
}

// Blank, or nothing but byte order marks: a mark on a line of its own (two
// files joined, an editor's) says how text is written, and holds no record.
bool isBlank(QString line)
{
    return line.remove(QChar(QChar::ByteOrderMark)).trimmed().isEmpty();
}

bool hasLineBreakOrNul(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')) || s.contains(QChar(0));
}

} // namespace

SessionTab::SessionTab(unsigned char index, QString type, QString ip, QString name, QString mode)
    : m_index(index)
    , m_type(std::move(type))
    , m_ipAddress(std::move(ip))
    , m_name(std::move(name))
    , m_mode(std::move(mode))
{
}

void SessionTab::setType(const QString& type)
{
    if (isKnownType(type.toUpper()))
        m_type = type;
}

bool SessionTab::setIpAddress(const QString& ip)
{
    if (QHostAddress().setAddress(ip)) {
        m_ipAddress = ip;
        return true;
    }
    return false;
}

bool SessionTab::operator==(const SessionTab& other) const
{
    return m_index == other.m_index && m_type == other.m_type && m_ipAddress == other.m_ipAddress
        && m_name == other.m_name && m_mode == other.m_mode;
}

bool SessionTab::isKnownType(const QString& type)
{
    return type == QLatin1String("MONITOR") || type == QLatin1String("QUORBEL");
}

QString SessionTab::storedMode(const QString& mode)
{
    if (mode == QLatin1String("dark") || mode == QLatin1String("light"))
        return mode;
    return QStringLiteral("dark");
}

QString SessionTab::writableField(QString field)
{
    field.replace(QLatin1Char('\r'), QLatin1Char(' '));
    field.replace(QLatin1Char('\n'), QLatin1Char(' '));
    field.replace(QChar(0), QLatin1Char(' '));
    return field;
}

QString SessionTab::cut(const QString& field, int maxLength)
{
    if (field.size() <= maxLength)
        return field;
    int n = maxLength;
    if (n > 0 && field.at(n - 1).isHighSurrogate())
        --n;
    return field.left(n);
}

QString SessionTab::toTabListLine() const
{
    QStringList fields{QString::number(m_index), writableField(m_type), writableField(m_ipAddress),
                       writableField(m_name), storedMode(m_mode)};
    bool escape = false;
    for (const QString& f : qAsConst(fields))
        escape = escape || f.contains(QLatin1Char(','));
    if (escape) {
        for (QString& f : fields)
            f = escapeField(f, kTabListSpecials);
    }
    return fields.join(QLatin1Char(','));
}

bool SessionTab::fromTabListLine(const QString& line, unsigned char index, SessionTab* out, QString* problem)
{
    problem->clear();
    if (line.contains(QChar(0))) {
        *problem = QStringLiteral("holds a NUL byte");
        return false;
    }
    QStringList fields = line.split(QLatin1Char(','));
    if (fields.size() < 5) {
        *problem = QStringLiteral("is not a tab record (index, type, address, name, mode)");
        return false;
    }
    // Exactly five raw fields: a line as every earlier version wrote it, taken
    // as it stands (backslashes included). More: escaped commas, or an older
    // name with bare ones.
    if (fields.size() > 5) {
        const QStringList escaped = splitEscaped(line, QLatin1Char(','), kTabListSpecials, true);
        if (escaped.size() == 5) {
            fields = escaped;
        } else {
            const QString name = fields.mid(3, fields.size() - 4).join(QLatin1Char(','));
            fields = QStringList{fields.at(0), fields.at(1), fields.at(2), name, fields.constLast()};
        }
    }
    const QString type = fields.at(1).toUpper();
    if (!isKnownType(type)) {
        *problem = QStringLiteral("has the unknown device type \"%1\"").arg(fields.at(1));
        return false;
    }
    // A stray CR inside the line would break the record when written.
    const QString ip = cut(writableField(fields.at(2)), MaxAddressLength);
    const QString name = cut(writableField(fields.at(3)), MaxNameLength);
    const QString mode = writableField(fields.at(4));
    if (ip != fields.at(2) || name != fields.at(3) || mode != fields.at(4))
        *problem = QStringLiteral("has a name or address longer than a tab takes, or a line break; changed");
    *out = SessionTab(index, type, ip, name, mode);
    return true;
}

SessionTab::TabListReading SessionTab::readTabList(const QByteArray& bytes)
{
    TabListReading reading;
    // A byte order mark says how the text is written; it is no part of it.
    const QList<QByteArray> lines = splitLines(bytes.startsWith(kBom) ? bytes.mid(kBom.size()) : bytes);
    for (int n = 0; n < lines.size(); ++n) {
        const QByteArray& raw = lines.at(n);
        // Decoding replaces what is not UTF-8 (a Latin-1 name, say) with
        // U+FFFD: only a line that encodes back to its own bytes is whole.
        const QString line = decodedLine(raw);
        const bool utf8 = line.toUtf8() == raw;
        qCDebug(lcSession, "savedTabs line %d: %s", n, qUtf8Printable(line));
        if (isBlank(line))
            continue;
        if (reading.tabs.size() >= MaxTabs) {
            const QString why = QStringLiteral("line %1 and later: more than %2 tabs").arg(n + 1).arg(MaxTabs);
            qCWarning(lcSession, "savedTabs: %s; not read", qUtf8Printable(why));
            reading.notCarried << why;
            break;
        }
        SessionTab tab;
        QString problem;
        const bool read = fromTabListLine(line, static_cast<unsigned char>(reading.tabs.size()), &tab, &problem);
        if (!utf8) {
            const QString notText = read ? QStringLiteral("is not UTF-8 text, read with \"%1\" in place of what is not")
                                               .arg(QChar(QChar::ReplacementCharacter))
                                         : QStringLiteral("is not UTF-8 text");
            problem = problem.isEmpty() ? notText : notText + QStringLiteral(" and ") + problem;
        }
        if (!problem.isEmpty()) {
            const QString why = QStringLiteral("line %1 %2").arg(n + 1).arg(problem);
            qCWarning(lcSession, "savedTabs: %s%s", qUtf8Printable(why), read ? "" : "; skipped");
            reading.notCarried << why;
        }
        if (read)
            reading.tabs.append(tab);
    }
    return reading;
}

QString SessionTab::toProfileRecord() const
{
    const QStringList fields{writableField(m_type), writableField(m_name), writableField(m_ipAddress),
                             storedMode(m_mode)};
    QStringList escaped;
    for (const QString& f : fields)
        escaped << escapeField(f, kProfileSpecials);
    return escaped.join(QLatin1Char('/')) + QLatin1Char(',');
}

bool SessionTab::parseProfile(const QString& text, QVector<SessionTab>* out, QString* why)
{
    auto refuse = [why](const QString& reason) {
        if (why)
            *why = reason;
        return false;
    };
    const QStringList pieces = splitEscaped(text, QLatin1Char(','), kProfileSpecials, false);
    const int records = pieces.size() - 1; // what follows the last ',' is no record
    if (records < 1)
        return refuse(QStringLiteral("no record"));
    if (records > MaxTabs)
        return refuse(QStringLiteral("more than %1 records").arg(MaxTabs));
    QVector<SessionTab> tabs;
    for (int i = 0; i < records; ++i) {
        const QString& piece = pieces.at(i);
        if (piece.isEmpty())
            return refuse(QStringLiteral("record %1 is empty").arg(i + 1));
        const QStringList f = splitEscaped(piece, QLatin1Char('/'), kProfileSpecials, true);
        if (f.size() != 4)
            return refuse(QStringLiteral("record %1 has %2 fields, not 4").arg(i + 1).arg(f.size()));
        for (const QString& field : f) {
            if (hasLineBreakOrNul(field))
                return refuse(QStringLiteral("record %1 holds a line break or a NUL byte").arg(i + 1));
        }
        if (!isKnownType(f.at(0)))
            return refuse(QStringLiteral("record %1 has the unknown type \"%2\"").arg(i + 1).arg(f.at(0)));
        tabs.append(SessionTab(static_cast<unsigned char>(i), f.at(0), f.at(2), f.at(1), f.at(3)));
    }
    *out = tabs;
    return true;
}
