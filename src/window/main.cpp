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

    pelmatic::AddressVerify window;
    window.show();
    return QApplication::exec();
}
