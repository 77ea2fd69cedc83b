// The start-up splash: a plain panel with the program's name and the progress line.
#include "app/gui/StartupSplash.h"
#include "app/gui/GuiText.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QScreen>

namespace TrovGui {

namespace {
constexpr uint32_t kTextProgram = 10040;
constexpr uint32_t kTextStarting = 10957;

QPixmap Panel() {
    // The pixmap gets the primary screen's pixel ratio so the text stays sharp on high-density
    // screens; with no primary screen it falls back to 1. Its logical size stays 420 by 220, and
    // drawing uses logical coordinates.
    const qreal scale = QGuiApplication::primaryScreen()
                            ? QGuiApplication::primaryScreen()->devicePixelRatio()
                            : 1.0;
    QPixmap pixmap(QSize(420, 220) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(QColor(0x2f, 0x5d, 0x8a));
    QPainter p(&pixmap);
    p.setPen(Qt::white);
    QFont font = p.font();
    font.setPointSize(22);
    font.setBold(true);
    p.setFont(font);
    p.drawText(QRect(0, 50, 420, 60), Qt::AlignCenter, UiText(kTextProgram));
    return pixmap;
}
}  // namespace

CStartupSplash::CStartupSplash() : QSplashScreen(Panel()) {
    setObjectName("splash");
    // The start text is shown at once, so the splash is never blank before the first progress
    // report; it is also what LastText returns until then.
    ShowProgress(kTextStarting);
}

void CStartupSplash::ShowProgress(quint32 textId) {
    // The text is kept so that LastText can return what is on screen.
    m_last = UiText(textId);
    showMessage(m_last, Qt::AlignHCenter | Qt::AlignBottom, Qt::white);
}

}  // namespace TrovGui
