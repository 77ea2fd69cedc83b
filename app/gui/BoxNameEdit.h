// CBoxNameEdit: the edit in which the user types a box's name. It empties itself as soon as
// its trimmed text is one of the names no box may have (the receive box's display name, the
// receive folder, the drive's system folder), compared as the box-name rules compare names.
// Also here: what the box windows share, the message box of a refused box operation and the
// way they run a box operation on the session's worker with its result brought back to the
// GUI thread.
#pragma once

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

#include "app/session/Session.h"
#include "app/session/SessionWorker.h"

namespace TrovGui {

class CBoxNameEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit CBoxNameEdit(QWidget* parent = nullptr);

    // The names the edit refuses (empties itself on).
    void SetReservedNames(const QStringList& names);
    const QStringList& ReservedNames() const { return m_reserved; }
    // True when name (trimmed) is one of the reserved names.
    bool IsReserved(const QString& name) const;

private:
    void CheckText(const QString& text);

    QStringList m_reserved;
};

// A refused or failed box operation told to the user (a warning with an OK button named
// "Ok"); returns when the user has closed it.
void ShowBoxError(QWidget* parent, const QString& caption, const QString& text);

// Runs work on the session's worker (in the session's context) and hands its result to done
// on the GUI thread, queued, while receiver still exists. Work dropped at shutdown reports
// nothing. False when the worker no longer takes work.
template <class R, class Obj>
bool PostBoxWork(TrovApp::CSession& session, const std::string& name, std::function<R()> work,
                 Obj* receiver, std::function<void(Obj*, const R&)> done) {
    auto result = std::make_shared<R>();
    QPointer<Obj> guard(receiver);
    return session.Worker().Post(
        name, [work = std::move(work), result] { *result = work(); },
        [guard, result, done = std::move(done)](bool cancelled) {
            if (cancelled)
                return;
            // Queued to the application object, which outlives every window: the guard
            // decides on the GUI thread whether the receiver is still there.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [guard, result, done] {
                    if (Obj* o = guard.data())
                        done(o, *result);
                },
                Qt::QueuedConnection);
        });
}

}  // namespace TrovGui
