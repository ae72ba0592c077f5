// hdxpanel: a window that hosts the NR_HdxSeries driver as an HMI runtime
// does. It loads the driver library by file name, runs the communication
// loop on a thread of its own, and shows the tags, the stations, the frame
// trace and trends.
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSettings>
#include <QTimer>
#include <cstdio>

#include "driver_library.h"
#include "panel_settings.h"
#include "panel_window.h"

namespace {

int Refuse(const QString &why) {
    std::fprintf(stderr, "hdxpanel: %s\n", qPrintable(why));
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("NR_HdxSeries"));
    QCoreApplication::setApplicationName(QStringLiteral("hdxpanel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HDXPANEL_VERSION));
    using namespace hdxpanel;
    PanelOptions options;
    QString error;
    if (!ReadPanelCommandLine(app.arguments(), &options, &error)) return Refuse(error);

    hdxhost::DriverLibrary library;
    const QString libraryPath =
        options.libraryPath.isEmpty() ? hdxhost::DefaultDriverPath() : options.libraryPath;
    if (!library.Load(libraryPath, &error)) return Refuse(error);
    const QString simulator =
        options.simulatorPath.isEmpty() ? hdxhost::DefaultSimulatorPath() : options.simulatorPath;
    PanelWindow window(library.exports(), simulator);
    window.show();

    QSettings store;
    if (options.connectNow()) {
        // The tag file's own settings, then what the command line gives.
        ConnectionSettings settings = Remembered(store);
        if (!options.tagPath.isEmpty()) {
            hdxhost::TagFile file;
            if (!window.ReadTagFile(options.tagPath, &file, &error)) return Refuse(error);
            settings = FromTagFile(file, options.tagPath);
        }
        if (!ApplyOptions(options, &settings, &error)) return Refuse(error);
        if (!window.Connect(settings, &error)) return Refuse(error);
        Remember(store, settings);
    } else if (!options.screenshot.isEmpty()) {
        return Refuse(QStringLiteral("--screenshot needs a line: --simulate, --tags or --device"));
    } else {
        QTimer::singleShot(0, &window, &PanelWindow::AskToConnect);
    }
    if (!options.screenshot.isEmpty()) {
        const QString path = options.screenshot;
        QTimer::singleShot(static_cast<int>(options.afterS * 1000), &window, [&window, path] {
            if (!window.grab().save(path, "PNG")) {
                std::fprintf(stderr, "hdxpanel: %s: cannot be written\n", qPrintable(path));
                QCoreApplication::exit(2);
                return;
            }
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
