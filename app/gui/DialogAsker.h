// CDialogAsker: the session's questions answered by the user in dialogs. A question may come
// from any thread; the dialog opens on the GUI thread (queued), and its answer goes back
// through the question's callback. Every question shows its caption and text (its own, else
// its id's defaults, AskUser.h). A message question (error, conflict, confirmation) is a
// message box with one button per answer offered and, where the question offers it, the
// apply-to-all box; a form question (the first-run account) is a small form with its
// pre-filled values. The own network (OwnNetwork) and a network's pass phrase
// (NetworkPassPhrase) have dialogs of their own, with the Wi-Fi setup's input rules; the
// start over Wi-Fi (StartAsClient) is a message box with a "Do not ask again" box. Closing
// a dialog gives the question's safe default.
#pragma once

#include <QObject>
#include <QWidget>

#include "app/session/AskUser.h"

namespace TrovGui {

class CDialogAsker : public QObject, public TrovApp::IAskUser {
    Q_OBJECT
public:
    explicit CDialogAsker(QObject* parent = nullptr);
    // The window the dialogs belong to (none: free-standing).
    void SetParentWindow(QWidget* window) { m_parent = window; }

    void Ask(const TrovApp::Question& question, Done done) override;

    // The dialog's answer to a question, on the GUI thread (public for the tests, which
    // answer the dialog it opens).
    TrovApp::Reply AskNow(const TrovApp::Question& question);

    // The label of an answer's button.
    static QString AnswerLabel(TrovApp::Answer answer);

private:
    TrovApp::Reply AskMessage(const TrovApp::Question& question);
    TrovApp::Reply AskForm(const TrovApp::Question& question);
    TrovApp::Reply AskOwnNetwork(const TrovApp::Question& question);
    TrovApp::Reply AskPassPhrase(const TrovApp::Question& question);
    TrovApp::Reply AskStartAsClient(const TrovApp::Question& question);

    QWidget* m_parent = nullptr;
};

}  // namespace TrovGui
