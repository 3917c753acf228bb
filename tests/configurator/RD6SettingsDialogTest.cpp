// The port dialog and its connection frame, driven as a user would: what a new and an
// existing port open with, path conflicts, what OK stores for each link kind, field colours,
// typing limits, and records the dialog does not offer.
#include "ConfiguratorTestMain.h"
#include "ExchangeInterfaceSettingsLFrame.h"
#include "ModalDialogDriverUnit.h"
#include "RD6SettingsLUnit.h"

#include "ExchangeContextUnit.h"

#include <QComboBox>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <unistd.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Opaque black and opaque red in ARGB form. Tests compare a line edit's Text palette colour
// against these: black for a field that is acceptable, red for a path conflict or a value the
// converter cannot take.
const QColor CBlack(0xFF000000u);
const QColor CRed(0xFFFF0000u);

// Gives the UTF-8 bytes as a std::string, the form the record's path fields hold. Temporary-folder
// paths pass through it so that comparisons with port.VCP match byte for byte.
std::string Local(const QString& aText)
{
    return aText.toUtf8().toStdString();
}

// Runs EditRD6Settings on aSettings with aUser acting in the open dialog. A test failure
// inside aUser still ends the dialog, so the test reports it instead of hanging.
bool Edit(TRD6Settings& aSettings, const std::function<void(TRD6SettingsLForm&)>& aUser)
{
    // The handler is registered before EditRD6Settings because the dialog runs modally and that
    // call returns only after the dialog closes, so registering afterwards would be too late. The
    // returned bool is what the tests call accepted: true after OK, false after Cancel or Escape.
    WhenModalDialogShownAs<TRD6SettingsLForm>(aUser);
    return EditRD6Settings(aSettings);
}

// Reads the Text role of the edit's palette, where a field's colour is checked rather than in a
// style sheet.
QColor TextColour(const QLineEdit& aEdit)
{
    return aEdit.palette().color(QPalette::Text);
}

// Every entry in index order, so a test compares the whole offered list, order included. An empty
// combo gives an empty list.
QStringList ItemTexts(const QComboBox& aCombo)
{
    QStringList texts;
    for (int i = 0; i < aCombo.count(); ++i)
        texts << aCombo.itemText(i);
    return texts;
}

// Types into a field as the user does: click into it, select all, type, then leave it by
// clicking aNext.
void TypeInto(QLineEdit& aEdit, const QString& aText, QWidget& aNext)
{
    // Clicking first gives the field focus so the keys land in it. Selecting all makes the typed
    // text replace what was there. Clicking aNext takes focus away, so whatever the dialog does on
    // leaving the field runs before the caller reads colour or OK.
    ClickThroughWindow(aEdit);
    aEdit.selectAll();
    QTest::keyClicks(&aEdit, aText);
    ClickThroughWindow(aNext);
}

// Compares field by field over the exchange fields, the line, the path and VCPInitialized. Any
// other member of the record is not compared.
bool SameRecord(const TRD6Settings& aLeft, const TRD6Settings& aRight)
{
    const TExchangeInterface& l = aLeft.ExchangeInterface;
    const TExchangeInterface& r = aRight.ExchangeInterface;
    return l.FInterface == r.FInterface && l.FTechNumber == r.FTechNumber && l.FCOMPort == r.FCOMPort &&
           l.FCOMSpeed == r.FCOMSpeed && l.FCOMAddress == r.FCOMAddress && l.FIPAddress == r.FIPAddress &&
           l.FTCPPort == r.FTCPPort && l.FUDPPort == r.FUDPPort && aLeft.RD6Interface == aRight.RD6Interface &&
           aLeft.VCP == aRight.VCP && aLeft.VCPInitialized == aRight.VCPInitialized;
}

TRD6Settings USBPort(const std::string& aPath)
{
    TRD6Settings port;
    port.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
    port.ExchangeInterface.FTechNumber = "12345678";
    port.ExchangeInterface.FIPAddress = "10.0.0.5";
    port.ExchangeInterface.FUDPPort = 5000;
    port.RD6Interface = 1;
    port.VCP = aPath;
    return port;
}

}  // namespace

// Each private slot is a test. A slot with a matching _data slot runs once per row, and init runs
// before every row.
class RD6SettingsDialogTest : public QObject {
    Q_OBJECT
private:
    // Kept alive for the test object's whole lifetime, as the tour keeps its own context alive for
    // its whole run.
    TExchangeContext Context;
    // A fresh folder for each test row, for the port paths it makes.
    std::unique_ptr<QTemporaryDir> FFolder;

    // Dereferences FFolder, which is set only in init, so it must not be called before a test row
    // starts.
    const QTemporaryDir& Folder() const { return *FFolder; }
    std::string PathIn(const QString& aName) const { return Local(Folder().filePath(aName)); }

private slots:
    void init()
    {
        // A new folder per row. Files and symlinks left by one row (ttyS2 as a symlink, say) are
        // then absent in the next; otherwise ::symlink would fail because the path already exists.
        // Replacing the pointer destroys the previous QTemporaryDir.
        FFolder = std::make_unique<QTemporaryDir>();
        QVERIFY(FFolder->isValid());
    }

    void ANewPortOpensWithItsDefaults()
    {
        TRD6Settings port;
        // Initialize gets the folder, so the default path lands inside it; the test expects
        // folder/ttyS1.
        port.Initialize(Local(Folder().path()));
        // Copy taken before the dialog, so SameRecord can show Cancel left every compared field as
        // it was.
        const TRD6Settings before = port;
        QString caption, path, line, kind, address;
        QStringList kinds, lines;
        // Start values are the opposite of what is expected, so a handler that never runs fails
        // the checks below.
        bool usbShown = true, ethernetShown = false, okEnabled = false;
        QColor pathColour;
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            const TExchangeInterfaceSettingsFrame& frame = *aForm.ExchangeInterfaceSettingsFrame;
            caption = aForm.windowTitle();
            path = aForm.edSymlink->text();
            pathColour = TextColour(*aForm.edSymlink);
            lines = ItemTexts(*aForm.cbRemoteInterfaces);
            line = aForm.cbRemoteInterfaces->currentText();
            kinds = ItemTexts(*frame.cbExchangeInterfaces);
            kind = frame.cbExchangeInterfaces->currentText();
            address = frame.edEthernetAddress->text();
            usbShown = frame.pnUSB->isVisible();
            ethernetShown = frame.pnEthernet->isVisible();
            okEnabled = aForm.btOK->isEnabled();
            ClickThroughWindow(*aForm.btCancel);
        });
        QCOMPARE(caption, u"Добавление нового устройства"_s);
        QCOMPARE(path, Folder().filePath(u"ttyS1"_s));
        QCOMPARE(pathColour, CBlack);
        QCOMPARE(lines, (QStringList{u"RS-232"_s, u"RS-485"_s}));
        QCOMPARE(line, u"RS-232"_s);
        QCOMPARE(kinds, (QStringList{u"USB (HID)"_s, u"Ethernet (UDP/IP)"_s}));
        QCOMPARE(kind, u"Ethernet (UDP/IP)"_s);
        QCOMPARE(address, u"192.168.1.240"_s);
        QVERIFY(!usbShown);
        QVERIFY(ethernetShown);
        QVERIFY(okEnabled);
        QVERIFY(!accepted);
        QVERIFY(SameRecord(port, before));
    }

    void TheCaptionNamesAnExistingPort_data()
    {
        QTest::addColumn<QString>("what");
        QTest::addColumn<bool>("existing");
        QTest::newRow("file") << u"file"_s << true;
        QTest::newRow("symlink") << u"symlink"_s << true;
        QTest::newRow("dangling symlink") << u"dangling"_s << true;
        QTest::newRow("nothing") << u"nothing"_s << false;
        QTest::newRow("directory") << u"directory"_s << false;
    }
    void TheCaptionNamesAnExistingPort()
    {
        QFETCH(QString, what);
        QFETCH(bool, existing);
        // Target file made first, so the symlink row points at something that exists.
        const std::string target = PathIn(u"target"_s);
        QVERIFY(QFile(QString::fromStdString(target)).open(QIODevice::WriteOnly));
        const std::string path = PathIn(u"ttyS2"_s);
        // The "nothing" row takes no branch and leaves ttyS2 absent.
        if (what == u"file"_s)
            QVERIFY(QFile(QString::fromStdString(path)).open(QIODevice::WriteOnly));
        else if (what == u"symlink"_s)
            QCOMPARE(::symlink(target.c_str(), path.c_str()), 0);
        else if (what == u"dangling"_s)
            QCOMPARE(::symlink(PathIn(u"gone"_s).c_str(), path.c_str()), 0);
        else if (what == u"directory"_s)
            QVERIFY(QDir().mkdir(QString::fromStdString(path)));

        TRD6Settings port = USBPort(path);
        QString caption;
        bool okEnabled = false;
        QColor pathColour;
        Edit(port, [&](TRD6SettingsLForm& aForm) {
            caption = aForm.windowTitle();
            okEnabled = aForm.btOK->isEnabled();
            pathColour = TextColour(*aForm.edSymlink);
            // Ends the dialog without OK; the result is not checked here.
            aForm.reject();
        });
        // Existing means the path is present as a file or a link, even one that dangles. A
        // directory or nothing gives the new-device caption.
        QCOMPARE(caption, existing ? u"Настройки устройства "_s + QString::fromStdString(path)
                                   : u"Добавление нового устройства"_s);
        // The path the dialog opens with never conflicts.
        QVERIFY(okEnabled);
        QCOMPARE(pathColour, CBlack);
    }

    // Typing a path at which something exists (links followed) turns it red and disables OK;
    // the path the dialog was opened with is always allowed.
    void ATypedPathConflictsWhenSomethingIsThere_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("conflict");
        QTest::newRow("file") << u"file"_s << true;
        QTest::newRow("device") << u"/dev/null"_s << true;
        QTest::newRow("link to a file") << u"link"_s << true;
        QTest::newRow("original, existing") << u"original"_s << false;
        QTest::newRow("absent") << u"absent"_s << false;
        QTest::newRow("dangling link") << u"dangling"_s << false;
    }
    void ATypedPathConflictsWhenSomethingIsThere()
    {
        QFETCH(QString, typed);
        QFETCH(bool, conflict);
        const std::string original = PathIn(u"original"_s);
        QVERIFY(QFile(QString::fromStdString(original)).open(QIODevice::WriteOnly));
        QVERIFY(QFile(Folder().filePath(u"file"_s)).open(QIODevice::WriteOnly));
        // link points at an existing file; dangling points at gone, which is never made.
        QCOMPARE(::symlink(PathIn(u"file"_s).c_str(), PathIn(u"link"_s).c_str()), 0);
        QCOMPARE(::symlink(PathIn(u"gone"_s).c_str(), PathIn(u"dangling"_s).c_str()), 0);
        const QString path = typed.startsWith(u'/') ? typed : Folder().filePath(typed);

        TRD6Settings port = USBPort(original);
        QColor colour, colourBack;
        // okEnabled starts opposite to the expected value, as above.
        bool okEnabled = !conflict, okEnabledBack = false;
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            // Type the row's path and read the result; retype the original and check it resets;
            // type the path again and press OK. When OK is disabled the click does nothing and the
            // dialog stays open, so the visibility check closes it with Cancel.
            TypeInto(*aForm.edSymlink, path, *aForm.ExchangeInterfaceSettingsFrame->edTechNumber);
            colour = TextColour(*aForm.edSymlink);
            okEnabled = aForm.btOK->isEnabled();
            TypeInto(*aForm.edSymlink, QString::fromStdString(original), *aForm.ExchangeInterfaceSettingsFrame->edTechNumber);
            colourBack = TextColour(*aForm.edSymlink);
            okEnabledBack = aForm.btOK->isEnabled();
            TypeInto(*aForm.edSymlink, path, *aForm.ExchangeInterfaceSettingsFrame->edTechNumber);
            ClickThroughWindow(*aForm.btOK);
            if (aForm.isVisible())
                ClickThroughWindow(*aForm.btCancel);
        });
        QCOMPARE(colour, conflict ? CRed : CBlack);
        QCOMPARE(okEnabled, !conflict);
        QCOMPARE(colourBack, CBlack);
        QVERIFY(okEnabledBack);
        QCOMPARE(accepted, !conflict);
        // A conflict leaves the original path in the record; otherwise the typed path is stored as
        // UTF-8.
        QCOMPARE(port.VCP, conflict ? original : Local(path));
    }

    // OK stores the kind and the one field it uses; Ethernet always gets UDP port 1337.
    void OKStoresTheSelectedKindAndItsField_data()
    {
        // kindItem is the combo index to pick. In this dialog item 0 is USB and item 1 is
        // Ethernet, per the list checked in ANewPortOpensWithItsDefaults.
        QTest::addColumn<int>("kindItem");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("techNumber");
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("udpPort");
        QTest::newRow("USB") << 0 << CExchangeInterfaceUSB << u"87654321"_s << u"10.0.0.5"_s << 5000;
        QTest::newRow("Ethernet") << 1 << CExchangeInterfaceEthernetUDP << u"12345678"_s << u"127.0.0.9"_s << 1337;
    }
    void OKStoresTheSelectedKindAndItsField()
    {
        QFETCH(int, kindItem);
        QFETCH(int, kind);
        QFETCH(QString, techNumber);
        QFETCH(QString, address);
        QFETCH(int, udpPort);
        const std::string path = PathIn(u"ttyS3"_s);
        TRD6Settings port = USBPort(path);
        // Values the dialog has no field for; they must come back unchanged after OK.
        port.ExchangeInterface.FCOMPort = "/dev/ttyS7";
        port.ExchangeInterface.FTCPPort = 777;
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            TExchangeInterfaceSettingsFrame& frame = *aForm.ExchangeInterfaceSettingsFrame;
            // Line item 0 is expected to store RD6Interface 0, replacing the 1 USBPort sets.
            aForm.cbRemoteInterfaces->setCurrentIndex(0);
            frame.cbExchangeInterfaces->setCurrentIndex(kindItem);
            // Both fields are typed; only the selected kind's one may be stored.
            frame.edTechNumber->setText(u"87654321"_s);
            frame.edEthernetAddress->setText(u"127.0.0.9"_s);
            ClickThroughWindow(*aForm.btOK);
        });
        QVERIFY(accepted);
        QCOMPARE(port.ExchangeInterface.FInterface, kind);
        QCOMPARE(QString::fromStdString(port.ExchangeInterface.FTechNumber), techNumber);
        QCOMPARE(QString::fromStdString(port.ExchangeInterface.FIPAddress), address);
        QCOMPARE(int(port.ExchangeInterface.FUDPPort), udpPort);
        QCOMPARE(port.ExchangeInterface.FCOMPort, std::string("/dev/ttyS7"));
        QCOMPARE(int(port.ExchangeInterface.FTCPPort), 777);
        QCOMPARE(port.RD6Interface, 0);
        QCOMPARE(port.VCP, path);
    }

    // The colour tells a value the converter cannot take; OK still accepts it.
    void FieldsTurnRedWhenLeftWithAnUnusableValue_data()
    {
        // usb picks the tech-number field or the address field. shown is what the field holds
        // after typing, and valid is the expected colour and CheckControlsValid result.
        QTest::addColumn<bool>("usb");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("valid");
        QTest::newRow("7 digits") << true << u"1234567"_s << u"1234567"_s << false;
        QTest::newRow("8 digits") << true << u"23456789"_s << u"23456789"_s << true;
        // Letters are dropped, leaving 1234: four digits, so the field is red. In the next row ten
        // digits are typed and only the first eight are kept.
        QTest::newRow("letters are not typed") << true << u"12ab34"_s << u"1234"_s << false;
        QTest::newRow("at most 8 digits") << true << u"1234567890"_s << u"12345678"_s << true;
        QTest::newRow("address") << false << u"127.0.0.1"_s << u"127.0.0.1"_s << true;
        QTest::newRow("leading zero") << false << u"127.0.0.01"_s << u"127.0.0.01"_s << false;
        QTest::newRow("three parts") << false << u"10.0.1"_s << u"10.0.1"_s << false;
        QTest::newRow("blanks and letters are not typed") << false << u"1 0.x0.0.1"_s << u"10.0.0.1"_s << true;
        // Twenty characters typed, the first sixteen kept, and that text is not a usable address.
        QTest::newRow("at most 16 characters") << false << u"1111.2222.3333.44444"_s << u"1111.2222.3333.4"_s
                                               << false;
    }
    void FieldsTurnRedWhenLeftWithAnUnusableValue()
    {
        QFETCH(bool, usb);
        QFETCH(QString, typed);
        QFETCH(QString, shown);
        QFETCH(bool, valid);
        TRD6Settings port = USBPort(PathIn(u"ttyS4"_s));
        port.ExchangeInterface.FInterface = usb ? CExchangeInterfaceUSB : CExchangeInterfaceEthernetUDP;
        QColor before, after;
        QString text;
        bool controlsValid = !valid;
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            TExchangeInterfaceSettingsFrame& frame = *aForm.ExchangeInterfaceSettingsFrame;
            QLineEdit& edit = usb ? *frame.edTechNumber : *frame.edEthernetAddress;
            ClickThroughWindow(edit);
            edit.selectAll();
            QTest::keyClicks(&edit, typed);
            // Read while focus is still in the field: the colour is expected to change only once
            // the field is left.
            before = TextColour(edit);
            ClickThroughWindow(*aForm.edSymlink);
            after = TextColour(edit);
            text = edit.text();
            // Read while the dialog is open. OK is still expected to accept, and the stored text
            // equals what the field showed.
            controlsValid = frame.CheckControlsValid();
            ClickThroughWindow(*aForm.btOK);
        });
        QCOMPARE(text, shown);
        QCOMPARE(before, CBlack);
        QCOMPARE(after, valid ? CBlack : CRed);
        QCOMPARE(controlsValid, valid);
        QVERIFY(accepted);
        QCOMPARE(QString::fromStdString(usb ? port.ExchangeInterface.FTechNumber : port.ExchangeInterface.FIPAddress),
                 shown);
    }

    // The path as the user left it; one that is not UTF-8 and was not touched keeps its bytes.
    void OKStoresThePathAsLeft_data()
    {
        // original is the record's path bytes, typed is the text set into the field (empty leaves
        // it untouched), and stored is the expected bytes afterwards.
        QTest::addColumn<QByteArray>("original");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QByteArray>("stored");
        QTest::newRow("untouched") << QByteArray("/dev/rd6/ttyS1") << QString() << QByteArray("/dev/rd6/ttyS1");
        // The stored bytes are the UTF-8 encoding of the typed text.
        QTest::newRow("Cyrillic") << QByteArray("/dev/rd6/ttyS1") << u"/dev/rd6/порт"_s
                                  << QByteArray("/dev/rd6/\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82");
        // Bytes that are not valid UTF-8 must survive when the field is not edited, and be
        // replaced entirely when it is.
        QTest::newRow("not UTF-8, untouched") << QByteArray("/dev/rd6/tty\xFF\xFE") << QString()
                                              << QByteArray("/dev/rd6/tty\xFF\xFE");
        QTest::newRow("not UTF-8, retyped") << QByteArray("/dev/rd6/tty\xFF") << u"/dev/rd6/ttyS2"_s
                                            << QByteArray("/dev/rd6/ttyS2");
    }
    void OKStoresThePathAsLeft()
    {
        QFETCH(QByteArray, original);
        QFETCH(QString, typed);
        QFETCH(QByteArray, stored);
        // toStdString carries the raw bytes, including ones that are not UTF-8.
        TRD6Settings port = USBPort(original.toStdString());
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            // Set rather than typed: the test's key events carry Latin-1 only.
            if (!typed.isEmpty())
                aForm.edSymlink->setText(typed);
            ClickThroughWindow(*aForm.btOK);
        });
        QVERIFY(accepted);
        QCOMPARE(QByteArray::fromStdString(port.VCP), stored);
    }

    void CancelAndEscapeLeaveTheRecord_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Cancel") << false;
        QTest::newRow("Escape") << true;
    }
    void CancelAndEscapeLeaveTheRecord()
    {
        QFETCH(bool, escape);
        TRD6Settings port = USBPort(PathIn(u"ttyS5"_s));
        const TRD6Settings before = port;
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            TExchangeInterfaceSettingsFrame& frame = *aForm.ExchangeInterfaceSettingsFrame;
            // Every field is changed before leaving; none of the changes may reach the record.
            frame.cbExchangeInterfaces->setCurrentIndex(1);
            frame.edEthernetAddress->setText(u"127.0.0.7"_s);
            aForm.edSymlink->setText(QString::fromStdString(PathIn(u"ttyS6"_s)));
            aForm.cbRemoteInterfaces->setCurrentIndex(0);
            if (escape)
                QTest::keyClick(aForm.windowHandle(), Qt::Key_Escape);
            else
                ClickThroughWindow(*aForm.btCancel);
        });
        QVERIFY(!accepted);
        QVERIFY(SameRecord(port, before));
    }

    // A hand-edited file may hold a kind or a line the dialog does not offer: nothing is
    // selected, and OK keeps what the record held.
    void UnofferedKindAndLineAreKept_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("line");
        QTest::newRow("no kind") << CExchangeInterfaceNull << 1;
        QTest::newRow("Wi-Fi, line 5") << CExchangeInterfaceWiFiTCP << 5;
        QTest::newRow("serial, line -1") << CExchangeInterfaceCOM << -1;
        QTest::newRow("kind 42") << 42 << 0;
    }
    void UnofferedKindAndLineAreKept()
    {
        QFETCH(int, kind);
        QFETCH(int, line);
        TRD6Settings port = USBPort(PathIn(u"ttyS7"_s));
        port.ExchangeInterface.FInterface = kind;
        port.RD6Interface = line;
        const TRD6Settings before = port;
        int kindItem = 0, lineItem = 0;
        // Flags start true and the indices 0, so only a handler that actually ran can produce the
        // expected values.
        bool usbShown = true, ethernetShown = true, findShown = true, controlsValid = true;
        const bool accepted = Edit(port, [&](TRD6SettingsLForm& aForm) {
            const TExchangeInterfaceSettingsFrame& frame = *aForm.ExchangeInterfaceSettingsFrame;
            kindItem = frame.cbExchangeInterfaces->currentIndex();
            lineItem = aForm.cbRemoteInterfaces->currentIndex();
            usbShown = frame.pnUSB->isVisible();
            ethernetShown = frame.pnEthernet->isVisible();
            findShown = frame.sbFindDevices->isVisible();
            controlsValid = frame.CheckControlsValid();
            ClickThroughWindow(*aForm.btOK);
        });
        QCOMPARE(kindItem, -1);
        QCOMPARE(lineItem, line == 0 ? 0 : (line == 1 ? 1 : -1));
        QVERIFY(!usbShown);
        QVERIFY(!ethernetShown);
        QVERIFY(!findShown);
        // With nothing selected the frame reports invalid controls, yet OK still accepts and the
        // compared fields stay as loaded.
        QVERIFY(!controlsValid);
        QVERIFY(accepted);
        QVERIFY(SameRecord(port, before));
    }

    // The frame alone: every kind by default, panels and the find button per kind, and the
    // owner told of each change.
    void TheFramePanelsFollowTheKind()
    {
        // A frame with no dialog around it offers every kind, so an item index equals its kind
        // constant.
        TExchangeInterfaceSettingsFrame frame;
        QList<int> told;
        // Records the item index reported for each kind change.
        frame.FOnInterfaceChanged = [&told](int aItem) { told << aItem; };
        // Shown so that isVisible reflects which panels the frame shows.
        frame.show();
        QCOMPARE(frame.cbExchangeInterfaces->count(), CExchangeInterfaceCount);
        for (int kind = 0; kind < CExchangeInterfaceCount; ++kind) {
            frame.cbExchangeInterfaces->setCurrentIndex(kind);
            QCOMPARE(frame.pnUSB->isVisible(), kind == CExchangeInterfaceUSB);
            QCOMPARE(frame.pnEthernet->isVisible(), kind == CExchangeInterfaceEthernetUDP);
            QCOMPARE(frame.sbFindDevices->isVisible(), kind >= 1 && kind <= 3);
            QCOMPARE(frame.CheckControlsValid(), true);
        }
        // The list starts at 1: selecting item 0 is expected to report nothing, as it is already
        // current.
        QCOMPARE(told, (QList<int>{1, 2, 3, 4, 5, 6, 7}));
        // The kinds are passed with Wi-Fi first, yet USB is expected first in the combo. The
        // selection lands on item 0, and that new index is what the owner is told.
        frame.AdjustAvailableExchangeInterfaces({CExchangeInterfaceWiFiTCP, CExchangeInterfaceUSB});
        QCOMPARE(ItemTexts(*frame.cbExchangeInterfaces), (QStringList{u"USB (HID)"_s, u"Wi-Fi (TCP/IP)"_s}));
        QCOMPARE(frame.cbExchangeInterfaces->currentIndex(), 0);
        QVERIFY(frame.pnUSB->isVisible());
        QCOMPARE(told.last(), 0);
        // The ports field shows the fixed range and is disabled along with its label.
        QCOMPARE(frame.edEthernetPorts->text(), u"1337-1339"_s);
        QVERIFY(!frame.edEthernetPorts->isEnabled());
        QVERIFY(!frame.lbEthernetPorts->isEnabled());
    }

    // Found devices as transports deliver their texts (code page 1251): only converters are
    // rows, named with their version, and the name is matched exactly.
    void OnlyConvertersBecomeRows_data()
    {
        // id is the raw bytes a transport delivers. row is the two expected cells, or empty when
        // the text must give no row.
        QTest::addColumn<QByteArray>("id");
        QTest::addColumn<QStringList>("row");
        // The first three rows give a row: the name with its version in parentheses when present,
        // then the tech number, or an empty cell when there is none.
        QTest::newRow("converter") << QByteArray("\xD0\xC4-6 r1.004 12345678 PID=1015")
                                   << QStringList{u"РД-6 (r1.004)"_s, u"12345678"_s};
        QTest::newRow("no version") << QByteArray("\xD0\xC4-6 87654321") << QStringList{u"РД-6"_s, u"87654321"_s};
        QTest::newRow("no tech number") << QByteArray("\xD0\xC4-6 r1.002") << QStringList{u"РД-6 (r1.002)"_s, QString()};
        QTest::newRow("another device") << QByteArray("\xD2\xCC-2 r1.001 11112222") << QStringList{};
        QTest::newRow("lower case") << QByteArray("\xF0\xE4-6 r1.004 12345678") << QStringList{};
        QTest::newRow("UTF-8 text") << QByteArray("РД-6 r1.004 12345678") << QStringList{};
        QTest::newRow("empty") << QByteArray() << QStringList{};
    }
    void OnlyConvertersBecomeRows()
    {
        QFETCH(QByteArray, id);
        QFETCH(QStringList, row);
        // An empty optional means the text is not taken as a converter.
        const std::optional<QStringList> found = ConverterRow(id.toStdString());
        // A row is expected exactly when the expected list is not empty.
        QCOMPARE(found.has_value(), !row.isEmpty());
        if (found)
            QCOMPARE(*found, row);
    }

    void TheEthernetHintNamesThePorts()
    {
        TExchangeInterfaceSettingsFrame frame;
        // Loads the USBPort record, then switches to Ethernet so that the hint button belongs to
        // the shown panel.
        frame.GetValues(USBPort("/x").ExchangeInterface);
        frame.cbExchangeInterfaces->setCurrentIndex(CExchangeInterfaceEthernetUDP);
        frame.show();
        // Waits until the frame is on screen, so the click reaches the button.
        QVERIFY(QTest::qWaitForWindowExposed(&frame));
        QString text;
        // Starts as rich text, so a box that never shows fails the plain-text check.
        Qt::TextFormat format = Qt::RichText;
        // Captures the text and format when the dialog is a message box, then closes any dialog so
        // the test cannot hang.
        WhenModalDialogShown([&](QWidget& aDialog) {
            if (auto* box = qobject_cast<QMessageBox*>(&aDialog)) {
                text = box->text();
                format = box->textFormat();
            }
            aDialog.close();
        });
        ClickThroughWindow(*frame.sbEthernetHint);
        // Polls, because the box may show only after the click has returned. The text quotes the
        // same ports 1337 to 1339 that the frame's ports field shows.
        QTRY_COMPARE(text, u"Для связи с РД-6 через Ethernet используются протоколы UDP (порт 1337) и TCP "
                           u"(порты 1338 и 1339 для RS-232 и RS-485 соответственно)"_s);
        // Plain text, so the box shows the string without interpreting any markup.
        QCOMPARE(format, Qt::PlainText);
    }
};

// Builds the test's main for this class. The moc include is needed because Q_OBJECT is declared in
// this .cpp.
RD6_CONFIGURATOR_TEST_MAIN(RD6SettingsDialogTest)
#include "RD6SettingsDialogTest.moc"
