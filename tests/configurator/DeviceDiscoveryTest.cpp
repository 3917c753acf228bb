// Finding converters from the port dialog, as a user would: the find button, the busy window
// while the GUI keeps running, the pick list of converters only, and the picked value in the
// field. UDP against converters served in this process on loopback addresses; USB against
// rd6emu's devices under the real libusb (the USB functions run under rd6emu).
#include "ConfiguratorTestMain.h"
#include "ExchangeInterfaceSettingsLFrame.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "RD6SettingsLUnit.h"
#include "StringGridSelectionUnit.h"

#include "CliTestSupport.h"
#include "EmulatedConverter.h"
#include "EmulatorControlClient.h"
#include "EthernetPacket.h"
#include "UdpWayIn.h"

#include "ExchangeContextUnit.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace std::string_literals;

namespace {

// What the user saw during one discovery.
struct TDiscovery {
    QString BusyCaption;
    QString BusyLabel;
    bool FrameEnabledWhileBusy = true;
    QStringList Titles;
    QList<QStringList> Rows;
    bool FrameEnabledAfter = false;
    // Ticks of a 100 ms timer between the click and the pick list: the GUI thread was free.
    int Ticks = 0;
};

QList<QStringList> GridRows(const QTableWidget& aGrid)
{
    QList<QStringList> rows;
    for (int row = 0; row < aGrid.rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < aGrid.columnCount(); ++column)
            cells << (aGrid.item(row, column) ? aGrid.item(row, column)->text() : QString());
        rows << cells;
    }
    return rows;
}

// In the open port dialog: selects aKindItem, clicks the find button, watches the busy
// window, then picks the row whose column aKeyColumn holds aPick (Cancel when empty) and
// confirms the dialog.
TDiscovery FindAndPick(TRD6Settings& aSettings, int aKindItem, int aKeyColumn, const QString& aPick)
{
    TDiscovery seen;
    WhenModalDialogShown("TRD6SettingsLForm", [&](QWidget& aDialog) {
        auto& form = static_cast<TRD6SettingsLForm&>(aDialog);
        TExchangeInterfaceSettingsFrame& frame = *form.ExchangeInterfaceSettingsFrame;
        frame.cbExchangeInterfaces->setCurrentIndex(aKindItem);
        QTimer ticker;
        ticker.setInterval(100);
        QObject::connect(&ticker, &QTimer::timeout, [&seen] { ++seen.Ticks; });
        WhenModalDialogShown("TProgressForm", [&](QWidget& aBusy) {
            auto& busy = static_cast<TProgressForm&>(aBusy);
            seen.BusyCaption = busy.windowTitle();
            seen.BusyLabel = busy.lbLabel->text();
            seen.FrameEnabledWhileBusy = frame.isEnabled();
        });
        WhenModalDialogShown("TStringGridSelectionForm", [&](QWidget& aPickList) {
            ticker.stop();
            auto& pickList = static_cast<TStringGridSelectionForm&>(aPickList);
            QTableWidget& grid = *pickList.sgStringGrid;
            for (int column = 0; column < grid.columnCount(); ++column)
                seen.Titles << grid.horizontalHeaderItem(column)->text();
            seen.Rows = GridRows(grid);
            for (int row = 0; row < grid.rowCount(); ++row)
                if (!aPick.isEmpty() && grid.item(row, aKeyColumn)->text() == aPick)
                    ClickThroughWindow(*grid.viewport(), grid.visualRect(grid.model()->index(row, 0)).center());
            ClickThroughWindow(aPick.isEmpty() ? *pickList.btCancel : *pickList.btOK);
            if (pickList.isVisible())
                pickList.reject();
        });
        ticker.start();
        ClickThroughWindow(*frame.sbFindDevices);
        seen.FrameEnabledAfter = frame.isEnabled();
        ClickThroughWindow(*form.btOK);
        if (form.isVisible())
            form.reject();
    });
    EditRD6Settings(aSettings);
    return seen;
}

// The busy window showed with its texts while the frame was disabled, and the GUI thread
// kept ticking meanwhile.
void VerifyTheBusyWindow(const TDiscovery& aSeen, const QString& aLabel)
{
    QCOMPARE(aSeen.BusyCaption, u"Поиск приборов"_s);
    QCOMPARE(aSeen.BusyLabel, aLabel);
    QVERIFY(!aSeen.FrameEnabledWhileBusy);
    QVERIFY2(aSeen.Ticks >= 5, qPrintable(u"ticks: "_s + QString::number(aSeen.Ticks)));
}

const QStringList CUSBTitles{u"Название"_s, u"Тех. номер"_s};
const QStringList CUDPTitles{u"Название"_s, u"Тех. номер"_s, u"IP-адрес"_s};

}  // namespace

class DeviceDiscoveryTest : public QObject {
    Q_OBJECT
private:
    TExchangeContext Context;

    // A new port in a folder that does not exist: its path is free.
    static TRD6Settings NewPort()
    {
        TRD6Settings port;
        port.Initialize("/nonexistent-rd6-ports");
        return port;
    }

private slots:
    // Two converters and a device of another name answer the broadcast; only the converters
    // are listed, and the picked one's address fills the field.
    void UDPDiscoveryListsTheConverters()
    {
        std::string why;
        if (!rd6test::EnterOwnNamespaces(why))
            QSKIP(why.c_str());
        // A converter ends its identification text with NUL.
        const auto first = std::make_shared<rd6emu::EmulatedConverter>("11112222", 0x1015, "РД-6 r1.004 11112222\0"s);
        const auto other = std::make_shared<rd6emu::EmulatedConverter>("33334444", 0x1015, "ТМ-2 r1.001 33334444\0"s);
        const auto second = std::make_shared<rd6emu::EmulatedConverter>("55556666", 0x1015, "РД-6 r1.005 55556666\0"s);
        const rd6emu::UdpWayIn udp({{"127.0.0.2", first}, {"127.0.0.3", other}, {"127.0.0.4", second}},
                                   rd6emu::EthernetUdpPort, true);

        TRD6Settings port = NewPort();
        const TDiscovery seen = FindAndPick(port, 1, 2, u"127.0.0.4"_s);
        VerifyTheBusyWindow(seen, u"Широковещательный UDP-запрос..."_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(seen.Titles, CUDPTitles);
        QList<QStringList> rows = seen.Rows;
        std::sort(rows.begin(), rows.end());
        QCOMPARE(rows, (QList<QStringList>{{u"РД-6 (r1.004)"_s, u"11112222"_s, u"127.0.0.2"_s},
                                           {u"РД-6 (r1.005)"_s, u"55556666"_s, u"127.0.0.4"_s}}));
        QVERIFY(seen.FrameEnabledAfter);
        QCOMPARE(port.ExchangeInterface.FInterface, CExchangeInterfaceEthernetUDP);
        QCOMPARE(port.ExchangeInterface.FIPAddress, std::string("127.0.0.4"));
    }

    // Nobody answers: an empty pick list, Cancel, and the field as it was.
    void UDPDiscoveryWithoutConvertersChangesNothing()
    {
        std::string why;
        if (!rd6test::EnterOwnNamespaces(why))
            QSKIP(why.c_str());
        TRD6Settings port = NewPort();
        const TDiscovery seen = FindAndPick(port, 1, 2, QString());
        QCOMPARE(seen.Titles, CUDPTitles);
        QCOMPARE(seen.Rows, QList<QStringList>{});
        QVERIFY(seen.FrameEnabledAfter);
        QCOMPARE(port.ExchangeInterface.FIPAddress, std::string("192.168.1.240"));
    }

    // Under rd6emu: a converter, a device of another name and a silent converter. Only the
    // answering converter is listed; the silent one's time-outs pass on the worker.
    void USBDiscoveryListsTheAnsweringConverters()
    {
        if (std::getenv("RD6EMU_CONTROL") == nullptr)
            QSKIP("runs under rd6emu (ctest starts it so)");
        rd6emu::EmulatorControlClient emulator;
        emulator.SetFault("62626262", "silent");
        TRD6Settings port = NewPort();
        const TDiscovery seen = FindAndPick(port, 0, 1, u"61616161"_s);
        VerifyTheBusyWindow(seen, u"Опрос USB-устройств..."_s);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(seen.Titles, CUSBTitles);
        QCOMPARE(seen.Rows, (QList<QStringList>{{u"РД-6 (r1.004)"_s, u"61616161"_s}}));
        QVERIFY(seen.FrameEnabledAfter);
        QCOMPARE(port.ExchangeInterface.FInterface, CExchangeInterfaceUSB);
        QCOMPARE(port.ExchangeInterface.FTechNumber, std::string("61616161"));
    }
};

RD6_CONFIGURATOR_TEST_MAIN(DeviceDiscoveryTest)
#include "DeviceDiscoveryTest.moc"
