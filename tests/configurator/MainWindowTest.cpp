// RD6L's main window as a user meets it: without a service, with status blocks of a test-owned
// owner process (every glyph and the enabling of the actions), and end to end against a real
// `rd6d -p` and rd6emu (add, rename, edit, delete, duplicates, the service going away and
// coming back, and the service's own refusals). Each function is a ctest entry of its own and
// moves into network namespaces of its own.
#include "CMVariablesGridLUnit.h"
#include "CliTestSupport.h"
#include "ComboBoxClassHelperUnit.h"
#include "ConfiguratorTestMain.h"
#include "ExchangeContextUnit.h"
#include "ExchangeInterfaceSettingsLFrame.h"
#include "GUILUnit.h"
#include "ModalDialogDriverUnit.h"
#include "PortRulesUnit.h"
#include "RD6ConfigurationLUnit.h"
#include "RD6SettingsLUnit.h"
#include "ServiceTestSupport.h"
#include "StatusOwnerProcess.h"

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace rd6test;
using namespace std::string_literals;

namespace {

// RD6L shows this box when it cannot reach the service: at start with no service, and on Add or
// Refresh after the service stops.
const QString CNotRunning = u"rd6d не запущен!"_s;

// Paths and the service's texts come as UTF-8 std::string, and this turns them into QString for
// comparison.
QString Q(const std::string& aText)
{
    return QString::fromUtf8(aText.data(), qsizetype(aText.size()));
}

// Closes every message box that comes up, as a user would with the button FAnswer, and keeps
// their texts. Other windows (the port dialog, the busy window) are left alone.
class TMessageCatcher {
public:
    // Every 20 ms the timer looks only at the active modal widget. Anything that is not a
    // QMessageBox, such as the port dialog, is left to the WhenModalDialogShown handlers.
    TMessageCatcher()
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || box->property("rd6-caught").toBool())
                return;
            // The "rd6-caught" mark stops a box that is still visible on the next tick from being
            // recorded or clicked twice.
            box->setProperty("rd6-caught", true);
            FTexts << box->text();
            // A box is counted as over the main window only if some visible top-level widget is
            // named "GUILForm" when the box is caught.
            bool mainWindowShown = false;
            for (const QWidget* window : QApplication::topLevelWidgets())
                mainWindowShown = mainWindowShown || (window->objectName() == u"GUILForm"_s && window->isVisible());
            FOverMainWindow << mainWindowShown;
            FPlain = FPlain && box->textFormat() == Qt::PlainText;
            // When the box has no FAnswer button, Ok is clicked instead; with neither button, the
            // box is closed.
            QAbstractButton* button = box->button(FAnswer);
            if (!button)
                button = box->button(QMessageBox::Ok);
            if (button)
                button->click();
            else
                box->close();
        });
        FTimer.start();
    }
    // Take clears the texts, so each check sees only the boxes since the previous Take.
    // FOverMainWindow is not cleared.
    QStringList Take()
    {
        QStringList texts = FTexts;
        FTexts.clear();
        return texts;
    }
    QMessageBox::StandardButton FAnswer = QMessageBox::Ok;
    bool FPlain = true;
    QList<bool> FOverMainWindow;  // for each box caught: whether the main window showed under it

private:
    QTimer FTimer;
    QStringList FTexts;
};

std::vector<std::string> Switches(const TServicePaths& aPaths)
{
    return {"--pidfile", aPaths.PIDFile, "--socketfile", aPaths.Socket, "--configfile", aPaths.Config};
}

std::unique_ptr<TGUILForm> StartOn(const TServicePaths& aPaths)
{
    QStringList arguments{u"RD6L"_s};
    for (const std::string& argument : Switches(aPaths))
        arguments << Q(argument);
    auto form = StartRD6L(arguments);
    // The reply deadline is set on the form right after it starts, before any action is triggered.
    form->FReplyDeadline = std::chrono::milliseconds(15000);
    return form;
}

QString Glyph(const TGUILForm& aForm, int aRow, int aColumn)
{
    const QTableWidgetItem* cell = aForm.sgRD6Items->item(aRow, aColumn);
    return cell ? cell->data(CGlyphIndexRole).toString() : u"<none>"_s;
}

QString Text(const TGUILForm& aForm, int aRow, int aColumn)
{
    const QTableWidgetItem* cell = aForm.sgRD6Items->item(aRow, aColumn);
    return cell ? cell->text() : u"<none>"_s;
}

// Joins the glyph indexes of columns 0 and 1 as "a,b", for example "0,6", so one comparison covers
// both.
QString Glyphs(const TGUILForm& aForm, int aRow)
{
    return Glyph(aForm, aRow, 0) + u","_s + Glyph(aForm, aRow, 1);
}

// The enabled port actions as "edit delete configure settings", each 0 or 1, checked against
// the menu items and the toolbar buttons that share them.
QString Enabled(const TGUILForm& aForm)
{
    auto bit = [](bool aOn) { return aOn ? u"1"_s : u"0"_s; };
    // If any toolbar button differs from its menu item, the result is "buttons disagree", which no
    // expected bit string equals. The settings bit has no button to compare and comes from
    // miSettings' menu action.
    const bool buttonsAgree = aForm.sbVCPSettings->isEnabled() == aForm.miVCPSettings->isEnabled() &&
                              aForm.sbDeleteDevice->isEnabled() == aForm.miDeleteDevice->isEnabled() &&
                              aForm.sbRD6Configuration->isEnabled() == aForm.miRD6Configuration->isEnabled();
    if (!buttonsAgree)
        return u"buttons disagree"_s;
    return bit(aForm.miVCPSettings->isEnabled()) + bit(aForm.miDeleteDevice->isEnabled()) +
           bit(aForm.miRD6Configuration->isEnabled()) + bit(aForm.miSettings->menuAction()->isEnabled());
}

// Column 2 holds the port path. Returns -1 when no row shows aPort.
int RowOf(const TGUILForm& aForm, const std::string& aPort)
{
    for (int row = 0; row < aForm.sgRD6Items->rowCount(); ++row)
        if (Text(aForm, row, 2) == Q(aPort))
            return row;
    return -1;
}

// What the user types into the port dialog.
struct TDialogInput {
    std::string Path;
    // Index into cbRemoteInterfaces. The tests use 0 and 1, which the main window shows as RS-232
    // and RS-485.
    int Line = 0;
    // A tag chosen with SelectItemByTag, not a combo index.
    int Kind = CExchangeInterfaceEthernetUDP;
    std::string Address;  // tech number or IP, by the kind
};

// For USB the address goes into the tech number field, otherwise into the Ethernet address field.
// QVERIFY fails the test when OK is disabled for this input.
void FillPortDialog(TRD6SettingsLForm& aForm, const TDialogInput& aInput)
{
    aForm.edSymlink->setText(Q(aInput.Path));
    aForm.cbRemoteInterfaces->setCurrentIndex(aInput.Line);
    TExchangeInterfaceSettingsFrame& frame = *aForm.ExchangeInterfaceSettingsFrame;
    SelectItemByTag(*frame.cbExchangeInterfaces, aInput.Kind);
    if (aInput.Kind == CExchangeInterfaceUSB)
        frame.edTechNumber->setText(Q(aInput.Address));
    else
        frame.edEthernetAddress->setText(Q(aInput.Address));
    QVERIFY(aForm.btOK->isEnabled());
    aForm.btOK->click();
}

// The port dialog's next visit: filled with aInput and confirmed, or left with Cancel.
void WhenPortDialog(std::optional<TDialogInput> aInput)
{
    // aInput is copied into the handler, which runs after WhenPortDialog has returned. With no
    // input, the dialog is cancelled.
    WhenModalDialogShownAs<TRD6SettingsLForm>([aInput](TRD6SettingsLForm& aForm) {
        if (aInput)
            FillPortDialog(aForm, *aInput);
        else
            aForm.btCancel->click();
    });
}

// The port dialog's next visit: confirmed as it opened.
void WhenPortDialogUnchanged()
{
    WhenModalDialogShownAs<TRD6SettingsLForm>([](TRD6SettingsLForm& aForm) { aForm.btOK->click(); });
}

// The service's "Control request" lines so far, as "add"/"delete" in order.
QStringList ControlRequests(TRunningService& aService)
{
    // The drain first takes in lines the service has just written. The whole log is then scanned,
    // so the list grows over a test, for example "delete", "add", "add".
    aService.Process().Drain(300ms);
    QStringList requests;
    for (const std::string& line : aService.Process().Lines()) {
        const size_t at = line.find("Control request \"");
        if (at == std::string::npos)
            continue;
        // 17 is the length of `Control request "`, and the request name ends at the next quote.
        const size_t start = at + 17;
        requests << Q(line.substr(start, line.find('"', start) - start));
    }
    return requests;
}

void SelectRow(TGUILForm& aForm, int aRow)
{
    // The current cell is put in the path column, so the window's row-based enabling refers to
    // this row.
    aForm.sgRD6Items->setCurrentCell(aRow, 2);
}

// Upper bound in milliseconds for the service to serve a port, or for the window to catch up with
// it.
constexpr int CServedWait = 20000;

// rd6d serves aPort, RS-232 of the converter at 127.0.0.2.
bool ServeEthernetPort(const TRunningService& aService, const std::string& aPort)
{
    // The add must exit with 0, and the port must then be served within CServedWait.
    return aService.Run({"-a", aPort, "232", "ethernet", "127.0.0.2"}).Status == 0 &&
           QTest::qWaitFor([&aPort] { return PortServed(aPort); }, CServedWait);
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // When the namespaces cannot be entered, the test is skipped rather than failed, and false
    // tells the caller to return at once.
    bool EnterNamespaces()
    {
        std::string why;
        if (!EnterOwnNamespaces(why)) {
            QTest::qSkip(why.c_str(), __FILE__, __LINE__);
            return false;
        }
        return true;
    }

private slots:
    void NoServiceShowsTheMessageThenTheRows()
    {
        if (!EnterNamespaces())
            return;
        TScratchDirectory directory;
        const TServicePaths paths = ServicePathsIn(directory);
        const std::string usbPort = directory / "ttyA";
        const std::string ethernetPort = directory / "ttyB";
        WriteFile(paths.Config, USBPortSection(usbPort, "12345678", 0) + UDPPortSection(ethernetPort, "127.0.0.2", 1));
        TMessageCatcher messages;
        const auto form = StartOn(paths);
        // With only a config file and no service, exactly one CNotRunning box comes, and no
        // GUILForm is visible under it yet.
        QCOMPARE(messages.Take(), QStringList{CNotRunning});
        // The box came first, the window after it.
        QCOMPARE(messages.FOverMainWindow, QList<bool>{false});
        QVERIFY(form->isVisible());
        // Three more timer ticks with no new box show that the timer does not repeat the message.
        QSignalSpy ticks(form->UpdateTimer, &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 3);
        QCOMPARE(messages.Take(), QStringList{});

        QCOMPARE(form->sgRD6Items->rowCount(), 2);
        // Without a service, the rows come from the config alone: glyphs "-1", an empty column 3,
        // "[kind] address" in column 4, and the line name in column 5.
        const QStringList expected[] = {
            {u"-1"_s, u"-1"_s, Q(usbPort), QString(), u"[USB] 12345678"_s, u"RS-232"_s},
            {u"-1"_s, u"-1"_s, Q(ethernetPort), QString(), u"[Ethernet] 127.0.0.2"_s, u"RS-485"_s},
        };
        for (int row = 0; row < 2; ++row) {
            const QStringList cells{Glyph(*form, row, 0), Glyph(*form, row, 1), Text(*form, row, 2),
                                    Text(*form, row, 3), Text(*form, row, 4), Text(*form, row, 5)};
            QCOMPARE(cells, expected[row]);
        }
        SelectRow(*form, 1);
        // Selecting a row enables nothing while no service runs, not even the settings menu.
        QCOMPARE(Enabled(*form), u"0000"_s);

        // A service that starts later: no state until Refresh maps its blocks.
        TChildProcess service(ServiceArguments(paths));
        // The service's PID in the PID file and a live status block for the port must both be
        // there before the timer is watched.
        QVERIFY(WaitForPIDText(paths.PIDFile, service.Pid()));
        QTRY_VERIFY_WITH_TIMEOUT(StatusBlockLive(ethernetPort), CServedWait);
        ticks.clear();
        QTRY_VERIFY(ticks.count() >= 3);
        QCOMPARE(Glyphs(*form, 1), u"-1,-1"_s);
        form->miRefresh->trigger();
        QCOMPARE(messages.Take(), QStringList{});
        // After Refresh, column 1 of the Ethernet row takes glyph 6 within QTRY's default wait,
        // and no box comes.
        QTRY_COMPARE(Glyph(*form, 1, 1), u"6"_s);

        // A configuration file that cannot be read is told in RD6L's words.
        std::filesystem::remove(paths.Config);
        // A directory at the config path exists but cannot be read as a file. It is removed again
        // right after the message.
        std::filesystem::create_directory(paths.Config);
        form->miRefresh->trigger();
        QCOMPARE(messages.Take(), QStringList{u"Не удалось прочитать файл конфигурации rd6d \""_s + Q(paths.Config) + u"\""_s});
        std::filesystem::remove(paths.Config);

        // close() succeeds here because no action runs; the catcher also saw only plain-text
        // boxes.
        QVERIFY(form->close());
        QVERIFY(!form->isVisible());
        QVERIFY(messages.FPlain);
    }

    void GlyphAndEnablingTable()
    {
        if (!EnterNamespaces())
            return;
        TScratchDirectory directory;
        const TServicePaths paths = ServicePathsIn(directory);
        const std::string port = directory / "ttyG";
        WriteFile(paths.Config, UDPPortSection(port, "127.0.0.2", 0));
        TOwnerProcess owner;
        // The owner process creates the port's status block before RD6L starts. From then on, each
        // "publish" replaces what the window reads for row 0.
        QCOMPARE(Q(owner.Send("create " + port + " -1")), u"ok"_s);
        TMessageCatcher messages;
        const auto form = StartOn(paths);
        QCOMPARE(messages.Take(), QStringList{CNotRunning});
        SelectRow(*form, 0);

        // One published snapshot and what the row must then show. In these rows, edit and delete
        // follow EditAllowed. Configure also needs InfoConnected, RD6Count 0 and no program
        // holding the port, as the "free" row shows with "1111" against "busy", "unread" and
        // "open, edit allowed".
        struct TCase {
            const char* Name;
            int32_t CNCHandle;
            bool OpenByUser, DataConnected, InfoConnected;
            int32_t RD6Count;
            bool EditAllowed;
            QString Glyphs;
            QString Enabled;  // edit, delete, configure, settings
        };
        const TCase cases[] = {
            {"no pseudo-terminal", -1, false, false, false, 0, false, u"-1,7"_s, u"0000"_s},
            {"open with data", 5, true, true, true, 0, false, u"4,6"_s, u"0000"_s},
            {"open without data", 5, true, false, false, 0, false, u"5,6"_s, u"0000"_s},
            // A program holds the port although the block still says the line may be edited: the
            // converter's state is stale, so it is not configured.
            {"open, edit allowed", 5, true, true, true, 0, true, u"4,6"_s, u"1101"_s},
            {"free", 5, false, false, true, 0, true, u"0,6"_s, u"1111"_s},
            {"busy", 5, false, false, true, 2, true, u"1,6"_s, u"1101"_s},
            {"unread", 5, false, false, false, 0, true, u"2,6"_s, u"1101"_s},
            {"free, edit not allowed", 5, false, false, true, 0, false, u"0,6"_s, u"0000"_s},
        };
        for (const TCase& c : cases) {
            TRD6StatusSnapshot status;
            status.CNCHandle = c.CNCHandle;
            status.VCPOpenByUser = c.OpenByUser;
            status.DataConnected = c.DataConnected;
            status.InfoConnected = c.InfoConnected;
            status.RD6Count = c.RD6Count;
            status.COMEditAllowed = c.EditAllowed;
            // The serial number is copied as exactly 8 bytes into FSerialNumber, and column 3
            // shows it in every case.
            std::memcpy(status.RD6Config.FSerialNumber.data(), "12345678", 8);
            QCOMPARE(Q(owner.Send("publish " + SnapshotHex(status))), u"ok"_s);
            // Each case waits up to 2000 ms for the glyphs and the enabling. The row is selected
            // once before the loop and stays selected.
            QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), c.Glyphs, 2000);
            QTRY_COMPARE_WITH_TIMEOUT(Enabled(*form), c.Enabled, 2000);
            QCOMPARE(Text(*form, 0, 3), u"12345678"_s);
        }

        // A reader that holds the semaphore for ever: the timer goes on, the row keeps its texts.
        TOwnerProcess grabber;
        // With a second process holding the port's semaphore, ten ticks within 5000 ms show that
        // the timer keeps running. The row keeps the last case's "0,6" and serial number.
        QCOMPARE(Q(grabber.Send("grab " + port)), u"held"_s);
        QSignalSpy ticks(form->UpdateTimer, &QTimer::timeout);
        QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 10, 5000);
        QCOMPARE(Glyphs(*form, 0), u"0,6"_s);
        QCOMPARE(Text(*form, 0, 3), u"12345678"_s);

        // The owner dies: its lock goes with it, and so does the row's state.
        owner.Kill();
        // Once the owner is killed, within 1000 ms the row loses its glyphs, its serial number and
        // every enabled action, and no box is shown.
        QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), u"-1,-1"_s, 1000);
        QCOMPARE(Text(*form, 0, 3), QString());
        QCOMPARE(Enabled(*form), u"0000"_s);
        QCOMPARE(messages.Take(), QStringList{});
    }

    void AddThroughTheDialogServesThePort()
    {
        if (!EnterNamespaces())
            return;
        TEmulator converter("127.0.0.2", "11112222");
        TRunningService service;
        TMessageCatcher messages;
        const auto form = StartOn(service.Paths());
        // With a service running, no box comes at start, and the empty config gives no rows.
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(form->sgRD6Items->rowCount(), 0);

        const std::string port = service.Port("ttyN");
        WhenPortDialog(TDialogInput{port, 0, CExchangeInterfaceEthernetUDP, "127.0.0.2"});
        // The handler fills and confirms the dialog inside trigger(), so once trigger() returns
        // the add is complete: one "add" request, the section in the config, a symlink to a
        // pseudo-terminal and one row.
        form->miAddDevice->trigger();
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(ControlRequests(service), QStringList{u"add"_s});
        QVERIFY(ReadFile(service.Paths().Config).find("[" + port + "]") != std::string::npos);
        QVERIFY(PointsToPseudoTerminal(port));
        QCOMPARE(form->sgRD6Items->rowCount(), 1);
        SelectRow(*form, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), u"0,6"_s, CServedWait);
        QTRY_COMPARE(Enabled(*form), u"1111"_s);

        // A program opens the port: data flows, and nothing about the port may change meanwhile.
        const int program = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY(program >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), u"4,6"_s, CServedWait);
        QTRY_COMPARE(Enabled(*form), u"0000"_s);
        ::close(program);
        QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), u"0,6"_s, CServedWait);
        QVERIFY(messages.FPlain);
    }

    void RenameEditAndDelete()
    {
        if (!EnterNamespaces())
            return;
        TEmulator converter("127.0.0.2", "11112222");
        TRunningService service;
        const std::string oldPort = service.Port("ttyE");
        const std::string newPort = service.Port("ttyF");
        // The port is added from the command line before RD6L starts, so the window's list is
        // built with it in row 0.
        QVERIFY(service.Run({"-a", oldPort, "232", "ethernet", "127.0.0.2"}).Status == 0);
        QTRY_VERIFY_WITH_TIMEOUT(PortServed(oldPort), CServedWait);
        TMessageCatcher messages;
        const auto form = StartOn(service.Paths());
        QCOMPARE(messages.Take(), QStringList{});
        SelectRow(*form, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Enabled(*form), u"1111"_s, CServedWait);

        // Rename: the old path goes first, then the port is added at the new one.
        WhenPortDialog(TDialogInput{newPort, 0, CExchangeInterfaceEthernetUDP, "127.0.0.2"});
        // miVCPSettings is the edit action. Renaming is logged as "delete" and then "add": the old
        // section and symlink are gone and the single row shows the new path.
        form->miVCPSettings->trigger();
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(ControlRequests(service), (QStringList{u"delete"_s, u"add"_s}));
        const std::string config = ReadFile(service.Paths().Config);
        QVERIFY(config.find("[" + oldPort + "]") == std::string::npos);
        QVERIFY(config.find("[" + newPort + "]") != std::string::npos);
        QVERIFY(!PathExists(oldPort));
        QTRY_VERIFY_WITH_TIMEOUT(PortServed(newPort), CServedWait);
        QCOMPARE(form->sgRD6Items->rowCount(), 1);
        QCOMPARE(Text(*form, 0, 2), Q(newPort));

        // An edit that changes nothing: one add, no duplicate refusal.
        SelectRow(*form, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Enabled(*form), u"1111"_s, CServedWait);
        // An OK with nothing changed still sends one "add", and RD6L shows no duplicate box for
        // the port's own settings.
        WhenPortDialogUnchanged();
        form->miVCPSettings->trigger();
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(ControlRequests(service), (QStringList{u"delete"_s, u"add"_s, u"add"_s}));

        // Delete answered No sends nothing; Yes removes the section, the symlink and the row.
        QTRY_COMPARE_WITH_TIMEOUT(Enabled(*form), u"1111"_s, CServedWait);
        // With No, the question's text is recorded but the request count stays at 3. With Yes, one
        // box and one more "delete" remove the section, the symlink and the row.
        messages.FAnswer = QMessageBox::No;
        form->miDeleteDevice->trigger();
        QCOMPARE(messages.Take(), QStringList{Q("Вы действительно хотите удалить локальное устройство \"" + newPort + "\"?")});
        QCOMPARE(ControlRequests(service).size(), 3);
        messages.FAnswer = QMessageBox::Yes;
        form->miDeleteDevice->trigger();
        QCOMPARE(messages.Take().size(), 1);
        QCOMPARE(ControlRequests(service), (QStringList{u"delete"_s, u"add"_s, u"add"_s, u"delete"_s}));
        QVERIFY(ReadFile(service.Paths().Config).find("[" + newPort + "]") == std::string::npos);
        QVERIFY(!PathExists(newPort));
        QCOMPARE(form->sgRD6Items->rowCount(), 0);
        QVERIFY(messages.FPlain);
    }

    void DuplicatesAreRefusedBeforeSending()
    {
        if (!EnterNamespaces())
            return;
        TRunningService service;
        const std::string usbPort = service.Port("ttyU");
        const std::string ethernetPort = service.Port("ttyE");
        const std::string unlinkedPort = service.Port("ttyM");
        QCOMPARE(service.Run({"-a", usbPort, "232", "usb", "12345678"}).Status, 0);
        QCOMPARE(service.Run({"-a", ethernetPort, "485", "ethernet", "127.0.0.2"}).Status, 0);
        // This port keeps its config section after its symlink is unlinked below, so its path
        // still counts as taken.
        QCOMPARE(service.Run({"-a", unlinkedPort, "485", "usb", "87654321"}).Status, 0);
        QTRY_VERIFY_WITH_TIMEOUT(PointsToPseudoTerminal(unlinkedPort), CServedWait);
        // The port's symlink vanished; its section is still there.
        QVERIFY(::unlink(unlinkedPort.c_str()) == 0);
        TMessageCatcher messages;
        const auto form = StartOn(service.Paths());
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(form->sgRD6Items->rowCount(), 3);
        const std::string config = ReadFile(service.Paths().Config);
        // The baseline for the log. Each refused case must leave both the log and the config file
        // exactly as before.
        const QStringList requestsBefore = ControlRequests(service);

        const QString duplicate = Q(RSDeviceAlreadyExist);
        const struct {
            TDialogInput Input;
            QString Message;
        } cases[] = {
            {{service.Port("ttyX"), 0, CExchangeInterfaceUSB, "12345678"}, duplicate},
            {{service.Port("ttyX"), 1, CExchangeInterfaceEthernetUDP, "127.0.0.2"}, duplicate},
            {{unlinkedPort, 0, CExchangeInterfaceUSB, "11223344"}, Q("Локальный порт \"" + unlinkedPort + "\" уже настроен")},
        };
        for (const auto& c : cases) {
            WhenPortDialog(c.Input);
            form->miAddDevice->trigger();
            QCOMPARE(messages.Take(), QStringList{c.Message});
            QCOMPARE(ControlRequests(service), requestsBefore);
            QVERIFY(ReadFile(service.Paths().Config) == config);
        }

        // Not duplicates: the same converter on the other line, and an Ethernet converter at the
        // address a USB port carries only as its unused default.
        const TDialogInput accepted[] = {
            {service.Port("ttyV"), 1, CExchangeInterfaceUSB, "12345678"},
            {service.Port("ttyW"), 0, CExchangeInterfaceEthernetUDP, "192.168.1.240"},
        };
        for (const TDialogInput& input : accepted) {
            WhenPortDialog(input);
            form->miAddDevice->trigger();
            QCOMPARE(messages.Take(), QStringList{});
            QVERIFY(ReadFile(service.Paths().Config).find("[" + input.Path + "]") != std::string::npos);
        }
        // 3 rows from the start plus the 2 accepted ports.
        QCOMPARE(form->sgRD6Items->rowCount(), 5);
    }

    void ConfigureReadsTheSelectedPortsConverter()
    {
        if (!EnterNamespaces())
            return;
        // The program's one exchange context, as main() makes it.
        const TExchangeContext context;
        TMessageCatcher messages;
        TEmulator converter("127.0.0.2", "11112222");
        TRunningService service;
        QVERIFY(ServeEthernetPort(service, service.Port("ttyE")));
        const auto form = StartOn(service.Paths());
        QCOMPARE(messages.Take(), QStringList{});
        SelectRow(*form, 0);
        QTRY_COMPARE_WITH_TIMEOUT(Enabled(*form), u"1111"_s, CServedWait);

        // The configuration window opens over the main window with the converter's values; the
        // port list goes on refreshing behind it. Cancel writes nothing.
        QString caption;
        QString address;
        bool overMainWindow = false;
        // While the modal window is open, the handler reads its title, its parent and the
        // "IP-адрес" value from the grid model. It waits three main-window timer ticks and then
        // cancels.
        WhenModalDialogShown("TRD6ConfigurationForm", [&](QWidget& aWindow) {
            auto& window = static_cast<TRD6ConfigurationForm&>(aWindow);
            caption = window.windowTitle();
            overMainWindow = window.parentWidget() == form.get();
            const QAbstractItemModel& model = *window.CMVariablesGridFrame->Grid()->model();
            for (int row = 0; row < model.rowCount(); ++row)
                if (model.index(row, scName).data().toString() == u"IP-адрес"_s)
                    address = model.index(row, scValue).data().toString();
            QSignalSpy ticks(form->UpdateTimer, &QTimer::timeout);
            QTRY_VERIFY(ticks.count() >= 3);
            ClickThroughWindow(*window.btCancel);
        });
        form->miRD6Configuration->trigger();
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(caption, u"Конфигурация РД-6"_s);
        QVERIFY(overMainWindow);
        QCOMPARE(address, u"192.168.1.240"_s);
        // After Cancel the action is still enabled, so the port can be configured again.
        QVERIFY(form->miRD6Configuration->isEnabled());
    }

    void ServiceDownAndBack()
    {
        if (!EnterNamespaces())
            return;
        TEmulator converter("127.0.0.2", "11112222");
        TRunningService service;
        const std::string port = service.Port("ttyE");
        QVERIFY(ServeEthernetPort(service, port));
        TMessageCatcher messages;
        const auto form = StartOn(service.Paths());
        QCOMPARE(messages.Take(), QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), u"0,6"_s, CServedWait);

        // Stop exits with 0, and the row drops to "-1,-1" through the timer alone, without
        // Refresh.
        QCOMPARE(service.Stop(), 0);
        QTRY_COMPARE(Glyphs(*form, 0), u"-1,-1"_s);
        form->miAddDevice->trigger();  // no port dialog comes: the service is probed first
        QCOMPARE(messages.Take(), QStringList{CNotRunning});
        form->miRefresh->trigger();
        QCOMPARE(messages.Take(), QStringList{CNotRunning});
        // Refresh without a service shows the box but keeps the row read from the config.
        QCOMPARE(form->sgRD6Items->rowCount(), 1);

        // After Restart and the port being served, Refresh gives no box and the glyphs come back
        // to "0,6".
        service.Restart();
        QTRY_VERIFY_WITH_TIMEOUT(PortServed(port), CServedWait);
        form->miRefresh->trigger();
        QCOMPARE(messages.Take(), QStringList{});
        QTRY_COMPARE_WITH_TIMEOUT(Glyphs(*form, 0), u"0,6"_s, CServedWait);

        // Killed: nothing is served any more, and the service counts as not running.
        service.Process().Signal(SIGKILL);
        QTRY_COMPARE(Glyphs(*form, 0), u"-1,-1"_s);
        form->miRefresh->trigger();
        QCOMPARE(messages.Take(), QStringList{CNotRunning});
    }

    void ServiceErrorsAreShownAndNothingIsLost()
    {
        if (!EnterNamespaces())
            return;
        TRunningService service;
        const std::string first = service.Port("ttyA");
        const std::string second = service.Port("ttyB");
        QCOMPARE(service.Run({"-a", first, "232", "ethernet", "127.0.0.2"}).Status, 0);
        QCOMPARE(service.Run({"-a", second, "485", "ethernet", "127.0.0.3"}).Status, 0);
        QTRY_VERIFY_WITH_TIMEOUT(PortServed(first) && PortServed(second), CServedWait);
        TMessageCatcher messages;
        const auto form = StartOn(service.Paths());
        QCOMPARE(messages.Take(), QStringList{});
        QCOMPARE(form->sgRD6Items->rowCount(), 2);

        // Another port on the same converter line arrives after the list was built: the
        // service refuses the add with its own text.
        const std::string late = service.Port("ttyL");
        // This port goes straight to the service, so RD6L's list still lacks it. RD6L's own
        // duplicate check passes, and the service's refusal is shown, built by DuplicatePortText
        // from the same settings.
        QCOMPARE(service.Run({"-a", late, "232", "ethernet", "127.0.0.4"}).Status, 0);
        const std::string config = ReadFile(service.Paths().Config);
        TDialogInput input{service.Port("ttyD"), 0, CExchangeInterfaceEthernetUDP, "127.0.0.4"};
        TRD6Settings refused;
        refused.VCP = input.Path;
        refused.RD6Interface = 0;
        refused.ExchangeInterface.FInterface = CExchangeInterfaceEthernetUDP;
        refused.ExchangeInterface.FIPAddress = "127.0.0.4";
        WhenPortDialog(input);
        form->miAddDevice->trigger();
        QCOMPARE(messages.Take(), QStringList{Q("В процессе выполнения запроса произошла ошибка: " + DuplicatePortText(refused))});
        // The config file is byte for byte unchanged after the refusal.
        QVERIFY(ReadFile(service.Paths().Config) == config);

        // A rename onto the case twin of another port: refused by the service, the port put back.
        const int row = RowOf(*form, second);
        QVERIFY(row >= 0);
        SelectRow(*form, row);
        // Only edit and delete are checked, since only the edit action is used here.
        QTRY_COMPARE_WITH_TIMEOUT(Enabled(*form).left(2), u"11"_s, CServedWait);
        std::string twin = first;
        // The twin is first's path with its last four characters replaced by "TTYA".
        twin.replace(twin.size() - 4, 4, "TTYA");
        WhenPortDialog(TDialogInput{twin, 1, CExchangeInterfaceEthernetUDP, "127.0.0.3"});
        form->miVCPSettings->trigger();
        // One box carries the service's error prefix and ends by saying that second's settings
        // were restored. The twin never gets a section, and second is served and listed again.
        const QStringList shown = messages.Take();
        QCOMPARE(shown.size(), 1);
        QVERIFY2(shown.front().startsWith(u"В процессе выполнения запроса произошла ошибка: "_s), qPrintable(shown.front()));
        QVERIFY2(shown.front().endsWith(Q("Прежние настройки порта \"" + second + "\" восстановлены")),
                 qPrintable(shown.front()));
        const std::string after = ReadFile(service.Paths().Config);
        QVERIFY(after.find("[" + second + "]") != std::string::npos);
        QVERIFY(after.find("[" + twin + "]") == std::string::npos);
        QTRY_VERIFY_WITH_TIMEOUT(PortServed(second), CServedWait);
        QTRY_VERIFY(RowOf(*form, second) >= 0);
    }

    void CloseIsRefusedWhileAnActionRuns()
    {
        if (!EnterNamespaces())
            return;
        TRunningService service;
        TMessageCatcher messages;
        const auto form = StartOn(service.Paths());
        bool closedInside = true;
        // The handler runs while the add action waits on the port dialog, and close() then returns
        // false. After Cancel, no action is running and the window stays open.
        WhenModalDialogShownAs<TRD6SettingsLForm>([&](TRD6SettingsLForm& aDialog) {
            closedInside = form->close();
            aDialog.btCancel->click();
        });
        form->miAddDevice->trigger();
        QVERIFY(!closedInside);
        QVERIFY(form->isVisible());
        QVERIFY(!form->ActionRunning());
        // The manual is not installed here: the user is told, not left wondering.
        form->miManual->trigger();
        // The manual and About boxes show their texts through the catcher like any other box.
        QCOMPARE(messages.Take(), QStringList{Q("Не удалось открыть руководство пользователя \"" + CManualPath + "\"")});
        form->miAbout->trigger();
        QCOMPARE(messages.Take(), QStringList{u"RD6L 1.5"_s});
        QVERIFY(form->close());
    }

    void RightClickSelectsTheRowAndOpensThePopup()
    {
        // No namespaces are needed here: no service is started, and the config alone gives two
        // rows.
        TScratchDirectory directory;
        const TServicePaths paths = ServicePathsIn(directory);
        WriteFile(paths.Config, UDPPortSection(directory / "ttyA", "127.0.0.2", 0) +
                                    UDPPortSection(directory / "ttyB", "127.0.0.3", 0));
        TMessageCatcher messages;
        const auto form = StartOn(paths);
        QCOMPARE(messages.Take(), QStringList{CNotRunning});
        QWidget* viewport = form->sgRD6Items->viewport();
        const QRect second = form->sgRD6Items->visualRect(form->sgRD6Items->model()->index(1, 2));
        // A right click on row 1's path cell makes row 1 current and opens pmDevices.
        QTest::mouseClick(viewport, Qt::RightButton, {}, second.center());
        QTRY_VERIFY(form->pmDevices->isVisible());
        QCOMPARE(form->sgRD6Items->currentRow(), 1);
        form->pmDevices->close();
        // On empty space the popup still opens and the selection stays.
        QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(second.center().x(), viewport->height() - 3));
        QTRY_VERIFY(form->pmDevices->isVisible());
        QCOMPARE(form->sgRD6Items->currentRow(), 1);
        form->pmDevices->close();
    }

    void OutsideTheAccessGroupIsTold()
    {
        TScratchDirectory directory;
        const std::string run = directory / "run";
        // The directory is owned by root's user and group with mode 0750, so a user outside group
        // root cannot reach the PID file inside it.
        QVERIFY(::mkdir(run.c_str(), 0750) == 0);
        QVERIFY(::chown(run.c_str(), 0, 0) == 0);
        const std::string pidFile = run + "/rd6d.pid";
        WriteFile(pidFile, "");
        int pipe[2];
        // O_CLOEXEC on both ends. The parent closes the write end, so its read loop ends at end of
        // file once the child exits.
        QVERIFY(::pipe2(pipe, O_CLOEXEC) == 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            // Only plain calls in the child: the probe as a user outside the directory's group.
            BecomeNobody();
            std::string seen;
            try {
                // The child sends either the probe's number or the exception's text through the
                // pipe, and the parent compares that text.
                seen = std::to_string(ProbeRD6D(pidFile));
            } catch (const std::exception& failure) {
                seen = failure.what();
            }
            // _exit skips the forked copy's static destructors and exit handlers. The status is 0
            // only when the whole text was written.
            const ssize_t written = ::write(pipe[1], seen.data(), seen.size());
            ::_exit(written == ssize_t(seen.size()) ? 0 : 1);
        }
        ::close(pipe[1]);
        std::string seen;
        char buffer[512];
        for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
            seen.append(buffer, size_t(got));
        ::close(pipe[0]);
        int status = 0;
        // Reaping the child also waits for it to finish before the text is checked.
        QCOMPARE(::waitpid(child, &status, 0), child);
        QCOMPARE(Q(seen), u"Нет доступа к rd6d: пользователь не входит в группу \"root\""_s);
        // Root reaches the file: nobody holds its lock, so the service does not run.
        QCOMPARE(ProbeRD6D(pidFile), -1);
    }

    // Read across the table: the first argument is the program name and is never searched, and the
    // switch name matches in any case. The value follows "=", ":", nothing, or comes as the next
    // argument. A missing value, or a switch standing where the value should be, gives an empty
    // value, and the first occurrence wins.
    void SwitchValues()
    {
        const struct {
            std::vector<std::string> Arguments;
            std::optional<std::string> Value;
        } cases[] = {
            {{"RD6L"}, std::nullopt},
            {{"RD6L", "--pidfile", "/a"}, "/a"},
            {{"RD6L", "--PIDFILE=/a"}, "/a"},
            {{"RD6L", "--PidFile:/a"}, "/a"},
            {{"RD6L", "--pidfile/a"}, "/a"},
            {{"RD6L", "--pidfile"}, ""},
            {{"RD6L", "--pidfile", "--configfile", "/c"}, ""},
            {{"RD6L", "--pidfile", "/a", "--pidfile", "/b"}, "/a"},
            {{"--pidfile", "/a"}, std::nullopt},
        };
        for (const auto& c : cases)
            QCOMPARE(FindSwitchValue(c.Arguments, "--pidfile"), c.Value);
    }
};

RD6_CONFIGURATOR_TEST_MAIN(MainWindowTest)
#include "MainWindowTest.moc"
