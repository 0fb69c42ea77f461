#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pelmatic {

// While it lives, the user's input to one window and its controls is thrown away: clicks, keys,
// the wheel, touch and context menus. The window still repaints, and a close request still
// arrives (it is no input event). Thrown away, not held back: nothing typed or clicked during
// the wait is replayed once it ends. One control may be let through: the one that ends the
// program, which must work whatever the window is waiting for.
class BusyInputFilter : public QObject {
    Q_OBJECT

  public:
    explicit BusyInputFilter(QWidget* window, QWidget* letThrough = nullptr);
    ~BusyInputFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool belongsToWindow(QObject* object) const;
    bool meantFor(QObject* watched, QEvent* event) const;

    QPointer<QWidget> window_;
    QPointer<QWidget> letThrough_;
};

}  // namespace pelmatic
