// QML warnings are test failures. A binding loop, a name that is not
// defined, a type error or a value a property cannot take is a fault of the
// document that causes it, yet the engine only prints it and carries on, so
// a passing run can hide one for months. Every engine a test builds reports
// here, and each warning fails the test function that runs.
#ifndef QMLWARNINGS_H
#define QMLWARNINGS_H

#include <QList>
#include <QRegularExpression>

class QQmlEngine;
class QQmlError;

namespace testsupport {

// From now on each warning this engine gives fails the running test, unless
// it comes from one of Qt's own documents and matches a named entry of the
// filter in qmlwarnings.cpp, or a test has said it expects it.
void failOnQmlWarnings(QQmlEngine* engine);

// Whether a warning comes from one of Qt's own documents and is one that the
// filter lets pass.
bool isQtOwnWarning(const QQmlError& error);
// How many warnings of Qt's own documents have passed so far: a test that
// provokes one can tell that it came.
int qtOwnWarningsPassed();

// How many warnings of Qt's own documents have passed through the filter's
// entries so far: a test that provokes one can tell that it came.
int qtOwnWarningsPassed();

// While it lives, QML warnings whose text matches `pattern` are what the
// test provokes (a broken document it loads on purpose): they pass.
class QmlWarningsExpected
{
public:
    explicit QmlWarningsExpected(const QRegularExpression& pattern);
    ~QmlWarningsExpected();
    QmlWarningsExpected(const QmlWarningsExpected&) = delete;
    QmlWarningsExpected& operator=(const QmlWarningsExpected&) = delete;
};

} // namespace testsupport

#endif // QMLWARNINGS_H
