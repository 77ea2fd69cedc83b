// CStartupSplash: the window shown while the session starts: the program's name and the
// start-up's progress texts as they come.
#pragma once

#include <QSplashScreen>

namespace TrovGui {

class CStartupSplash : public QSplashScreen {
    Q_OBJECT
public:
    CStartupSplash();
    // The progress text of that catalogue number.
    void ShowProgress(quint32 textId);
    QString LastText() const { return m_last; }

private:
    QString m_last;
};

}  // namespace TrovGui
