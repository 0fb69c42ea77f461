#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pelmatic {

// While it lives, the user's input to one window and its controls is thrown away: clicks, keys,
// the wheel, touch and context menus. The window still repaints, and a close request still
// arrives (it is no input event). Thrown away, not held back: nothing typed or clicked during
// the wait is replayed once it ends.
class BusyInputFilter : public QObject {
    Q_OBJECT

  public:
    explicit BusyInputFilter(QWidget* window);
    ~BusyInputFilter() override;

    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    bool belongsToWindow(QObject* object) const;

    QPointer<QWidget> window_;
};

}  // namespace pelmatic
