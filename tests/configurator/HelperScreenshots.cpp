// Saves pictures of the busy window, the pick list, the port dialog and the value editors for
// review: HelperScreenshots <dir>.
// Run under a real X server (xvfb-run) or on the offscreen platform.
#include "EditVariableListUnit.h"
#include "EditVariableNumberUnit.h"
#include "EditVariableStringUnit.h"
#include "ModalDialogDriverUnit.h"
#include "ProgressUnit.h"
#include "RD6SettingsLUnit.h"
#include "StringGridSelectionUnit.h"
#include "VariableIPUnit.h"
#include "VariableListUnit.h"
#include "VariableSingleUnit.h"
#include "VariableStringUnit.h"
#include "WindowPictureUnit.h"

#include <QApplication>
#include <QLineEdit>
#include <QDir>

#include <cstdio>
#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// Takes one argument, the folder for the pictures. It exits with 2 on wrong usage, with 1 when the
// folder cannot be made or any picture fails, and with 0 otherwise.
int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(u"Fusion"_s);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
        return 2;
    }
    const QDir folder(QFile::decodeName(argv[1]));
    // mkpath(".") makes the folder and any missing parents, and succeeds when they already exist.
    if (!folder.mkpath(u"."_s))
        return 1;

    // Each save is written first in its "&&" so that it always runs. A failed picture turns saved
    // false but does not stop the later pictures.
    bool saved = true;
    {
        // The busy windows are built directly rather than shown modally, so each one is saved and
        // then destroyed at the end of its block.
        const auto busy = std::make_unique<TProgressForm>(nullptr, u"Конфигурация РД-6"_s,
                                                          u"Чтение \"IP-адрес\" (2/25)"_s, false);
        saved = SaveWindowPicture(*busy, folder, u"busy-indicator.png"_s) && saved;
    }
    {
        const auto busy = std::make_unique<TProgressForm>(nullptr, u"Поиск приборов"_s,
                                                          u"Ожидание ответа службы rd6d…"_s, true);
        saved = SaveWindowPicture(*busy, folder, u"busy-indicator-cancel.png"_s) && saved;
    }
    {
        const auto progress = std::make_unique<TProgressForm>(nullptr, u"Поиск приборов"_s, QString(), 10.0f, true);
        progress->UpdateProgress(u"Опрос 127.0.0.5: 5 из 10"_s, 5.0f);
        saved = SaveWindowPicture(*progress, folder, u"busy-progress.png"_s) && saved;
    }
    // Each handler answers only the next modal dialog, so it is registered just before the call
    // that shows that dialog. Closing the dialog lets SelectStringGridRow return.
    WhenModalDialogShown([&](QWidget& aDialog) {
        saved = SaveWindowPicture(aDialog, folder, u"pick-list.png"_s) && saved;
        aDialog.close();
    });
    int row = 1;
    SelectStringGridRow(u"Найденные приборы"_s, {u"IP-адрес"_s, u"Тех. номер"_s, u"Версия"_s},
                        {{u"127.0.0.2"_s, u"12345678"_s, u"РД-6 r1.004"_s},
                         {u"127.0.0.3"_s, u"87654321"_s, u"РД-6 r1.002"_s},
                         {u"127.0.0.4"_s, u"10000000"_s, u"РД-6 r1.005"_s}},
                        row);
    WhenModalDialogShown([&](QWidget& aDialog) {
        saved = SaveWindowPicture(aDialog, folder, u"port-dialog.png"_s) && saved;
        aDialog.close();
    });
    TRD6Settings port;
    port.Initialize();
    EditRD6Settings(port);
    WhenModalDialogShown([&](QWidget& aDialog) {
        saved = SaveWindowPicture(aDialog, folder, u"port-dialog-usb.png"_s) && saved;
        aDialog.close();
    });
    port.ExchangeInterface.FInterface = CExchangeInterfaceUSB;
    port.ExchangeInterface.FTechNumber = "12345678";
    port.RD6Interface = 1;
    EditRD6Settings(port);

    // The value editors, each left with Cancel.
    const auto saveEditor = [&](const QString& aName, const std::function<void(QWidget&)>& aBefore = {}) {
        WhenModalDialogShown([&saved, &folder, aName, aBefore](QWidget& aDialog) {
            if (aBefore)
                aBefore(aDialog);
            saved = SaveWindowPicture(aDialog, folder, aName) && saved;
            aDialog.close();
        });
    };
    TVariableSingleArray coefficients(nullptr);
    coefficients.FName = "Калибровка, K и B";
    coefficients.FDecimal = 3;
    coefficients.FValues = {250.0f, 0.0f};
    saveEditor(u"editor-float-array.png"_s);
    EditSingleArrayVariable(coefficients);
    TVariableString name(nullptr);
    name.FName = "Название прибора";
    name.FSize = 16;
    name.FBytesPerChar = 1;
    name.FMinLength = 8;
    name.FValue = "РД-6";
    // The text typed here is seven characters long against FMinLength 8, which is the state named
    // by the file.
    saveEditor(u"editor-string-too-short.png"_s, [](QWidget& aDialog) {
        aDialog.findChild<QLineEdit*>(u"edValue"_s)->setText(u"РД-6 №1"_s);
    });
    EditStringVariable(name);
    TVariableIP address(nullptr);
    address.FName = "IP-адрес";
    address.FValue = 0xC0A80001u;
    saveEditor(u"editor-ip.png"_s);
    EditIPVariable(address);
    TVariableList parity(nullptr);
    parity.FName = "Чётность";
    parity.FValues = {{0, "Нет"}, {1, "Odd"}, {2, "Even"}};
    parity.FValue = 2;
    saveEditor(u"editor-list.png"_s);
    EditListVariable(parity);
    // A failed picture shows only in the exit code; the message goes only with the usage error.
    return saved ? 0 : 1;
}
