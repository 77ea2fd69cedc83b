// CChannelSettingDlg: Tools > Wi-Fi Channel...: the channel of the device's own networks (the
// easy network this device offers as a parent, and the user's own network), automatic or 1 to
// 13. OK stores it under "CHANNEL" of Misc.ini and in the running program, so the next set-up
// of the device's networks uses it.
#pragma once

#include <QDialog>

class QComboBox;

namespace TrovApp {
class CSession;
}

namespace TrovGui {

class CChannelSettingDlg : public QDialog {
    Q_OBJECT
public:
    // The channels offered besides "automatic" (0).
    static constexpr int kHighestChannel = 13;

    explicit CChannelSettingDlg(TrovApp::CSession& session, QWidget* parent = nullptr);

    // The channel chosen (0: automatic).
    int Channel() const;

protected:
    void accept() override;

private:
    TrovApp::CSession& m_session;
    QComboBox* m_channel = nullptr;
};

}  // namespace TrovGui
