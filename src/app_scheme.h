// The program's own URL scheme, reelcard://app/…, which serves the built-in editor page
// from the program's resources. Nothing is loaded from disk or the network at run time.
#pragma once

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

namespace reelcard {

inline constexpr const char* app_scheme_name = "reelcard";

// The page the window opens.
QUrl app_page_url();

// Must be called before the QApplication is created.
void register_app_scheme();

class AppSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override;
};

}  // namespace reelcard
