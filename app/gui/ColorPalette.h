// CColorPalette: the eight member colours in a row of cells, the chosen one framed. A click
// chooses the cell under the pointer; with the focus, the arrow keys, Home, End and the
// digits 1 to 8 choose too. The colours themselves are defined here, once, for every window
// that shows a member's colour (ColorOf).
#pragma once

#include <QColor>
#include <QWidget>

namespace TrovGui {

class CColorPalette : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCount = 8;

    explicit CColorPalette(QWidget* parent = nullptr);

    // The colour of a member's colour index; indexes outside 0 to 7 show the first colour.
    static QColor ColorOf(int index);

    int CurrentIndex() const { return m_nCurrent; }
    // Chooses a cell (out of range: the first) without emitting colorChosen.
    void SetCurrentIndex(int index);
    // The cell's rectangle in the widget; -1 from CellAt outside every cell.
    QRect CellRect(int index) const;
    int CellAt(const QPoint& pos) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // The user chose a cell (by pointer or key).
    void colorChosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void Choose(int index);

    int m_nCurrent = 0;
};

}  // namespace TrovGui
