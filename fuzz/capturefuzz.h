// What the capture item's fuzz targets share: a headless application (the
// item is a Qt Quick item) and silent logging, set up once.
#ifndef CAPTUREFUZZ_H
#define CAPTUREFUZZ_H

#include <QGuiApplication>
#include <QLoggingCategory>

inline void initCaptureFuzzing(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    QLoggingCategory::setFilterRules(QStringLiteral("tessaline.*=false"));
}

#endif // CAPTUREFUZZ_H
