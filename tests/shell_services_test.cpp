// "Show in folder" as a desktop answers it: a file manager on the session bus is asked to
// select the file; where none answers or it refuses, the folder is opened; where nothing can
// open it either, the user is told. Runs on a private session bus (dbus-run-session) with
// Qt's offscreen platform; the folder opener is caught with a URL handler, never launched.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include "shell_services.h"

using namespace reelcard;

namespace {

const char* file_manager_service = "org.freedesktop.FileManager1";
const char* file_manager_path = "/org/freedesktop/FileManager1";

// A file manager on a bus connection of its own, as Files or Dolphin would be.
class FakeFileManager : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    bool refuse = false;
    std::vector<std::vector<std::string>> shown;  // the URIs of each call

public slots:
    Q_SCRIPTABLE void ShowItems(const QStringList& uris, const QString& startup_id) {
        Q_UNUSED(startup_id);
        std::vector<std::string>& call = shown.emplace_back();
        for (const QString& uri : uris) call.push_back(uri.toStdString());
        if (refuse) sendErrorReply(QDBusError::Failed, "Could not show the items");
    }
};

// Stands in for the desktop's opener of file URLs.
class FolderOpener : public QObject {
    Q_OBJECT

public:
    std::vector<std::string> opened;

public slots:
    void open(const QUrl& url) { opened.push_back(url.toString().toStdString()); }
};

// Runs show_in_folder for `path` and waits for its answer.
std::optional<Result<ordered_json>> show_in_folder(const QString& path) {
    std::optional<Result<ordered_json>> answer;
    QEventLoop loop;
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    run_shell_service(nullptr, "show_in_folder", json{{"path", path.toStdString()}}, [&](const Result<ordered_json>& result) {
        answer = result;
        loop.quit();
    });
    if (!answer) loop.exec();
    return answer;
}

}  // namespace

TEST(ShowInFolder, SelectsTheFileOrOpensItsFolder) {
    ASSERT_TRUE(QDBusConnection::sessionBus().isConnected()) << "run this test under dbus-run-session";
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString folder = home.path() + "/My Movies";
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString movie = folder + "/film (edited) é.mkv";
    // The URI a file manager is given: percent-encoded UTF-8, as the FileManager1 interface asks.
    const std::string movie_uri = "file://" + home.path().toStdString() + "/My%20Movies/film%20(edited)%20%C3%A9.mkv";
    const std::string folder_url = "file://" + folder.toStdString();
    const QString no_opener_message = "Reelcard could not open the folder \u201c" + folder +
                                      "\u201d: this system has no file manager set up to show it.";

    struct Case {
        const char* name;
        bool file_manager_on_bus;
        bool file_manager_refuses;
        bool folder_opener;
        bool asks_file_manager;
        bool opens_folder;
        QString message;  // empty when the service succeeds
    } cases[] = {
        {"a file manager selects the file", true, false, true, true, false, {}},
        {"the file manager refuses: the folder opens", true, true, true, true, true, {}},
        {"no file manager: the folder opens", false, false, true, false, true, {}},
        {"nothing can show it: the user is told", false, false, false, false, false, no_opener_message},
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFileManager file_manager;
        file_manager.refuse = c.file_manager_refuses;
        QDBusConnection file_manager_bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "file-manager");
        if (c.file_manager_on_bus) {
            ASSERT_TRUE(file_manager_bus.registerObject(file_manager_path, &file_manager, QDBusConnection::ExportScriptableSlots));
            ASSERT_TRUE(file_manager_bus.registerService(file_manager_service));
        }
        FolderOpener opener;
        const QByteArray path_variable = qgetenv("PATH");
        if (c.folder_opener) {
            QDesktopServices::setUrlHandler("file", &opener, "open");
        } else {
            // Nothing to open the folder with: no handler, and no xdg-open on the PATH.
            qputenv("PATH", home.path().toLocal8Bit());
        }

        const auto answer = show_in_folder(movie);

        QDesktopServices::unsetUrlHandler("file");
        qputenv("PATH", path_variable);
        if (c.file_manager_on_bus) {
            file_manager_bus.unregisterService(file_manager_service);
            file_manager_bus.unregisterObject(file_manager_path);
        }
        QDBusConnection::disconnectFromBus("file-manager");

        ASSERT_TRUE(answer.has_value()) << "no answer within 10 s";
        if (c.message.isEmpty()) {
            EXPECT_TRUE(answer->ok()) << answer->error();
            if (answer->ok()) {
                EXPECT_TRUE(answer->value().is_null());
            }
        } else {
            EXPECT_FALSE(answer->ok());
            if (!answer->ok()) {
                EXPECT_EQ(answer->error(), c.message.toStdString());
            }
        }
        using Calls = std::vector<std::vector<std::string>>;
        EXPECT_EQ(file_manager.shown, c.asks_file_manager ? Calls{{movie_uri}} : Calls{});
        EXPECT_EQ(opener.opened, c.opens_folder ? std::vector<std::string>{folder_url} : std::vector<std::string>{});
    }
}

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

#include "shell_services_test.moc"
