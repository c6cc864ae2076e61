// mncp-sim: a simulated monitor or box on a loopback address.
//   mncp-sim --device box|monitor|echo --listen 127.0.0.2:18181
//            [--model TEXT] [--version TEXT] [--serial TEXT] [--seed N]
//            [--set KEY=VALUE]... [--log FILE]
// Captures and scope frames show colour bars; --set content=random serves
// seeded random frames instead (options: simcapture.h, simscope.h).
#include "mncpsim.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("mncp-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated MNCP device on a loopback address."));
    parser.addHelpOption();
    // The kind list in the help text comes from personalityKinds(), so registered kinds appear
    // beside echo, which is also the default when --device is absent.
    const QCommandLineOption device(QStringLiteral("device"),
                                    QStringLiteral("Device personality: %1.")
                                        .arg(mncpsim::personalityKinds().join(QStringLiteral(", "))),
                                    QStringLiteral("kind"), QStringLiteral("echo"));
    const QCommandLineOption listen(QStringLiteral("listen"), QStringLiteral("Loopback address and port."),
                                    QStringLiteral("address:port"), QStringLiteral("127.0.0.2:18181"));
    const QCommandLineOption model(QStringLiteral("model"), QStringLiteral("Model text."), QStringLiteral("text"));
    const QCommandLineOption version(QStringLiteral("version"), QStringLiteral("Firmware version text."),
                                     QStringLiteral("text"));
    const QCommandLineOption serial(QStringLiteral("serial"), QStringLiteral("Serial number text (a monitor's default: the letters its model "
                                                   "begins with, then 000001)."),
                                    QStringLiteral("text"));
    const QCommandLineOption seed(QStringLiteral("seed"), QStringLiteral("Seed of random frames (content=random) and of ANC data."),
                                  QStringLiteral("n"));
    const QCommandLineOption set(QStringLiteral("set"), QStringLiteral("Any other device option, e.g. content=random "
                                                                   "(seeded frames instead of colour bars)."),
                                 QStringLiteral("key=value"));
    const QCommandLineOption log(QStringLiteral("log"), QStringLiteral("Write one line per command received."),
                                 QStringLiteral("file"));
    parser.addOptions({device, listen, model, version, serial, seed, set, log});
    // Qt's parser prints help or a parse error and exits the process here, so the code below sees
    // only well-formed options.
    parser.process(app);

    mncpsim::Simulator sim;
    // An unknown kind gives a null personality; usage errors exit with status 2, while a failure
    // to listen exits with 1.
    auto personality = mncpsim::createPersonality(parser.value(device));
    if (!personality) {
        std::fprintf(stderr, "mncp-sim: unknown device '%s'\n", qPrintable(parser.value(device)));
        return 2;
    }
    // Each option given is passed under its first name, such as seed; options left out are not
    // passed at all.
    for (const auto* o : {&model, &version, &serial, &seed}) {
        if (parser.isSet(*o))
            sim.setOption(o->names().first(), parser.value(*o));
    }
    for (const QString& kv : parser.values(set)) {
        const int eq = kv.indexOf(QLatin1Char('='));
        // eq is -1 when there is no '=' and 0 when the key is empty, and both are refused; the
        // value is everything after the first '=', so a=b=c sets a to b=c and a= sets a to an
        // empty value.
        if (eq <= 0) {
            std::fprintf(stderr, "mncp-sim: --set expects key=value, got '%s'\n", qPrintable(kv));
            return 2;
        }
        sim.setOption(kv.left(eq), kv.mid(eq + 1));
    }
    sim.setPersonality(std::move(personality));
    // Frame capture, ANC and scope answers are the same for every device kind.
    sim.addStandardResponders();

    const QString where = parser.value(listen);
    const int colon = where.lastIndexOf(QLatin1Char(':'));
    const QHostAddress address(colon > 0 ? where.left(colon) : where);
    bool portOk = true;
    // toUShort fails on text that is not a number from 0 to 65535, which leaves portOk false and
    // is refused below.
    const quint16 port = colon > 0 ? where.mid(colon + 1).toUShort(&portOk) : 18181;
    // Checked here as well as in Simulator::listen so that a wrong address gets a usage message
    // and status 2 rather than the listen failure.
    if (address.isNull() || !portOk || !address.isLoopback()) {
        std::fprintf(stderr, "mncp-sim: --listen needs a loopback address (127.0.0.0/8), got '%s'\n",
                     qPrintable(where));
        return 2;
    }
    if (parser.isSet(log) && !sim.setLogFile(parser.value(log))) {
        std::fprintf(stderr, "mncp-sim: cannot open log file '%s'\n", qPrintable(parser.value(log)));
        return 2;
    }
    // The command record only grows and nothing in this process reads it, so it is not kept; the
    // log file, if given, still gets one line per command.
    sim.setRecordCommands(false);
    if (!sim.listen(address, port)) {
        std::fprintf(stderr, "mncp-sim: cannot listen on %s:%u\n", qPrintable(address.toString()), port);
        return 1;
    }
    // The line is flushed at once because stdout is fully buffered when it is a pipe, and a reader
    // of the pipe would otherwise not see it while the process runs.
    std::fprintf(stdout, "mncp-sim: %s on %s:%u\n", qPrintable(parser.value(device)),
                 qPrintable(address.toString()), port);
    std::fflush(stdout);
    return app.exec();
}
