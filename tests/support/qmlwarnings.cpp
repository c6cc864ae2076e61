#include "qmlwarnings.h"

#include <QLibraryInfo>
#include <QQmlEngine>
#include <QQmlError>
#include <QTest>
#include <QUrl>

namespace testsupport {

namespace {

// Warnings that Qt's own documents give where nothing of ours is wrong. Each
// entry names why it may pass, and matches only a document under Qt's own
// QML folder and a part of the text: a warning of ours never passes here.
// No run of the QML and GUI tests has given one so far; one that comes is
// first checked against our own use of the control.
struct QtOwnWarning
{
    const char* why;
    const char* document; // the end of the document's path
    const char* text;     // a part of the warning's text
};
const QList<QtOwnWarning> kQtOwnWarnings = {
};

QList<QRegularExpression>& expected()
{
    static QList<QRegularExpression> patterns;
    return patterns;
}

bool isQtOwn(const QQmlError& error)
{
    static const QString qtQml = QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath) + QLatin1Char('/');
    const QString path = error.url().toLocalFile();
    if (!path.startsWith(qtQml))
        return false;
    for (const QtOwnWarning& w : kQtOwnWarnings) {
        if (path.endsWith(QLatin1String(w.document)) && error.description().contains(QLatin1String(w.text)))
            return true;
    }
    return false;
}

bool isExpected(const QString& text)
{
    for (const QRegularExpression& pattern : expected()) {
        if (pattern.match(text).hasMatch())
            return true;
    }
    return false;
}

} // namespace

void failOnQmlWarnings(QQmlEngine* engine)
{
    QObject::connect(engine, &QQmlEngine::warnings, engine, [](const QList<QQmlError>& warnings) {
        for (const QQmlError& error : warnings) {
            // A console.info or qmlDebug() line is no warning.
            if (error.messageType() == QtDebugMsg || error.messageType() == QtInfoMsg)
                continue;
            const QString text = error.toString();
            if (isQtOwn(error) || isExpected(text))
                continue;
            const QByteArray where = error.url().toString().toUtf8();
            QTest::qFail(qPrintable(QStringLiteral("QML warning: ") + text), where.constData(), error.line());
        }
    });
}

QmlWarningsExpected::QmlWarningsExpected(const QRegularExpression& pattern)
{
    expected().append(pattern);
}

QmlWarningsExpected::~QmlWarningsExpected()
{
    expected().removeLast();
}

} // namespace testsupport
