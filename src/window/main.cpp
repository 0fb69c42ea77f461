#include <csignal>

#include <curl/curl.h>

#include <QApplication>

#include "window/AddressVerify.h"

int main(int argc, char* argv[]) {
    // libcurl's global state is set up once, before any other thread exists (the transfers run
    // on worker threads), and a peer closing its socket must not end the program.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::signal(SIGPIPE, SIG_IGN);

    int status = 0;
    {
        // The program takes no arguments of its own; Qt's own (-platform, ...) still work.
        QApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Pelmatic"));
        // Desktop shells match the window to its menu entry and icon by this id.
        QGuiApplication::setDesktopFileName(QStringLiteral(PELMATIC_APP_ID));

        pelmatic::AddressVerify window;
        window.show();
        status = QApplication::exec();
    }

    curl_global_cleanup();
    return status;
}
