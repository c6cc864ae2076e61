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

bool hasLineBreak(const QString& s)
{
    return s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r'));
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

QString SessionTab::withoutLineBreaks(QString field)
{
    field.replace(QLatin1Char('\r'), QLatin1Char(' '));
    field.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return field;
}

QString SessionTab::toTabListLine() const
{
    QStringList fields{QString::number(m_index), withoutLineBreaks(m_type), withoutLineBreaks(m_ipAddress),
                       withoutLineBreaks(m_name), storedMode(m_mode)};
    bool escape = false;
    for (const QString& f : qAsConst(fields))
        escape = escape || f.contains(QLatin1Char(','));
    if (escape) {
        for (QString& f : fields)
            f = escapeField(f, kTabListSpecials);
    }
    return fields.join(QLatin1Char(','));
}

bool SessionTab::fromTabListLine(const QString& line, unsigned char index, SessionTab* out)
{
    QStringList fields = line.split(QLatin1Char(','));
    // Exactly five raw fields: a line as every earlier version wrote it, taken
    // as it stands (backslashes included). More: it carries escaped commas.
    if (fields.size() > 5)
        fields = splitEscaped(line, QLatin1Char(','), kTabListSpecials, true);
    if (fields.size() != 5)
        return false;
    *out = SessionTab(index, withoutLineBreaks(fields.at(1)), withoutLineBreaks(fields.at(2)),
                      withoutLineBreaks(fields.at(3)), withoutLineBreaks(fields.at(4)));
    return true;
}

QVector<SessionTab> SessionTab::parseTabList(const QString& text)
{
    QVector<SessionTab> tabs;
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast(); // the newline that ends the last line
    for (int n = 0; n < lines.size(); ++n) {
        QString line = lines.at(n);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        qCDebug(lcSession, "savedTabs line %d: %s", n, qUtf8Printable(line));
        if (tabs.size() >= MaxTabs) {
            qCWarning(lcSession, "savedTabs: more than %d tabs; line %d and later are ignored", MaxTabs, n + 1);
            break;
        }
        SessionTab tab;
        if (!fromTabListLine(line, static_cast<unsigned char>(tabs.size()), &tab)) {
            qCWarning(lcSession, "savedTabs: line %d is not a tab record (index, type, address, name, mode); skipped",
                      n + 1);
            continue;
        }
        if (!isKnownType(tab.type())) {
            qCWarning(lcSession, "Invalid savedTabs Device Type: %s (line %d skipped)", qUtf8Printable(tab.type()),
                      n + 1);
            continue;
        }
        tabs.append(tab);
    }
    return tabs;
}

QString SessionTab::toProfileRecord() const
{
    const QStringList fields{withoutLineBreaks(m_type), withoutLineBreaks(m_name), withoutLineBreaks(m_ipAddress),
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
            if (hasLineBreak(field))
                return refuse(QStringLiteral("record %1 holds a line break").arg(i + 1));
        }
        if (!isKnownType(f.at(0)))
            return refuse(QStringLiteral("record %1 has the unknown type \"%2\"").arg(i + 1).arg(f.at(0)));
        tabs.append(SessionTab(static_cast<unsigned char>(i), f.at(0), f.at(2), f.at(1), f.at(3)));
    }
    *out = tabs;
    return true;
}
