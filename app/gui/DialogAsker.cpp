// The session's questions as dialogs on the GUI thread.
#include "app/gui/DialogAsker.h"
#include "app/gui/GuiText.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/fileops/FileOpeObj.h"
#include "app/gui/AccountSettingsDialog.h"
#include "app/gui/MyNetCPwDlg.h"
#include "app/gui/MyNetSetDlg.h"
#include "app/wifi/NetworkInputRules.h"

namespace TrovGui {

using TrovApp::Answer;
using TrovApp::Question;
using TrovApp::Reply;

namespace {

// The first line of a two-line button text ("%s and replace\n..."), with %s as the verb.
QString ButtonText(uint32_t id, const QString& verb) {
    // Only the text before the first line break is kept, and every %s in it becomes the verb: a
    // catalogue text "%s and replace\n..." with verb "Copy" gives "Copy and replace"; trimmed()
    // then drops the spaces left at either end.
    QString t = UiText(id).section('\n', 0, 0);
    return t.replace("%s", verb).trimmed();
}

constexpr uint32_t kTextProgramCaption = 10040;
constexpr uint32_t kTextDontAskAgain = 11108;

// The caption and text a question shows: its own, else its id's defaults.
QString CaptionOf(const Question& q) {
    // An id of 0 means the question names no caption, so the program's own caption is shown
    // instead.
    const uint32_t id = TrovApp::ShownCaptionId(q);
    return UiText(id != 0 ? id : kTextProgramCaption);
}

QString TextOf(const Question& q) {
    // The question's own words win over its id's catalogue text; with neither, the result is
    // empty, which AskMessage fills from the path alone and AskForm shows as no label.
    if (!q.text.empty())
        return QString::fromStdString(q.text);
    const uint32_t id = TrovApp::ShownTextId(q);
    return id != 0 ? UiText(id) : QString();
}
constexpr uint32_t kTextApplyToAll = 10956;
constexpr uint32_t kTextApplyToAllMembers = 10194;

// Values a question carries for display only; the rest are the fields of a form.
bool IsDisplayValue(const std::string& key) {
    // These keys are never turned into edit fields, so a question whose values hold only these
    // keys goes to a message box rather than a form.
    return key == TrovApp::kValueCaption || key == TrovApp::kValueCode ||
           key == TrovApp::kValuePath || key == TrovApp::kValueAllMembers;
}

}  // namespace

CDialogAsker::CDialogAsker(QObject* parent) : QObject(parent) {}

// The question is copied into the lambda because the dialog runs later, after Ask has returned;
// even when called on the GUI thread, the queued call shows the dialog only once the event loop
// runs again.
void CDialogAsker::Ask(const Question& question, Done done) {
    // Queued to the GUI thread; the callback runs there once the dialog is answered.
    QMetaObject::invokeMethod(
        this, [this, question, done = std::move(done)] { done(AskNow(question)); },
        Qt::QueuedConnection);
}

// The four special question ids are handled first, whatever values they carry; otherwise any key
// outside the display keys makes a form: a question with only a path value gets a message box, one
// with a password value gets a form.
Reply CDialogAsker::AskNow(const Question& q) {
    if (q.id == TrovApp::QuestionId::StartAsClient)
        return AskStartAsClient(q);
    if (q.id == TrovApp::QuestionId::OwnNetwork)
        return AskOwnNetwork(q);
    if (q.id == TrovApp::QuestionId::NetworkPassPhrase)
        return AskPassPhrase(q);
    if (q.id == TrovApp::QuestionId::FirstRunAccount)
        return AskFirstRunAccount(q, m_parent);
    for (const auto& [key, value] : q.values) {
        if (!IsDisplayValue(key))
            return AskForm(q);
    }
    return AskMessage(q);
}

// Labels for the answers that have no standard button; the three conflict answers put the verb
// into the first line of their catalogue text, and any answer not listed gets an empty string.
QString CDialogAsker::AnswerLabel(Answer a) {
    switch (a) {
        case Answer::Overwrite:
            return ButtonText(10078, QObject::tr("Copy"));
        case Answer::DontCopy:
            return ButtonText(10079, QObject::tr("copy"));
        case Answer::KeepBoth:
            return ButtonText(10080, QObject::tr("Copy"));
        case Answer::Merge:
            return UiText(10951);
        case Answer::Continue:
            return UiText(11350);
        case Answer::StartOver:
            return UiText(11351);
        case Answer::Wait:
            return UiText(10952);
        case Answer::TakeOver:
            return UiText(10953);
        case Answer::SwitchOff:
            return UiText(10954);
        case Answer::Skip:
            return UiText(10955);
        default:
            return QString();
    }
}

Reply CDialogAsker::AskMessage(const Question& q) {
    // The reply starts as the safe default with the question's values unchanged, so a box closed
    // without a matching button still answers safely.
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    QMessageBox box(m_parent);
    const auto caption = q.values.find(TrovApp::kValueCaption);
    // A caption carried in the values replaces the one from the catalogue.
    box.setWindowTitle(caption != q.values.end() ? QString::fromStdString(caption->second)
                                                 : CaptionOf(q));
    // A question without words of its own (a conflict names only the item) shows its
    // default text.
    QString text = TextOf(q);
    const auto path = q.values.find(TrovApp::kValuePath);
    if (path != q.values.end()) {
        // Paths show with "/" between names, as everywhere in the windows.
        const QString shown = QString::fromStdString(path->second).replace('\\', '/');
        // The path goes below the text after a blank line: "Replace?" and "a\b.txt" show as
        // "Replace?\n\na/b.txt"; with no text, only the path shows.
        text = text.isEmpty() ? shown : text + "\n\n" + shown;
    }
    box.setTextFormat(Qt::PlainText);  // names and paths may come from other members
    box.setText(text);
    // Only these three questions show the warning icon; every other one shows the question icon.
    const bool warning = q.id == TrovApp::QuestionId::FileError ||
                         q.id == TrovApp::QuestionId::ConnectionLost ||
                         q.id == TrovApp::QuestionId::ConfirmSwitchOff;
    box.setIcon(warning ? QMessageBox::Warning : QMessageBox::Question);
    std::vector<std::pair<QAbstractButton*, Answer>> buttons;
    // Buttons appear in the order of q.answers; Ok, Cancel, Yes, No and Retry use the box's
    // standard buttons, all others a custom accept-role button labelled by AnswerLabel.
    for (Answer a : q.answers) {
        QAbstractButton* b = nullptr;
        switch (a) {
            case Answer::Ok:
                b = box.addButton(QMessageBox::Ok);
                break;
            case Answer::Cancel:
                b = box.addButton(QMessageBox::Cancel);
                break;
            case Answer::Yes:
                b = box.addButton(QMessageBox::Yes);
                break;
            case Answer::No:
                b = box.addButton(QMessageBox::No);
                break;
            case Answer::Retry:
                b = box.addButton(QMessageBox::Retry);
                break;
            default:
                b = box.addButton(AnswerLabel(a), QMessageBox::AcceptRole);
                break;
        }
        // The answer's name as object name lets each button be found by name.
        b->setObjectName(TrovApp::AnswerName(a));
        buttons.emplace_back(b, a);
        // The safe default answer is both the Escape button and the default one, so Escape and
        // Enter both choose it.
        if (a == q.safeDefault) {
            box.setEscapeButton(b);
            box.setDefaultButton(qobject_cast<QPushButton*>(b));
        }
    }
    QCheckBox* all = nullptr;
    // The check box reads "all members" only when the question carries kValueAllMembers; the
    // message box takes ownership of it.
    if (q.offerApplyToAll) {
        all = new QCheckBox(UiText(q.values.count(TrovApp::kValueAllMembers) != 0
                                       ? kTextApplyToAllMembers
                                       : kTextApplyToAll));
        all->setObjectName("applyToAll");
        box.setCheckBox(all);
    }
    box.exec();
    // The clicked button is matched back to its answer; when none matches, the safe default set
    // above stays.
    for (const auto& [button, answer] : buttons) {
        if (box.clickedButton() == button)
            reply.answer = answer;
    }
    // applyToAll is true only when the box was offered and ticked.
    reply.applyToAll = all != nullptr && all->isChecked();
    return reply;
}

// One line edit per non-display value, labelled with its key and filled with its current value; a
// kValuePassword field hides what is typed.
Reply CDialogAsker::AskForm(const Question& q) {
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    QDialog dialog(m_parent);
    dialog.setWindowTitle(CaptionOf(q));
    auto* layout = new QVBoxLayout(&dialog);
    auto* form = new QFormLayout;
    std::vector<std::pair<std::string, QLineEdit*>> edits;
    for (const auto& [key, value] : q.values) {
        if (IsDisplayValue(key))
            continue;
        auto* edit = new QLineEdit(QString::fromStdString(value));
        edit->setObjectName(QString::fromStdString(key));
        if (key == TrovApp::kValuePassword)
            edit->setEchoMode(QLineEdit::Password);
        form->addRow(QString::fromStdString(key), edit);
        edits.emplace_back(key, edit);
    }
    // The question's text, when it has any, goes above the fields as a wrapping plain-text label.
    if (const QString text = TextOf(q); !text.isEmpty()) {
        auto* label = new QLabel(text);
        label->setTextFormat(Qt::PlainText);
        label->setWordWrap(true);
        layout->addWidget(label);
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const bool ok = dialog.exec() == QDialog::Accepted;
    const bool offersOk =
        std::find(q.answers.begin(), q.answers.end(), Answer::Ok) != q.answers.end();
    // Accepting counts only when the question offers Ok; otherwise, or on Cancel, the reply keeps
    // the safe default and the original values, and the edited texts are discarded.
    if (ok && offersOk) {
        reply.answer = Answer::Ok;
        for (const auto& [key, edit] : edits)
            reply.values[key] = edit->text().toStdString();
    }
    return reply;
}

namespace {

// A missing key gives an empty string, which the dialogs show as an empty field.
std::string Value(const Question& q, const char* key) {
    const auto it = q.values.find(key);
    return it == q.values.end() ? std::string() : it->second;
}

bool OffersOk(const Question& q) {
    return std::find(q.answers.begin(), q.answers.end(), Answer::Ok) != q.answers.end();
}

}  // namespace

Reply CDialogAsker::AskOwnNetwork(const Question& q) {
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    // Only values that keep the rules are offered again.
    std::string name = Value(q, TrovApp::kValueSsid);
    std::string pass = Value(q, TrovApp::kValuePassword);
    // Any nonzero result from the name check clears the name, and a phrase that fails its check is
    // cleared too, so the dialog never starts with values it would reject.
    if (TrovApp::CheckOwnNetworkName(name) != 0)
        name.clear();
    if (!TrovApp::IsValidPassPhrase(pass))
        pass.clear();
    CMyNetSetDlg dialog(CMyNetSetDlg::Form::StartUp, QString::fromStdString(name),
                        QString::fromStdString(pass), m_parent);
    // As in AskForm, the dialog's name and pass phrase go into the reply only when it is accepted
    // and the question offers Ok.
    if (dialog.exec() == QDialog::Accepted && OffersOk(q)) {
        reply.answer = Answer::Ok;
        reply.values[TrovApp::kValueSsid] = dialog.Name().toStdString();
        reply.values[TrovApp::kValuePassword] = dialog.PassPhrase().toStdString();
    }
    return reply;
}

Reply CDialogAsker::AskPassPhrase(const Question& q) {
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    const QString prompt = TextOf(q);
    // The stored pass phrase is prefilled only if it is valid; otherwise the field starts empty.
    std::string pass = Value(q, TrovApp::kValuePassword);
    if (!TrovApp::IsValidPassPhrase(pass))
        pass.clear();
    CMyNetCPwDlg dialog(prompt, QString::fromStdString(pass), m_parent);
    dialog.setWindowTitle(CaptionOf(q));
    if (dialog.exec() == QDialog::Accepted && OffersOk(q)) {
        reply.answer = Answer::Ok;
        reply.values[TrovApp::kValuePassword] = dialog.PassPhrase().toStdString();
    }
    return reply;
}

// The start in Wi-Fi mode is confirmed in a message box whose check box stops the question at
// later starts: the reply carries "1" in dontAskAgain when it is ticked.
Reply CDialogAsker::AskStartAsClient(const Question& q) {
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    QMessageBox box(QMessageBox::Information, CaptionOf(q), TextOf(q), QMessageBox::Ok, m_parent);
    box.setTextFormat(Qt::PlainText);
    // The box stays above other windows, as it is shown at start-up before the main window exists.
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    box.button(QMessageBox::Ok)->setObjectName(TrovApp::AnswerName(Answer::Ok));
    auto* dontAsk = new QCheckBox(UiText(kTextDontAskAgain));
    dontAsk->setObjectName(TrovApp::kValueDontAskAgain);
    const auto it = q.values.find(TrovApp::kValueDontAskAgain);
    // The check box starts ticked only when the question's value is exactly "1".
    dontAsk->setChecked(it != q.values.end() && it->second == "1");
    box.setCheckBox(dontAsk);
    box.exec();
    // The reply is Ok only when OK was clicked and Ok is offered; only then is dontAskAgain
    // rewritten as "1" or "0", otherwise the question's own value is passed back unchanged.
    if (box.clickedButton() == box.button(QMessageBox::Ok) && OffersOk(q)) {
        reply.answer = Answer::Ok;
        // Built from one character: GCC 12 warns falsely (-Wrestrict) on the text assignment.
        reply.values[TrovApp::kValueDontAskAgain] =
            std::string(1, dontAsk->isChecked() ? '1' : '0');
    }
    return reply;
}

}  // namespace TrovGui
