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
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver_library.h"
#include "panel_settings.h"
#include "panel_window.h"

namespace {

int Refuse(const QString &why) {
    std::fprintf(stderr, "hdxpanel: %s\n", qPrintable(why));
    return 2;
}

void NameTheProgram() {
    QCoreApplication::setOrganizationName(QStringLiteral("NR_HdxSeries"));
    QCoreApplication::setApplicationName(QStringLiteral("hdxpanel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(HDXPANEL_VERSION));
}

// --help and --version are answered without a window, so without a display.
bool AsksOnly(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        for (const char *ask : {"--help", "-h", "-?", "--help-all", "--version", "-v"}) {
            if (std::strcmp(argv[i], ask) == 0) return true;
        }
    }
    return false;
}

// Whether Qt can open a window here: a display, or a platform named
// (-platform offscreen, QT_QPA_PLATFORM). Without one, Qt would abort.
bool HasDisplay(int argc, char **argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            return true;
    }
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
        const char *value = std::getenv(name);
        if (value != nullptr && *value != '\0') return true;
    }
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

}  // namespace

int main(int argc, char **argv) {
    using namespace hdxpanel;
    PanelOptions options;
    QString error;
    if (AsksOnly(argc, argv) || !HasDisplay(argc, argv)) {
        QCoreApplication app(argc, argv);
        NameTheProgram();
        if (!ReadPanelCommandLine(app.arguments(), &options, &error)) return Refuse(error);
        if (options.answer.isEmpty())
            return Refuse(
                QStringLiteral("no display to open the window on (DISPLAY is not set); "
                               "-platform offscreen runs it without one"));
        std::fputs(qPrintable(options.answer), stdout);
        return 0;
    }
    QApplication app(argc, argv);
    NameTheProgram();
    if (!ReadPanelCommandLine(app.arguments(), &options, &error)) return Refuse(error);
    if (!options.answer.isEmpty()) {
        std::fputs(qPrintable(options.answer), stdout);
        return 0;
    }

    hdxhost::DriverLibrary library;
    const QString libraryPath =
        options.libraryPath.isEmpty() ? hdxhost::DefaultDriverPath() : options.libraryPath;
    if (!library.Load(libraryPath, &error)) return Refuse(error);
    const QString simulator =
        options.simulatorPath.isEmpty() ? hdxhost::DefaultSimulatorPath() : options.simulatorPath;
    PanelWindow window(library.exports(), simulator);
    QSettings store;
    // Whether writes are asked about, as the user left it.
    window.SetConfirmWrites(store.value(QStringLiteral("confirmWrites"), true).toBool());
    QObject::connect(&window, &PanelWindow::confirmWritesChanged, [](bool on) {
        QSettings kept;
        kept.setValue(QStringLiteral("confirmWrites"), on);
    });
    if (options.show == QLatin1String("trace")) window.tabs()->setCurrentWidget(window.tracePane());
    if (options.show == QLatin1String("trends"))
        window.tabs()->setCurrentWidget(window.trendPane());
    window.show();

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
    } else if (options.takesAndEnds()) {
        return Refuse(
            QStringLiteral("--screenshot and --table-json need a line: --simulate, --tags or "
                           "--device"));
    } else {
        QTimer::singleShot(0, &window, &PanelWindow::AskToConnect);
    }
    if (options.takesAndEnds()) {
        QTimer::singleShot(static_cast<int>(options.afterS * 1000), &window, [&window, &options] {
            // The table and the picture of the same moment: the last refresh's.
            QString why;
            if (!options.tableJson.isEmpty() && !window.WriteTableJson(options.tableJson, &why)) {
                std::fprintf(stderr, "hdxpanel: %s\n", qPrintable(why));
                QCoreApplication::exit(2);
                return;
            }
            if (!options.screenshot.isEmpty() && !window.grab().save(options.screenshot, "PNG")) {
                std::fprintf(stderr, "hdxpanel: %s: cannot be written\n",
                             qPrintable(options.screenshot));
                QCoreApplication::exit(2);
                return;
            }
            QCoreApplication::exit(0);
        });
    }
    return app.exec();
}
