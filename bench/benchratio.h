// What every benchmark program needs for its ratio lines: each benchmark's
// real time per iteration and its counters, kept while the console report
// runs. With repetitions the fastest repetition is kept: the machines are
// shared, and other load only ever adds time.
#ifndef BENCHRATIO_H
#define BENCHRATIO_H

#include <benchmark/benchmark.h>

#include <QMap>
#include <QString>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

class RatioReporter : public benchmark::ConsoleReporter
{
public:
    // Every run and aggregate on the console, or of each benchmark only its
    // fastest repetition, once all its repetitions have run.
    enum Console { EveryRun, FastestRepetition };
    explicit RatioReporter(Console console = EveryRun)
        : m_console(console)
    {
    }

    // Times are kept under the full name ("BM_Frame/4") and under the name
    // before its first '/', so "/real_time" and argument suffixes may be left off.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        std::vector<Run> shown;
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.iterations <= 0) {
                if (m_console == EveryRun)
                    shown.push_back(r);
                continue;
            }
            const QString full = QString::fromStdString(r.benchmark_name());
            const double time = r.real_accumulated_time / double(r.iterations);
            const bool fastest = !times.contains(full) || time < times.value(full);
            for (const QString& key : {full, full.section(QLatin1Char('/'), 0, 0)}) {
                auto it = times.find(key);
                if (it == times.end() || time < *it)
                    times[key] = time;
            }
            if (fastest) {
                counters[full].clear();
                for (const auto& counter : r.counters)
                    counters[full][QString::fromStdString(counter.first)] = counter.second.value;
            }
            if (m_console == EveryRun || r.repetitions <= 1) {
                shown.push_back(r);
                continue;
            }
            Pending& p = m_pending[full];
            if (p.seen++ == 0 || fastest)
                p.fastest = r;
            if (p.seen == r.repetitions)
                shown.push_back(p.fastest);
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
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

private:
    struct Pending
    {
        Run fastest;
        int64_t seen = 0;
    };
    Console m_console;
    QMap<QString, Pending> m_pending;
};

// The command line with a program's defaults ("--flag=value") added, each
// unless the command line gives that flag itself; null-terminated, as argv.
// The programs interleave the repetitions of their benchmarks by default:
// run back to back, all repetitions of one benchmark would meet a burst of
// load on the machine that its baseline, run before or after, never sees.
inline std::vector<char*> withDefaults(int argc, char** argv, std::initializer_list<const char*> defaults)
{
    std::vector<char*> args(argv, argv + argc);
    for (const char* d : defaults) {
        const size_t flag = std::strchr(d, '=') ? size_t(std::strchr(d, '=') - d) : std::strlen(d);
        const bool given = std::any_of(args.begin() + 1, args.end(), [&](const char* a) {
            return std::strncmp(a, d, flag) == 0 && (a[flag] == '=' || a[flag] == '\0');
        });
        if (!given)
            args.push_back(const_cast<char*>(d));
    }
    args.push_back(nullptr);
    return args;
}

#endif // BENCHRATIO_H
