#pragma once
// The port dialog: a port's path, the converter line it is bound to and how the converter is
// reached. Used by the main window to add a port and to change one.
#include "TRD6SettingsUnit.h"

#include <QDialog>
#include <QString>

#include <string>

class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TExchangeInterfaceSettingsFrame;

inline const QString RSAddingNewDevice = QStringLiteral(u"Добавление нового устройства");
inline const QString RSEdittingExistingDevice = QStringLiteral(u"Настройки устройства %1");

class TRD6SettingsLForm : public QDialog {
    Q_OBJECT
public:
    explicit TRD6SettingsLForm(QWidget* aOwner = nullptr);

    QGroupBox* gbVCP;
    QLabel* lbSymlink;
    QLineEdit* edSymlink;
    QLabel* lbRemoteInterfaces;
    QComboBox* cbRemoteInterfaces;
    QGroupBox* gbExchangeInterface;
    TExchangeInterfaceSettingsFrame* ExchangeInterfaceSettingsFrame;
    QWidget* pnControl;
    QPushButton* btOK;
    QPushButton* btCancel;

    // The path the dialog was opened with, as the record holds it.
    std::string FOriginalVCP;

public slots:
    // A path at which something else already exists is red and OK is disabled; the path the
    // dialog was opened with is never a conflict.
    void edSymlinkChangeTracking();

private:
    void FormCreate();
};

// Runs the dialog on aSettings. True when the user pressed OK: aSettings then holds the
// edited values. False leaves aSettings as it was.
bool EditRD6Settings(TRD6Settings& aSettings);
