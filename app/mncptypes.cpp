#include "mncptypes.h"

#include "captureframe.h"
#include "channelinfo.h"
#include "customlabelswaveform.h"
#include "deviceprofile.h"
#include "mainwindows.h"
#include "monitor.h"
#include "quorbel.h"
#include "scopestream.h"
#include "sessionmanager.h"

#include <QtQml>

void registerMncpTypes()
{
    // The shell's documents live in a static library, whose resource
    // initialiser the linker drops unless something names it.
    Q_INIT_RESOURCE(shell);
    Q_INIT_RESOURCE(monitor);
    Q_INIT_RESOURCE(quorbel);

    // The order is the module's: Monitor, Quorbel, Channel, Capture,
    // ScopeStream, CustomLabelsWaveform, SessionManager, DeviceProfile.
    qmlRegisterType<Monitor>("MNCP", 1, 0, "Monitor");
    qmlRegisterType<Quorbel>("MNCP", 1, 0, "Quorbel");
    qmlRegisterType<ChannelInfo>("MNCP", 1, 0, "Channel");
    qmlRegisterType<CaptureFrame>("MNCP", 1, 0, "Capture");
    qmlRegisterType<ScopeStream>("MNCP", 1, 0, "ScopeStream");
    qmlRegisterType<CustomLabelsWaveform>("MNCP", 1, 0, "CustomLabelsWaveform");
    qmlRegisterType<SessionManager>("MNCP", 1, 0, "SessionManager");
    qmlRegisterType<DeviceProfile>("MNCP", 1, 0, "DeviceProfile");
    // The shell's own: one per engine, which owns it.
    qmlRegisterSingletonType<MainWindows>("MNCP", 1, 0, "MainWindows",
                                          [](QQmlEngine*, QJSEngine*) -> QObject* { return new MainWindows; });
}
