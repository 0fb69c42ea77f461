// Loaded into a program with LD_PRELOAD by the start-up benchmark: once the program's first
// paint has happened and its event loop runs, it writes the monotonic clock (nanoseconds) to
// the descriptor named by PELMATIC_STARTUP_PROBE_FD and ends the process at once. The program
// itself needs no hook of its own; both the program and the bare yardstick carry the same
// probe, so its cost falls on both alike.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QTimer>

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

int probeFd = -1;

[[noreturn]] void reportAndExit() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanoseconds = now.tv_sec * 1000000000LL + now.tv_nsec;
    char line[32];
    const int length = std::snprintf(line, sizeof line, "%lld\n", nanoseconds);
    if (write(probeFd, line, std::size_t(length)) != length) _exit(3);
    _exit(0);
}

class FirstPaintWatcher : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint && watched->isWidgetType()) {
            seen_ = true;
            // A zero timer fires only from the running event loop, after this paint is done.
            QTimer::singleShot(0, [] { reportAndExit(); });
        }
        return false;
    }

  private:
    bool seen_ = false;
};

void installProbe() {
    const char* fd = std::getenv("PELMATIC_STARTUP_PROBE_FD");
    if (!fd) return;
    probeFd = std::atoi(fd);
    QCoreApplication::instance()->installEventFilter(
        new FirstPaintWatcher(QCoreApplication::instance()));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installProbe)
