// CClosingWindow: the small window that shows while the program closes: the session stops
// its file jobs, servers and threads (up to a minute while jobs end) off the GUI thread, and
// this window says so with a busy bar. It has no close button: it goes when closing is done.
#pragma once

#include <QWidget>

namespace TrovGui {

class CClosingWindow : public QWidget {
    Q_OBJECT
public:
    explicit CClosingWindow(QWidget* parent = nullptr);
};

}  // namespace TrovGui
