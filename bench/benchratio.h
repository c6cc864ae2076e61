// What every benchmark program needs for its ratio lines: each benchmark's
// real time per iteration and its counters, kept while the console report
// runs. With repetitions the fastest repetition is kept: the machines are
// shared, and other load only ever adds time.
#ifndef BENCHRATIO_H
#define BENCHRATIO_H

#include <benchmark/benchmark.h>

#include <QMap>
#include <QString>

#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Times are kept under the full name ("BM_Frame/4") and under the name
    // before its first '/', so "/real_time" and argument suffixes may be left off.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0)
                continue;
            const QString full = QString::fromStdString(r.benchmark_name());
            const double time = r.real_accumulated_time / double(r.iterations);
            for (const QString& key : {full, full.section(QLatin1Char('/'), 0, 0)}) {
                auto it = times.find(key);
                if (it == times.end() || time < *it)
                    times[key] = time;
            }
            for (const auto& counter : r.counters)
                counters[full][QString::fromStdString(counter.first)] = counter.second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // a's time over b's; 0 when either did not run.
    double ratio(const char* a, const char* b) const
    {
        const double ta = times.value(QString::fromLatin1(a), 0);
        const double tb = times.value(QString::fromLatin1(b), 0);
        return (ta > 0 && tb > 0) ? ta / tb : 0;
    }

    QMap<QString, double> times;
    QMap<QString, QMap<QString, double>> counters;
};

#endif // BENCHRATIO_H
