// The window shown while the program closes.
#include "app/gui/ClosingWindow.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "app/gui/GuiText.h"

namespace TrovGui {

namespace {
constexpr uint32_t kTextCaption = 10040;
constexpr uint32_t kTextClosing = 11110;  // "Quillora is closing..."
constexpr uint32_t kTextClosingWhy = 11111;
}  // namespace

CClosingWindow::CClosingWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName("closingWindow");
    setWindowTitle(UiText(kTextCaption));
    auto* heading = new QLabel(UiText(kTextClosing));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    auto* why = new QLabel(UiText(kTextClosingWhy));
    why->setWordWrap(true);
    auto* busy = new QProgressBar;
    busy->setRange(0, 0);  // how long the jobs take to end is not known
    busy->setTextVisible(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(why);
    layout->addWidget(busy);
    setMinimumWidth(380);
    setCursor(Qt::BusyCursor);
}

}  // namespace TrovGui
