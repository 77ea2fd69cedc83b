// The member colour palette: painting, pointer and keys.
#include "app/gui/ColorPalette.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <array>

namespace TrovGui {

namespace {

constexpr int kCell = 26;   // side of one cell
constexpr int kGap = 6;     // between two cells
constexpr int kMargin = 4;  // around the row (room for the frame)
constexpr int kFrame = 3;   // the chosen cell's frame, outside the cell

// Distinct at a glance and readable behind dark text.
const std::array<QColor, CColorPalette::kCount> kColors = {
    QColor(0x4a, 0x90, 0xd9),  // blue
    QColor(0xe3, 0x5d, 0x5b),  // coral red
    QColor(0x5c, 0xb8, 0x5c),  // green
    QColor(0xf0, 0xad, 0x4e),  // orange
    QColor(0x9b, 0x59, 0xb6),  // purple
    QColor(0x1a, 0xbc, 0x9c),  // teal
    QColor(0xe6, 0x7e, 0xb0),  // pink
    QColor(0x8d, 0x6e, 0x63),  // brown
};

}  // namespace

CColorPalette::CColorPalette(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QColor CColorPalette::ColorOf(int index) {
    if (index < 0 || index >= kCount)
        index = 0;
    return kColors[static_cast<size_t>(index)];
}

void CColorPalette::SetCurrentIndex(int index) {
    if (index < 0 || index >= kCount)
        index = 0;
    if (index != m_nCurrent) {
        m_nCurrent = index;
        update();
    }
}

QRect CColorPalette::CellRect(int index) const {
    return QRect(kMargin + index * (kCell + kGap), kMargin, kCell, kCell);
}

int CColorPalette::CellAt(const QPoint& pos) const {
    for (int i = 0; i < kCount; ++i) {
        if (CellRect(i).contains(pos))
            return i;
    }
    return -1;
}

QSize CColorPalette::sizeHint() const {
    return QSize(2 * kMargin + kCount * kCell + (kCount - 1) * kGap, 2 * kMargin + kCell);
}

void CColorPalette::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < kCount; ++i) {
        const QRect r = CellRect(i);
        p.fillRect(r, ColorOf(i));
        p.setPen(palette().color(QPalette::Mid));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    // The chosen cell: a frame in the text colour, drawn dashed while the palette has the
    // focus, so the keyboard user sees where the keys act.
    QPen frame(palette().color(QPalette::WindowText), 2);
    if (hasFocus())
        frame.setStyle(Qt::DashLine);
    p.setPen(frame);
    p.setBrush(Qt::NoBrush);
    p.drawRect(CellRect(m_nCurrent).adjusted(-kFrame + 1, -kFrame + 1, kFrame - 1, kFrame - 1));
}

void CColorPalette::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const int cell = CellAt(event->position().toPoint());
    if (cell >= 0)
        Choose(cell);
}

void CColorPalette::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_Up:
            Choose(m_nCurrent > 0 ? m_nCurrent - 1 : 0);
            return;
        case Qt::Key_Right:
        case Qt::Key_Down:
            Choose(m_nCurrent < kCount - 1 ? m_nCurrent + 1 : kCount - 1);
            return;
        case Qt::Key_Home:
            Choose(0);
            return;
        case Qt::Key_End:
            Choose(kCount - 1);
            return;
        default:
            break;
    }
    if (event->key() >= Qt::Key_1 && event->key() < Qt::Key_1 + kCount) {
        Choose(event->key() - Qt::Key_1);
        return;
    }
    QWidget::keyPressEvent(event);
}

void CColorPalette::Choose(int index) {
    SetCurrentIndex(index);
    emit colorChosen(m_nCurrent);
}

}  // namespace TrovGui
