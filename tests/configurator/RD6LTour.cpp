// rd6l-tour: RD6L's own start-up, clicked through as a user would (the main window, Add with
// its port dialog, Configure on the USB port, Close), with a picture of each window saved for review (offscreen windows are grabbed only in-process, and RD6L has no test
// switch). scripts/run-main.sh runs it while the demo's service serves its ports.
//   rd6l-tour FOLDER [--xauthority=PATH] [--x11-sockets=DIR] RD6L-SWITCHES...
// --xauthority names the X authority file to use; --x11-sockets only names the X socket
// directory so that the network-namespace wrapper keeps it visible.
#include "ExchangeContextUnit.h"
#include "FadedFlashUnit.h"
#include "GUILUnit.h"
#include "ModalDialogDriverUnit.h"
#include "RD6SettingsLUnit.h"
#include "WindowPictureUnit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Every served row shows both glyphs: the service has read each converter once.
bool EveryRowServed(const TGUILForm& aForm)
{
    const int rows = aForm.sgRD6Items->rowCount();
    for (int row = 0; row < rows; ++row)
        for (int column : {0, 1}) {
            const QTableWidgetItem* cell = aForm.sgRD6Items->item(row, column);
            if (!cell || cell->data(CGlyphIndexRole).toString() == u"-1"_s)
                return false;
        }
    return rows > 0;
}

// The row whose link column reads aPrefix…; -1 when none does.
int RowWithLink(const QTableWidget& aGrid, const QString& aPrefix)
{
    for (int row = 0; row < aGrid.rowCount(); ++row)
        for (int column = 0; column < aGrid.columnCount(); ++column)
            if (const QTableWidgetItem* cell = aGrid.item(row, column); cell && cell->text().startsWith(aPrefix))
                return row;
    return -1;
}

// Selects the USB port as a user would and runs Configure once it is offered: the
// configuration window after its read pass, its flash faded, left with Cancel.
bool ConfigureTheUSBPort(TGUILForm& aForm, const QDir& aFolder)
{
    QTableWidget& grid = *aForm.sgRD6Items;
    const int row = RowWithLink(grid, u"[USB]"_s);
    if (row < 0) {
        std::fprintf(stderr, "no USB port to configure\n");
        return false;
    }
    grid.scrollToItem(grid.item(row, grid.columnCount() - 1));
    ClickThroughWindow(*grid.viewport(), grid.visualRect(grid.model()->index(row, grid.columnCount() - 1)).center());
    // Configure is offered on the timer's next tick, once the row is selected and served.
    if (!QTest::qWaitFor([&aForm] { return aForm.miRD6Configuration->isEnabled(); }, 10000)) {
        std::fprintf(stderr, "Configure is not offered on the USB port\n");
        return false;
    }
    bool saved = false;
    bool shown = false;
    WhenModalDialogShown("TRD6ConfigurationForm", [&](QWidget& aWindow) {
        shown = true;
        if (!WaitUntilFlashFaded(aWindow))
            std::fprintf(stderr, "the configuration window's flash did not fade\n");
        saved = SaveWindowPicture(aWindow, aFolder, u"configuration-window.png"_s);
        if (auto* cancel = aWindow.findChild<QPushButton*>(u"btCancel"_s))
            ClickThroughWindow(*cancel);
        if (aWindow.isVisible())
            aWindow.close();
    });
    aForm.miRD6Configuration->trigger();
    if (!shown)
        std::fprintf(stderr, "the configuration window did not show\n");
    return shown && saved;
}

// The offscreen platform says it cannot size windows by their hints each time a window opens;
// the pictures need no window manager, so the tour keeps that line out of the demo's output.
QtMessageHandler GStandardMessages = nullptr;

void QuietOffscreenMessages(QtMsgType aType, const QMessageLogContext& aContext, const QString& aMessage)
{
    if (aMessage != u"This plugin does not support propagateSizeHints()"_s && GStandardMessages != nullptr)
        GStandardMessages(aType, aContext, aMessage);
}

}  // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) {
        std::fprintf(stderr, "usage: rd6l-tour FOLDER [--xauthority=PATH] [--x11-sockets=DIR] RD6L-SWITCHES...\n");
        return 2;
    }
    const std::string xauthority = "--xauthority=";
    for (int i = 2; i < argc; ++i)
        if (std::string(argv[i]).starts_with(xauthority))
            ::setenv("XAUTHORITY", argv[i] + xauthority.size(), 1);

    GStandardMessages = qInstallMessageHandler(QuietOffscreenMessages);
    QApplication application(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    TExchangeContext context;
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    if (QGuiApplication::platformName() != u"xcb"_s)
        std::fprintf(stderr, "no display: the pictures come from the %s platform\n",
                     qPrintable(QGuiApplication::platformName()));

    // A message box (no service, a failed action) is reported and closed, as a user would.
    QTimer messages;
    QObject::connect(&messages, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); box && box->isVisible()) {
            std::fprintf(stderr, "message: %s\n", qPrintable(box->text()));
            box->close();
        }
    });
    messages.start(50);

    QStringList arguments{u"RD6L"_s};
    for (const QString& argument : QApplication::arguments().mid(2))
        if (!argument.startsWith(u"--xauthority="_s) && !argument.startsWith(u"--x11-sockets="_s))
            arguments << argument;
    const auto form = StartRD6L(arguments);

    // The main window once every port shows its state (the service reads each converter once a second).
    const QDeadlineTimer deadline(20000);
    while (!EveryRowServed(*form) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    if (!EveryRowServed(*form))
        std::fprintf(stderr, "not every port shows its state\n");
    bool ok = SaveWindowPicture(*form, folder, u"main-window.png"_s);

    // Add: the port dialog, left with Cancel.
    bool dialogSeen = false;
    WhenModalDialogShownAs<TRD6SettingsLForm>([&](TRD6SettingsLForm& aDialog) {
        dialogSeen = true;
        ok = SaveWindowPicture(aDialog, folder, u"port-dialog.png"_s) && ok;
        aDialog.btCancel->click();
    });
    form->miAddDevice->trigger();
    ok = ok && dialogSeen;

    ok = ConfigureTheUSBPort(*form, folder) && ok;

    form->miClose->trigger();
    std::printf("%s\n", qPrintable(folder.path()));
    return ok && !form->isVisible() ? 0 : 1;
}
