/*
 * Answers the page's requests from the resources compiled into the program. Registering gives the
 * scheme its rights in the web engine; after that, each request passes checks on host, method and
 * path before a resource is opened, and it ends in either one reply or one failure.
 */
#include "app_scheme.h"

#include <QBuffer>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace reelcard {

QUrl app_page_url() { return QUrl(QStringLiteral("reelcard://app/index.html")); }

void register_app_scheme() {
    QWebEngineUrlScheme scheme(app_scheme_name);
    // Host syntax gives the URLs a host part, which is why the handler can compare it with "app"
    // and use the path by itself.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::LocalScheme |
                    QWebEngineUrlScheme::LocalAccessAllowed | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

namespace {

QByteArray content_type_for(const QString& path) {
    if (path.endsWith(".html")) return "text/html";
    if (path.endsWith(".js")) return "text/javascript";
    if (path.endsWith(".css")) return "text/css";
    if (path.endsWith(".svg")) return "image/svg+xml";
    if (path.endsWith(".png")) return "image/png";
    return "application/octet-stream";
}

}  // namespace

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
    const QUrl url = job->requestUrl();
    if (url.host() != "app" || job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QString path = url.path();
    if (path.isEmpty() || path == "/") path = "/index.html";
    // Resource paths are fixed names; anything that climbs out of the page's folder is refused.
    if (path.contains("..")) {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }
    QFile resource(":/ui" + path);
    if (!resource.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    // The job owns the buffer, because the data is read after this function has returned; a local
    // buffer would be gone by then.
    auto* body = new QBuffer(job);
    body->setData(resource.readAll());
    job->reply(content_type_for(path), body);
}

}  // namespace reelcard
