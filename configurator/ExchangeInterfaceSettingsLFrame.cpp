/*
 * Builds the frame that chooses how the computer reaches a device: a drop-down of interface kinds
 * with a search button, and under it a USB panel for the technology number and an Ethernet panel
 * for the address and fixed ports. Only the panel of the selected kind shows. Each entry carries
 * its kind as a tag, so the list may hold any subset of kinds in kind order. GetValues and
 * SetValues move settings between the controls and a TExchangeInterface, and CheckControlsValid
 * judges the field of the selected kind. The search runs a USB or UDP discovery behind a busy
 * window, offers the converters found in a pick list, and fills in the chosen one's number or
 * address.
 */
#include "ExchangeInterfaceSettingsLFrame.h"

#include "BackgroundWorkUnit.h"
#include "CodePage1251Unit.h"
#include "ComboBoxClassHelperUnit.h"
#include "ExchangeUDPUnit.h"
#include "ExchangeUSBLinuxUnit.h"
#include "ExchangeUtilityUnit.h"
#include "IDReadUtilityUnit.h"
#include "StringGridSelectionUnit.h"
#include "TRD6SettingsUnit.h"
#include "Utf8TextUnit.h"

#include <QApplication>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

// These lengths match the upper counts in the two patterns below.
constexpr int CTechNumberLength = 8;
constexpr int CIPAddressLength = 16;
// Every prefix of a valid value is Acceptable, so editingFinished (the colouring) always fires.
const QString CTechNumberPattern = u"[0-9]{0,8}"_s;
// Only digits and dots are admitted here; whether the address is well formed is judged by
// IsValidIPAddress when editing ends.
const QString CIPAddressPattern = u"[0-9.]{0,16}"_s;
// The ports are only shown, in a disabled field.
const QString CEthernetPorts = u"1337-1339"_s;
// This name is searched for in the identification after its conversion to UTF-8.
constexpr char CConverterName[] = "РД-6";

QLineEdit* NewDigitsEdit(QWidget* aParent, const QString& aName, int aMaxLength, const QString& aPattern)
{
    auto* edit = new QLineEdit(aParent);
    edit->setObjectName(aName);
    edit->setMaxLength(aMaxLength);
    // The validator is parented to the edit, which deletes it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(aPattern), edit));
    return edit;
}

QLabel* NewLabel(QWidget* aParent, const QString& aName, const QString& aText)
{
    auto* label = new QLabel(aText, aParent);
    label->setObjectName(aName);
    return label;
}

QFrame* NewPanel(QWidget* aParent, const QString& aName)
{
    auto* panel = new QFrame(aParent);
    panel->setObjectName(aName);
    return panel;
}

// Device texts come from outside: never read as markup.
void ShowInformation(QWidget* aParent, const QString& aText)
{
    QMessageBox box(QMessageBox::Information, QApplication::applicationDisplayName(), aText, QMessageBox::Ok,
                    aParent);
    // exec blocks until the box is closed.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

}  // namespace

std::optional<QStringList> ConverterRow(const std::string& aCp1251ID)
{
    // The identification arrives in code page 1251 and is converted first, so the name search and
    // the captions work in UTF-8.
    const std::string id = Cp1251ToUtf8(aCp1251ID);
    // Identifications without the converter name give no row, so other devices never reach the
    // pick list.
    if (id.find(CConverterName) == std::string::npos)
        return std::nullopt;
    // The row's columns are the display name and the technology number; UDP discovery appends the
    // address as a third.
    return QStringList{FromUtf8(FormatDeviceName(id)), FromUtf8(ExtractTechNumber(id))};
}

void MarkFieldValid(QLineEdit& aField, bool aValid)
{
    QPalette palette = aField.palette();
    // Only the text colour changes: opaque black when valid, opaque red when not.
    palette.setColor(QPalette::Text, aValid ? QColor(0xFF000000u) : QColor(0xFFFF0000u));
    aField.setPalette(palette);
}

TExchangeInterfaceSettingsFrame::TExchangeInterfaceSettingsFrame(QWidget* aOwner) : QFrame(aOwner)
{
    lbExchangeInterface = NewLabel(this, u"lbExchangeInterface"_s, u"Интерфейс связи"_s);
    cbExchangeInterfaces = new QComboBox(this);
    cbExchangeInterfaces->setObjectName(u"cbExchangeInterfaces"_s);
    cbExchangeInterfaces->setToolTip(u"Способ подключения прибора к компьютеру"_s);
    sbFindDevices = new QToolButton(this);
    sbFindDevices->setObjectName(u"sbFindDevices"_s);
    sbFindDevices->setToolTip(u"Найти приборы"_s);
    // The desktop theme's search icon is used when the theme has one, else the style's.
    sbFindDevices->setIcon(QIcon::fromTheme(u"edit-find"_s, style()->standardIcon(QStyle::SP_FileDialogContentsView)));

    pnExchangeInterfaces = NewPanel(this, u"pnExchangeInterfaces"_s);

    pnUSB = NewPanel(pnExchangeInterfaces, u"pnUSB"_s);
    lbTechNumber = NewLabel(pnUSB, u"lbTechNumber"_s, u"Технологический номер"_s);
    edTechNumber = NewDigitsEdit(pnUSB, u"edTechNumber"_s, CTechNumberLength, CTechNumberPattern);
    edTechNumber->setText(QString::fromLatin1(CDefaultTechNumber));
    edTechNumber->setToolTip(u"Восьмизначный номер с наклейки со штрихкодом"_s);

    pnEthernet = NewPanel(pnExchangeInterfaces, u"pnEthernet"_s);
    lbUDPAddress = NewLabel(pnEthernet, u"lbUDPAddress"_s, RSIPAddress);
    edEthernetAddress = NewDigitsEdit(pnEthernet, u"edEthernetAddress"_s, CIPAddressLength, CIPAddressPattern);
    edEthernetAddress->setText(QString::fromLatin1(CDefaultIPAddress));
    lbEthernetPorts = NewLabel(pnEthernet, u"lbEthernetPorts"_s, u"Порты"_s);
    // The label and field are disabled because the ports are fixed and only for information.
    lbEthernetPorts->setEnabled(false);
    edEthernetPorts = new QLineEdit(CEthernetPorts, pnEthernet);
    edEthernetPorts->setObjectName(u"edEthernetPorts"_s);
    edEthernetPorts->setEnabled(false);
    sbEthernetHint = new QToolButton(pnEthernet);
    sbEthernetHint->setObjectName(u"sbEthernetHint"_s);
    sbEthernetHint->setToolTip(u"Информация об используемых портах"_s);
    sbEthernetHint->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));

    auto* kind = new QHBoxLayout;
    kind->addWidget(cbExchangeInterfaces, 1);
    kind->addWidget(sbFindDevices);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lbExchangeInterface);
    layout->addLayout(kind);
    layout->addWidget(pnExchangeInterfaces, 1);

    auto* usb = new QVBoxLayout(pnUSB);
    usb->setContentsMargins(0, 0, 0, 0);
    usb->addWidget(lbTechNumber);
    usb->addWidget(edTechNumber);

    auto* ethernet = new QGridLayout(pnEthernet);
    ethernet->setContentsMargins(0, 0, 0, 0);
    ethernet->addWidget(lbUDPAddress, 0, 0);
    ethernet->addWidget(lbEthernetPorts, 0, 1);
    ethernet->addWidget(edEthernetAddress, 1, 0);
    ethernet->addWidget(edEthernetPorts, 1, 1);
    ethernet->addWidget(sbEthernetHint, 1, 2);
    ethernet->setColumnStretch(0, 3);
    ethernet->setColumnStretch(1, 2);

    // The two panels share the top of their holder; one at most is shown.
    auto* panels = new QVBoxLayout(pnExchangeInterfaces);
    panels->setContentsMargins(0, 0, 0, 0);
    panels->addWidget(pnUSB);
    panels->addWidget(pnEthernet);
    panels->addStretch();

    connect(cbExchangeInterfaces, &QComboBox::currentIndexChanged, this,
            &TExchangeInterfaceSettingsFrame::cbExchangeInterfacesChange);
    connect(sbFindDevices, &QToolButton::clicked, this, &TExchangeInterfaceSettingsFrame::sbFindDevicesClick);
    connect(sbEthernetHint, &QToolButton::clicked, this, &TExchangeInterfaceSettingsFrame::sbEthernetHintClick);
    connect(edTechNumber, &QLineEdit::editingFinished, this, &TExchangeInterfaceSettingsFrame::edTechNumberValidating);
    connect(edEthernetAddress, &QLineEdit::editingFinished, this,
            &TExchangeInterfaceSettingsFrame::edIPAddressValidating);

    // An empty kind list admits every kind, and the call also shows the panel of the first one.
    AdjustAvailableExchangeInterfaces({});
}

void TExchangeInterfaceSettingsFrame::AdjustAvailableExchangeInterfaces(
    const TExchangeInterfaceKinds& aAvailableExchangeInterfaces)
{
    // Signals are blocked while the list is rebuilt, so clear and addItem do not run
    // cbExchangeInterfacesChange each time; it runs once at the end.
    const QSignalBlocker quiet(cbExchangeInterfaces);
    cbExchangeInterfaces->clear();
    for (int32_t kind = 0; kind < CExchangeInterfaceCount; ++kind) {
        // With {} every kind up to CExchangeInterfaceCount gets an entry; with a list holding only
        // kind 1, only that entry is added.
        if (!aAvailableExchangeInterfaces.empty() &&
            std::find(aAvailableExchangeInterfaces.begin(), aAvailableExchangeInterfaces.end(), kind) ==
                aAvailableExchangeInterfaces.end())
            continue;
        cbExchangeInterfaces->addItem(FromUtf8(CExchangeInterfaceNames[static_cast<size_t>(kind)]));
        // The tag is stored as qintptr and read back as the same type in SelectedKind.
        cbExchangeInterfaces->setItemData(cbExchangeInterfaces->count() - 1, qintptr{kind}, CItemTagRole);
    }
    // The first entry is selected, or none when the list is empty.
    cbExchangeInterfaces->setCurrentIndex(cbExchangeInterfaces->count() > 0 ? 0 : -1);
    cbExchangeInterfacesChange();
}

void TExchangeInterfaceSettingsFrame::GetValues(const TExchangeInterface& aExchangeInterface)
{
    {
        // The selection is made silently and the handler is then run once by hand. That way the
        // panels and the callback follow even when the index did not change and no signal would
        // fire.
        const QSignalBlocker quiet(cbExchangeInterfaces);
        SelectItemByTag(*cbExchangeInterfaces, aExchangeInterface.FInterface);
    }
    cbExchangeInterfacesChange();
    // Both fields are filled whatever the kind, so switching kind later shows the stored values.
    edTechNumber->setText(FromUtf8(aExchangeInterface.FTechNumber));
    edEthernetAddress->setText(FromUtf8(aExchangeInterface.FIPAddress));
}

void TExchangeInterfaceSettingsFrame::SetValues(TExchangeInterface& aExchangeInterface) const
{
    // With nothing selected, the settings keep all their values.
    if (cbExchangeInterfaces->currentIndex() < 0)
        return;
    aExchangeInterface.FInterface = SelectedKind();
    // Only the chosen kind's fields are written; the other kind's stored field keeps its old
    // value.
    if (aExchangeInterface.FInterface == CExchangeInterfaceUSB)
        aExchangeInterface.FTechNumber = ToUtf8(edTechNumber->text());
    if (aExchangeInterface.FInterface == CExchangeInterfaceEthernetUDP) {
        aExchangeInterface.FIPAddress = ToUtf8(edEthernetAddress->text());
        // The UDP port is always reset to the default, since the ports field is not editable.
        aExchangeInterface.FUDPPort = CDefaultUDPPort;
    }
}

bool TExchangeInterfaceSettingsFrame::CheckControlsValid() const
{
    // With nothing selected, the settings are not valid.
    if (cbExchangeInterfaces->currentIndex() < 0)
        return false;
    switch (SelectedKind()) {
    case CExchangeInterfaceUSB:
        return IsValidTechNumber(ToUtf8(edTechNumber->text()));
    case CExchangeInterfaceEthernetUDP:
        return IsValidIPAddress(ToUtf8(edEthernetAddress->text()));
    // Kinds without a field of their own, such as COM, have nothing to check.
    default:
        return true;
    }
}

int TExchangeInterfaceSettingsFrame::SelectedKind() const
{
    // Without a selection the kind is CExchangeInterfaceNull, which matches no panel.
    if (cbExchangeInterfaces->currentIndex() < 0)
        return CExchangeInterfaceNull;
    return static_cast<int>(cbExchangeInterfaces->currentData(CItemTagRole).value<qintptr>());
}

void TExchangeInterfaceSettingsFrame::cbExchangeInterfacesChange()
{
    const int kind = SelectedKind();
    pnUSB->setVisible(kind == CExchangeInterfaceUSB);
    pnEthernet->setVisible(kind == CExchangeInterfaceEthernetUDP);
    // The search button shows for COM, USB and UDP and hides for every other kind.
    sbFindDevices->setVisible(kind == CExchangeInterfaceCOM || kind == CExchangeInterfaceUSB ||
                              kind == CExchangeInterfaceEthernetUDP);
    if (FOnInterfaceChanged)
        FOnInterfaceChanged(cbExchangeInterfaces->currentIndex());
}

void TExchangeInterfaceSettingsFrame::sbFindDevicesClick()
{
    // The frame may go with its window while a pick list runs; only touch it while it exists.
    QPointer<TExchangeInterfaceSettingsFrame> self(this);
    // Disabling the frame disables its children too, so a second search cannot start while this
    // one runs.
    setEnabled(false);
    try {
        switch (SelectedKind()) {
        case CExchangeInterfaceUSB:
            FindUSBDevices();
            break;
        case CExchangeInterfaceEthernetUDP:
            FindUDPDevices();
            break;
        default:
            break;
        }
    } catch (const std::exception& error) {
        if (self)
            ShowInformation(this, QString::fromUtf8(error.what()));
    }
    // The frame is re-enabled only if it still exists; otherwise this would touch a deleted
    // object.
    if (self)
        setEnabled(true);
}

void TExchangeInterfaceSettingsFrame::sbEthernetHintClick()
{
    ShowInformation(this, RSEthernetHint);
}

void TExchangeInterfaceSettingsFrame::edTechNumberValidating()
{
    MarkFieldValid(*edTechNumber, IsValidTechNumber(ToUtf8(edTechNumber->text())));
}

void TExchangeInterfaceSettingsFrame::edIPAddressValidating()
{
    MarkFieldValid(*edEthernetAddress, IsValidIPAddress(ToUtf8(edEthernetAddress->text())));
}

void TExchangeInterfaceSettingsFrame::FindUSBDevices()
{
    // Each identification read may wait out its transfer time-outs: off the GUI thread. The
    // device references are dropped on the worker, whatever happens there.
    // A discovery that fails is silent: the pick list shows what was found before the failure.
    QList<QStringList> rows;
    (void)RunBehindBusyWindow(this, RSDeviceDiscovery, RSUSBPolling, [&rows] {
        const std::vector<TUSBDeviceRef> devices = EnumerateUSBDevices();
        for (const TUSBDeviceRef& device : devices) {
            std::string id;
            // A device whose identification cannot be read is skipped, and the scan goes on with
            // the next.
            if (!USBReadDeviceID(device.Get(), id))
                continue;
            if (std::optional<QStringList> row = ConverterRow(id))
                rows.append(*row);
        }
    });
    QPointer<TExchangeInterfaceSettingsFrame> self(this);
    int selected = -1;
    // The pick list runs first and self is checked after it, because the frame may have been
    // deleted while the list was open.
    if (SelectStringGridRow(RSFoundDevices, {RSDeviceName, RSTechNumber}, rows, selected) &&
        self) {
        // Column 1 of a ConverterRow row is the technology number.
        edTechNumber->setText(rows[selected][1]);
        // Recoloured by hand, because setText does not emit editingFinished.
        edTechNumberValidating();
    }
}

void TExchangeInterfaceSettingsFrame::FindUDPDevices()
{
    QList<QStringList> rows;
    (void)RunBehindBusyWindow(this, RSDeviceDiscovery, RSUDPBroadcasting, [&rows] {
        // Each answer pairs an address with an identification; the address becomes the third
        // column.
        for (const auto& [address, id] : DiscoverUDPDevices(CDefaultUDPPort))
            if (std::optional<QStringList> row = ConverterRow(id))
                rows.append(*row << FromUtf8(address));
    });
    QPointer<TExchangeInterfaceSettingsFrame> self(this);
    int selected = -1;
    if (SelectStringGridRow(RSFoundDevices,
                            {RSDeviceName, RSTechNumber, RSIPAddress}, rows, selected) &&
        self) {
        // Column 2 is the address appended during discovery.
        edEthernetAddress->setText(rows[selected][2]);
        // Recoloured by hand, as setText emits no editingFinished.
        edIPAddressValidating();
    }
}
