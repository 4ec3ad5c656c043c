#include "shell_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QUrl>
#include <QWidget>

#ifndef _WIN32
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#endif

namespace reelcard {

namespace {

QString text_arg(const json& args, const char* key) {
    auto found = args.find(key);
    if (found == args.end() || !found->is_string()) return {};
    return QString::fromStdString(found->get<std::string>());
}

void run_file_dialog(QWidget* window, const json& args, bool saving, ServiceDone done) {
    auto filters = args.find("filters");
    auto* dialog = new QFileDialog(window, text_arg(args, "title"), text_arg(args, "defaultPath"),
                                   QString::fromStdString(dialog_filter_text(filters == args.end() ? json::array() : *filters)));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(saving ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dialog->setFileMode(saving ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        QStringList chosen = dialog->selectedFiles();
        if (result == QDialog::Accepted && !chosen.isEmpty())
            done(ordered_json(QDir::toNativeSeparators(chosen.first()).toStdString()));
        else
            done(ordered_json(nullptr));
    });
    dialog->open();
}

void run_message_box(QWidget* window, const json& args, bool asking, ServiceDone done) {
    const QString kind = text_arg(args, "kind");
    QMessageBox::Icon icon = kind == "error" ? QMessageBox::Critical : kind == "warning" ? QMessageBox::Warning
                             : asking        ? QMessageBox::Question
                                             : QMessageBox::Information;
    QString title = text_arg(args, "title");
    if (title.isEmpty()) title = "Reelcard";
    // A message leads with what happened in the user's words; what a tool or the system said
    // follows after a blank line and stays folded under "Show Details…".
    const QString text = text_arg(args, "text");
    const auto fold = text.indexOf("\n\n");
    auto* box = new QMessageBox(icon, title, fold < 0 ? text : text.left(fold),
                                asking ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, window);
    if (fold >= 0) box->setDetailedText(text.mid(fold + 2));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, asking, done](int) {
        bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        done(asking ? ordered_json(yes) : ordered_json(nullptr));
    });
    box->open();
}

// A question with the page's own buttons, e.g. Save / Don't save / Cancel. Each button is
// {label, role}: "accept" is the default (Return), "reject" answers Escape and the window's
// close button, "destructive" throws something away. The answer is the clicked button's
// index, or the reject button's when the box was closed another way (-1 when it has none).
void run_choice_box(QWidget* window, const json& args, ServiceDone done) {
    auto buttons = args.find("buttons");
    if (buttons == args.end() || !buttons->is_array() || buttons->empty())
        return done(fail("the question offers no buttons to answer it with"));
    const QString kind = text_arg(args, "kind");
    QMessageBox::Icon icon = kind == "error" ? QMessageBox::Critical : kind == "warning" ? QMessageBox::Warning : QMessageBox::Question;
    QString title = text_arg(args, "title");
    if (title.isEmpty()) title = "Reelcard";
    auto* box = new QMessageBox(icon, title, text_arg(args, "text"), QMessageBox::NoButton, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setInformativeText(text_arg(args, "detail"));
    QList<QAbstractButton*> added;
    int rejected = -1;
    for (const json& button : *buttons) {
        const QString role = text_arg(button, "role");
        QMessageBox::ButtonRole qt_role = role == "accept"        ? QMessageBox::AcceptRole
                                          : role == "destructive" ? QMessageBox::DestructiveRole
                                          : role == "reject"      ? QMessageBox::RejectRole
                                                                  : QMessageBox::ActionRole;
        QPushButton* added_button = box->addButton(text_arg(button, "label"), qt_role);
        if (qt_role == QMessageBox::AcceptRole) box->setDefaultButton(added_button);
        if (qt_role == QMessageBox::RejectRole) {
            box->setEscapeButton(added_button);
            rejected = static_cast<int>(added.size());
        }
        added.push_back(added_button);
    }
    // A question without a harmless "yes" (Replace / Cancel) keeps Return on the way out.
    if (!box->defaultButton() && rejected >= 0)
        box->setDefaultButton(qobject_cast<QPushButton*>(added.at(rejected)));
    QObject::connect(box, &QMessageBox::finished, box, [box, added, rejected, done](int) {
        const auto clicked = added.indexOf(box->clickedButton());
        done(ordered_json(clicked >= 0 ? static_cast<int>(clicked) : rejected));
    });
    box->open();
}

bool is_web_or_mail_address(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

#ifndef _WIN32
// Opens the folder that holds `path`, for desktops whose file manager cannot select a file.
void open_folder_of(const QString& path, const ServiceDone& done) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        return done(fail("Reelcard could not open the folder \u201c" + QDir::toNativeSeparators(folder).toStdString() +
                         "\u201d: this system has no file manager set up to show it."));
    done(ordered_json(nullptr));
}

// Asks the desktop's file manager (Files, Dolphin, Nemo, Thunar, Caja, PCManFM…) to show
// `path` selected in its folder, through the freedesktop.org FileManager1 interface. Where no
// file manager answers (no session bus, none registered, or the call fails), the folder is
// opened instead. The answer comes later, from the event loop; none comes once `context` is
// gone.
void select_in_file_manager(QObject* context, const QString& path, ServiceDone done) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return open_folder_of(path, done);
    QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                       "org.freedesktop.FileManager1", "ShowItems");
    call << QStringList{QString::fromUtf8(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toEncoded())} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, path, done] {
        watcher->deleteLater();
        if (watcher->isError()) return open_folder_of(path, done);
        done(ordered_json(nullptr));
    });
}
#endif

}  // namespace

std::string dialog_filter_text(const json& filters) {
    QStringList parts;
    if (filters.is_array()) {
        for (const json& filter : filters) {
            if (!filter.is_object()) continue;
            QStringList patterns;
            if (auto extensions = filter.find("extensions"); extensions != filter.end() && extensions->is_array())
                for (const json& extension : *extensions)
                    if (extension.is_string()) {
                        QString text = QString::fromStdString(extension.get<std::string>());
                        patterns << (text == "*" ? QString("*") : "*." + text);
                    }
            parts << text_arg(filter, "name") + " (" + patterns.join(' ') + ")";
        }
    }
    return parts.join(";;").toStdString();
}

void run_shell_service(QWidget* window, const std::string& name, const json& args, ServiceDone done) {
    if (name == "open_dialog" || name == "save_dialog") return run_file_dialog(window, args, name == "save_dialog", done);
    if (name == "message" || name == "ask") return run_message_box(window, args, name == "ask", done);
    if (name == "choose") return run_choice_box(window, args, done);

    if (name == "open_url") {
        QUrl url(text_arg(args, "url"));
        if (!is_web_or_mail_address(url)) return done(fail("only web and mail addresses can be opened"));
        // Without a program to hand it to, Qt only writes a line to standard error; the user
        // is told in the window instead.
        if (!QDesktopServices::openUrl(url))
            return done(fail("Reelcard could not open " + url.toString().toStdString() +
                             ": this system has no web browser set up to open it. Open the address in a browser yourself."));
        return done(ordered_json(nullptr));
    }
    if (name == "open_path") {
        const QString path = text_arg(args, "path");
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return done(fail("Reelcard could not open \u201c" + QDir::toNativeSeparators(path).toStdString() +
                             "\u201d: this system has no program set up to play it. Open it in your video player yourself."));
        return done(ordered_json(nullptr));
    }
    if (name == "show_in_folder") {
        const QString path = text_arg(args, "path");
#ifdef _WIN32
        QProcess::startDetached("explorer.exe", {"/select,", QDir::toNativeSeparators(path)});
        return done(ordered_json(nullptr));
#else
        return select_in_file_manager(window ? static_cast<QObject*>(window) : QCoreApplication::instance(), path, done);
#endif
    }
    if (name == "set_title") {
        if (window) window->setWindowTitle(text_arg(args, "title"));
        return done(ordered_json(nullptr));
    }
    done(fail("service `" + name + "` is not offered by Reelcard"));
}

}  // namespace reelcard
