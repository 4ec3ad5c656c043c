// Reelcard's window program.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <QApplication>
#include <QFileInfo>
#include <QWebEngineProfile>

#include "app_scheme.h"
#include "bridge.h"
#include "dispatcher.h"
#include "main_window.h"
#include "platform.h"
#include "settings_store.h"
#include "window_drawing.h"

using namespace reelcard;

namespace {

QtMessageHandler default_message_handler = nullptr;

// Qt ends the process on a fatal error (no display, no web engine); say what happened in
// our own words first.
void report_fatal_errors(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "error while running Reelcard: %s\n", message.toLocal8Bit().constData());
        std::fflush(stderr);
        std::_Exit(1);
    }
    if (default_message_handler) default_message_handler(type, context, message);
}

}  // namespace

int main(int argc, char** argv) {
    // Answered before Qt starts, so that it needs no display.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("reelcard %s\n", REELCARD_VERSION);
        return 0;
    }
    default_message_handler = qInstallMessageHandler(report_fatal_errors);
    register_app_scheme();
    QCoreApplication::setOrganizationDomain("reelcard.org");
    QCoreApplication::setApplicationName("Reelcard");
    QCoreApplication::setApplicationVersion(REELCARD_VERSION);
    // Ties the window to its desktop entry, for its icon and name in docks and task bars.
    QGuiApplication::setDesktopFileName("org.reelcard.Reelcard");
    QApplication app(argc, argv);
    choose_window_drawing();

    // The start-up hook: settings and the process-wide state, before any command.
    const std::filesystem::path settings_path = settings_file_path();
    AppState state(load_settings(settings_path), settings_path);

    Bridge* bridge = nullptr;
    Dispatcher dispatcher(state, make_command_table(), [&bridge](const std::string& name, const ordered_json& payload) {
        if (bridge) bridge->send_event(name, payload);
    });
    Bridge bridge_object(dispatcher, nullptr);
    bridge = &bridge_object;

    AppSchemeHandler scheme_handler;
    QWebEngineProfile::defaultProfile()->installUrlSchemeHandler(app_scheme_name, &scheme_handler);

    // A movie given as the one argument (the way a desktop opens a file with a program).
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() >= 2) bridge_object.set_startup_path(QFileInfo(arguments.at(1)).absoluteFilePath().toStdString());

    MainWindow window(bridge_object);
    bridge_object.set_window(&window);
    window.show();

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&] { dispatcher.shut_down(); });
    int status = app.exec();
    bridge = nullptr;
    return status;
}
