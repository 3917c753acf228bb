#pragma once
// How a converter is reached: the link kind, the USB tech number or the Ethernet address, and
// the discovery of converters on USB (identification strings of the maker's HID devices) and
// on Ethernet (a UDP broadcast). Discoveries run on a worker thread behind the busy window and
// end in the pick list; the frame is disabled until the pick list has closed.
#include "ExchangeInterfaceLinuxUnit.h"

#include <QFrame>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

// Texts of the discoveries and the Ethernet hint.
inline const QString RSDeviceDiscovery = QStringLiteral(u"Поиск приборов");
inline const QString RSUDPBroadcasting = QStringLiteral(u"Широковещательный UDP-запрос...");
inline const QString RSUSBPolling = QStringLiteral(u"Опрос USB-устройств...");
inline const QString RSFoundDevices = QStringLiteral(u"Обнаруженные приборы");
inline const QString RSDeviceName = QStringLiteral(u"Название");
inline const QString RSTechNumber = QStringLiteral(u"Тех. номер");
inline const QString RSIPAddress = QStringLiteral(u"IP-адрес");
inline const QString RSEthernetHint =
    QStringLiteral(u"Для связи с РД-6 через Ethernet используются протоколы UDP (порт 1337) и TCP (порты 1338 "
                   u"и 1339 для RS-232 и RS-485 соответственно)");
// Column titles for serial devices, which these discoveries do not list.
inline const QString RSCOMSpeed = QStringLiteral(u"Скорость");
inline const QString RSCOMAddress = QStringLiteral(u"Адрес");

// The pick-list row of a found device: its name and tech number, when its identification
// text (code page 1251, as transports deliver it) names a "РД-6"; none for any other device.
std::optional<QStringList> ConverterRow(const std::string& aCp1251ID);

// A field's text is black while its value is valid, red otherwise.
void MarkFieldValid(QLineEdit& aField, bool aValid);

class TExchangeInterfaceSettingsFrame : public QFrame {
    Q_OBJECT
public:
    // Offers every link kind.
    explicit TExchangeInterfaceSettingsFrame(QWidget* aOwner = nullptr);

    // The combo offers the listed kinds in kind order (every kind for an empty list) with the
    // first selected.
    void AdjustAvailableExchangeInterfaces(const TExchangeInterfaceKinds& aAvailableExchangeInterfaces);
    // Shows a link: its kind selected (none when the combo does not offer it), its tech number
    // and IP address in the edits.
    void GetValues(const TExchangeInterface& aExchangeInterface);
    // Stores the selected kind and the field that kind uses (the UDP port is always 1337); the
    // other fields keep their values, and so does the kind when none is selected.
    void SetValues(TExchangeInterface& aExchangeInterface) const;
    // A kind is selected and the field it uses is valid.
    bool CheckControlsValid() const;

    QLabel* lbExchangeInterface;
    QComboBox* cbExchangeInterfaces;
    QToolButton* sbFindDevices;
    QFrame* pnExchangeInterfaces;
    QFrame* pnUSB;
    QLabel* lbTechNumber;
    QLineEdit* edTechNumber;
    QFrame* pnEthernet;
    QLabel* lbUDPAddress;
    QLineEdit* edEthernetAddress;
    QLabel* lbEthernetPorts;
    QLineEdit* edEthernetPorts;
    QToolButton* sbEthernetHint;

    // Told the selected combo item (-1: none) after every change of the kind.
    std::function<void(int aItemIndex)> FOnInterfaceChanged;

public slots:
    void cbExchangeInterfacesChange();
    void sbFindDevicesClick();
    void sbEthernetHintClick();
    // Red while the field holds no valid value; they never block OK.
    void edTechNumberValidating();
    void edIPAddressValidating();

private:
    // The selected kind, or CExchangeInterfaceNull when none is selected.
    int SelectedKind() const;
    void FindUSBDevices();
    void FindUDPDevices();
};
