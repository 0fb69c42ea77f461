// The Pelmatic window, offscreen, ending as a user ends it during an exchange: Execute against
// URL, then Exit ("exit", once the exchange is under way) or the close box ("close", once the
// process gets SIGUSR1, which the benchmark sends when the whole answer has gone out, so that
// the close comes during its parse). Prints "closing_ns=N busy=B" just before the close, N on
// the monotonic clock that the benchmark reads too; the benchmark times the rest to the
// process's end.
#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "window/AddressVerify.h"

namespace {

std::atomic<bool> answerSent{false};

void onAnswerSent(int) { answerSent = true; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 || (std::strcmp(argv[2], "exit") != 0 && std::strcmp(argv[2], "close") != 0)) {
        std::fprintf(stderr, "usage: %s URL exit|close\n", argv[0]);
        return 2;
    }
    const bool byExit = std::strcmp(argv[2], "exit") == 0;
    std::signal(SIGUSR1, onAnswerSent);
    std::signal(SIGPIPE, SIG_IGN);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    pelmatic::AddressVerify window(pelmatic::AcceptedEndpoints({argv[1]}));
    window.TXTHTTPADDRESS->setText(QString::fromLocal8Bit(argv[1]));
    window.show();

    int busyTicks = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &window, [&] {
        // An exchange already over may have a message up: it is said, and put away, so that
        // the close reaches the window (and is reported as not during the exchange).
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box) {
            std::fprintf(stderr, "message: %s\n", box->text().toLocal8Bit().constData());
            box->done(QMessageBox::Ok);
        }
        // Exit: a moment into the exchange, the request on its way or waiting for the answer.
        // Close: once the answer is in, busy or not (a parse over already is reported so).
        if (!box && (byExit ? (!window.isBusy() || ++busyTicks < 20) : !answerSent.load())) return;
        poll.stop();
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("closing_ns=%lld busy=%d\n",
                    static_cast<long long>(
                        std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()),
                    window.isBusy() && !box ? 1 : 0);
        std::fflush(stdout);
        if (byExit)
            window.CmdExit->click();
        else
            window.close();
    });
    poll.start();
    QTimer::singleShot(0, window.cmdAddressVerify, &QPushButton::click);
    return QApplication::exec();
}
