// Test helper for the GUI tests: answers the next modal dialog by clicking the button with
// the given object name (the asker's buttons are named after their answers: "Yes", "No",
// "KeepBoth", "Ok", ...), optionally ticking its apply-to-all box first.
#pragma once

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace TrovTest {

// Runs act on the next modal dialog. A timer looks for it every 10 ms, also inside the
// dialog's own event loop, for at most 10 s.
inline void OnNextDialog(std::function<void(QWidget*)> act) {
    auto* timer = new QTimer;
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [=] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            if (++*ticks > 1000) {
                ADD_FAILURE() << "no dialog appeared";
                timer->deleteLater();
            }
            return;
        }
        timer->stop();
        timer->deleteLater();
        act(modal);
    });
    timer->start(10);
}

// Clicks the button named answerName (and the apply-to-all box when asked) in the next
// modal dialog.
inline void AnswerNextDialog(const QString& answerName, bool applyToAll = false) {
    OnNextDialog([=](QWidget* modal) {
        if (applyToAll) {
            auto* box = modal->findChild<QCheckBox*>("applyToAll");
            ASSERT_NE(box, nullptr);
            box->setChecked(true);
        }
        auto* button = modal->findChild<QAbstractButton*>(answerName);
        ASSERT_NE(button, nullptr) << answerName.toStdString();
        button->click();
    });
}

}  // namespace TrovTest
