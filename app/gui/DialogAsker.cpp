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
    QString t = UiText(id).section('\n', 0, 0);
    return t.replace("%s", verb).trimmed();
}

constexpr uint32_t kTextProgramCaption = 10040;
constexpr uint32_t kTextFileExists = 10928, kTextFolderExists = 10929;
constexpr uint32_t kTextApplyToAll = 10956;
constexpr uint32_t kTextApplyToAllMembers = 10194;

// Values a question carries for display only; the rest are the fields of a form.
bool IsDisplayValue(const std::string& key) {
    return key == TrovApp::kValueCaption || key == TrovApp::kValueCode ||
           key == TrovApp::kValuePath || key == TrovApp::kValueAllMembers;
}

}  // namespace

CDialogAsker::CDialogAsker(QObject* parent) : QObject(parent) {}

void CDialogAsker::Ask(const Question& question, Done done) {
    // Queued to the GUI thread; the callback runs there once the dialog is answered.
    QMetaObject::invokeMethod(
        this, [this, question, done = std::move(done)] { done(AskNow(question)); },
        Qt::QueuedConnection);
}

Reply CDialogAsker::AskNow(const Question& q) {
    if (q.id == TrovApp::QuestionId::OwnNetwork)
        return AskOwnNetwork(q);
    if (q.id == TrovApp::QuestionId::NetworkPassPhrase)
        return AskPassPhrase(q);
    for (const auto& [key, value] : q.values) {
        if (!IsDisplayValue(key))
            return AskForm(q);
    }
    return AskMessage(q);
}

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
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    QMessageBox box(m_parent);
    const auto caption = q.values.find(TrovApp::kValueCaption);
    box.setWindowTitle(caption != q.values.end() ? QString::fromStdString(caption->second)
                       : q.captionId != 0        ? UiText(q.captionId)
                                                 : UiText(kTextProgramCaption));
    QString text = !q.text.empty() ? QString::fromStdString(q.text)
                   : q.textId != 0 ? UiText(q.textId)
                                   : QString();
    // A conflict names only the item: the question says what it is about.
    if (text.isEmpty() && q.id == TrovApp::QuestionId::FileConflict)
        text = UiText(kTextFileExists);
    if (text.isEmpty() && q.id == TrovApp::QuestionId::FolderConflict)
        text = UiText(kTextFolderExists);
    const auto path = q.values.find(TrovApp::kValuePath);
    if (path != q.values.end()) {
        // Paths show with "/" between names, as everywhere in the windows.
        const QString shown = QString::fromStdString(path->second).replace('\\', '/');
        text = text.isEmpty() ? shown : text + "\n\n" + shown;
    }
    box.setTextFormat(Qt::PlainText);  // names and paths may come from other members
    box.setText(text);
    box.setIcon(q.id == TrovApp::QuestionId::FileError ? QMessageBox::Warning
                                                       : QMessageBox::Question);
    std::vector<std::pair<QAbstractButton*, Answer>> buttons;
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
        b->setObjectName(TrovApp::AnswerName(a));
        buttons.emplace_back(b, a);
        if (a == q.safeDefault)
            box.setEscapeButton(b);
    }
    QCheckBox* all = nullptr;
    if (q.offerApplyToAll) {
        all = new QCheckBox(UiText(q.values.count(TrovApp::kValueAllMembers) != 0
                                       ? kTextApplyToAllMembers
                                       : kTextApplyToAll));
        all->setObjectName("applyToAll");
        box.setCheckBox(all);
    }
    box.exec();
    for (const auto& [button, answer] : buttons) {
        if (box.clickedButton() == button)
            reply.answer = answer;
    }
    reply.applyToAll = all != nullptr && all->isChecked();
    return reply;
}

Reply CDialogAsker::AskForm(const Question& q) {
    Reply reply;
    reply.answer = q.safeDefault;
    reply.values = q.values;
    QDialog dialog(m_parent);
    dialog.setWindowTitle(q.captionId != 0 ? UiText(q.captionId) : UiText(kTextProgramCaption));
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
    if (q.textId != 0 || !q.text.empty())
        layout->addWidget(
            new QLabel(q.text.empty() ? UiText(q.textId) : QString::fromStdString(q.text)));
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    const bool ok = dialog.exec() == QDialog::Accepted;
    const bool offersOk =
        std::find(q.answers.begin(), q.answers.end(), Answer::Ok) != q.answers.end();
    if (ok && offersOk) {
        reply.answer = Answer::Ok;
        for (const auto& [key, edit] : edits)
            reply.values[key] = edit->text().toStdString();
    }
    return reply;
}

namespace {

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
    if (TrovApp::CheckOwnNetworkName(name) != 0)
        name.clear();
    if (!TrovApp::IsValidPassPhrase(pass))
        pass.clear();
    CMyNetSetDlg dialog(CMyNetSetDlg::Form::StartUp, QString::fromStdString(name),
                        QString::fromStdString(pass), m_parent);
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
    const QString prompt = !q.text.empty() ? QString::fromStdString(q.text)
                           : q.textId != 0 ? UiText(q.textId)
                                           : QString();
    std::string pass = Value(q, TrovApp::kValuePassword);
    if (!TrovApp::IsValidPassPhrase(pass))
        pass.clear();
    CMyNetCPwDlg dialog(prompt, QString::fromStdString(pass), m_parent);
    if (q.captionId != 0)
        dialog.setWindowTitle(UiText(q.captionId));
    if (dialog.exec() == QDialog::Accepted && OffersOk(q)) {
        reply.answer = Answer::Ok;
        reply.values[TrovApp::kValuePassword] = dialog.PassPhrase().toStdString();
    }
    return reply;
}

}  // namespace TrovGui
