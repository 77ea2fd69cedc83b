// CFirstStartDialog: how this PC joins the others, asked once when the home folder has no
// "Misc.ini" ("Welcome to Quillora", with the offer to open the user guide after the start),
// and again from Tools > How This PC Joins... (the choice then takes effect at the next
// start). With the device, or with the PCs on this network without a device; the second
// shows the address this PC will have (the default route's interface). OK writes the choice
// (app/member/FirstStart.h); at a first start Quit ends the program without writing.
#pragma once

#include <QDialog>

#include <memory>

#include "app/member/FirstStart.h"

class QCheckBox;
class QLabel;
class QRadioButton;

namespace TrovGui {

class CFirstStartDialog : public QDialog {
    Q_OBJECT
public:
    enum class Form { FirstStart, Change };
    // routes: where the default route is read (null: this PC's own routing table).
    CFirstStartDialog(Form form, std::string home, std::shared_ptr<TrovApp::IRouteSource> routes,
                      QWidget* parent = nullptr);

    TrovApp::JoinChoice Choice() const;
    // The address the fixed set-up gets ("" when there is no default route).
    const std::string& LocalAddress() const { return m_strAddress; }

public slots:
    // Writes the choice; stays open with a message when it cannot be written.
    void accept() override;

private:
    Form m_form;
    std::string m_strHome;
    std::string m_strAddress;
    QRadioButton* m_device = nullptr;
    QRadioButton* m_network = nullptr;
    QCheckBox* m_help = nullptr;
};

// Asks how this PC joins when the home folder has no "Misc.ini" yet, and writes the answer.
// False when the user quit (nothing is written then); true at once when there are settings.
bool RunFirstStartChoice(const std::string& home,
                         std::shared_ptr<TrovApp::IRouteSource> routes = nullptr);

}  // namespace TrovGui
