#include <csignal>

#include <QApplication>

#include "window/AddressVerify.h"

int main(int argc, char* argv[]) {
    // A peer closing its socket must not end the program.
    std::signal(SIGPIPE, SIG_IGN);

    // The program takes no arguments of its own; Qt's own (-platform, ...) still work.
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Pelmatic"));
    // Desktop shells match the window to its menu entry and icon by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral(PELMATIC_APP_ID));

    // Only the sandbox configuration names an authority: its https endpoint is the local
    // sandbox's, whose certificate that authority signs. Any other build trusts the system's
    // store alone.
    pelmatic::HttpOptions options;
    options.caBundlePath = pelmatic::AcceptedEndpoints::builtInAuthorityFile();
    pelmatic::AddressVerify window(pelmatic::AcceptedEndpoints::builtIn(), options);
    window.show();
    return QApplication::exec();
}
