#include "shell_services.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>
#include <QWidget>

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
    auto* box = new QMessageBox(icon, title, text_arg(args, "text"),
                                asking ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, asking, done](int) {
        bool yes = box->clickedButton() == box->button(QMessageBox::Yes);
        done(asking ? ordered_json(yes) : ordered_json(nullptr));
    });
    box->open();
}

bool is_web_or_mail_address(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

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

    if (name == "open_url") {
        QUrl url(text_arg(args, "url"));
        if (!is_web_or_mail_address(url)) return done(fail("only web and mail addresses can be opened"));
        QDesktopServices::openUrl(url);
        return done(ordered_json(nullptr));
    }
    if (name == "open_path") {
        QDesktopServices::openUrl(QUrl::fromLocalFile(text_arg(args, "path")));
        return done(ordered_json(nullptr));
    }
    if (name == "show_in_folder") {
        const QString path = text_arg(args, "path");
#ifdef _WIN32
        QProcess::startDetached("explorer.exe", {"/select,", QDir::toNativeSeparators(path)});
#else
        // Desktops differ in how they select a file; opening its folder works everywhere.
        QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
#endif
        return done(ordered_json(nullptr));
    }
    if (name == "set_title") {
        if (window) window->setWindowTitle(text_arg(args, "title"));
        return done(ordered_json(nullptr));
    }
    done(fail("service `" + name + "` is not offered by Reelcard"));
}

}  // namespace reelcard
