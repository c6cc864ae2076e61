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
// QML folder, its line and a part of the text: a warning of ours never
// passes here. One that comes is first checked against our own use of the
// control.
struct QtOwnWarning
{
    const char* why;
    const char* document; // the end of the document's path
    int line;
    const char* text;     // a part of the warning's text
};
const QList<QtOwnWarning> kQtOwnWarnings = {
    {"The plain file dialog (QtQuick.Dialogs without a desktop's own) makes the rows of its "
     "listing asynchronously. A row's first binding reads the row's item before the row's "
     "Component.onCompleted has set it, and the engine holds that error back until the row is "
     "complete, when the binding reads again and the error is dropped. A row let go in between "
     "(its folder changes or the dialog goes) is never completed, and the error held back is "
     "printed. It happens when the engine's slice of time for making objects runs out inside a "
     "row, as on a busy machine; the row is destroyed all the same.",
     "QtQuick/Controls/Private/BasicTableView.qml", 524, "TypeError: Cannot read property 'activeFocus' of null"},
};

int passedQtOwn = 0;

QList<QRegularExpression>& expected()
{
    static QList<QRegularExpression> patterns;
    return patterns;
}

} // namespace

bool isQtOwnWarning(const QQmlError& error)
{
    static const QString qtQml = QLibraryInfo::location(QLibraryInfo::Qml2ImportsPath) + QLatin1Char('/');
    const QString path = error.url().toLocalFile();
    if (!path.startsWith(qtQml))
        return false;
    for (const QtOwnWarning& w : kQtOwnWarnings) {
        if (path.endsWith(QLatin1Char('/') + QLatin1String(w.document)) && error.line() == w.line
            && error.description().contains(QLatin1String(w.text)))
            return true;
    }
    return false;
}

namespace {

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
            if (isQtOwnWarning(error)) {
                ++passedQtOwn;
                continue;
            }
            if (isExpected(text))
                continue;
            const QByteArray where = error.url().toString().toUtf8();
            QTest::qFail(qPrintable(QStringLiteral("QML warning: ") + text), where.constData(), error.line());
        }
    });
}

int qtOwnWarningsPassed()
{
    return passedQtOwn;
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
