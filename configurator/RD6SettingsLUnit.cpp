/*
 * Builds the port dialog in code and lets EditRD6Settings run it on one TRD6Settings record. The
 * record's path, converter line and exchange settings go into the widgets, the dialog runs
 * modally, and the edited values are copied back only on OK. While the dialog is open, every edit
 * of the path checks the file system again: the field is marked and OK disabled when something
 * other than the port being edited is already there. That check compares against FOriginalVCP, so
 * EditRD6Settings must set it before putting the path into the field, because that first
 * textChanged already runs the check.
 */
#include "RD6SettingsLUnit.h"

#include "DialogButtonUnit.h"
#include "ExchangeInterfaceSettingsLFrame.h"
#include "RD6ClassesUnit.h"
#include "Utf8TextUnit.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int CClientWidth = 320;
constexpr int CClientHeight = 263;

// Anything there, following symlinks: a port cannot be put where something already is.
bool SomethingAt(const std::string& aPath)
{
    // stat follows symlinks, so a dangling symlink at aPath makes it fail and counts as nothing
    // there; an empty path fails too.
    struct stat entry;
    return ::stat(aPath.c_str(), &entry) == 0;
}

}  // namespace

TRD6SettingsLForm::TRD6SettingsLForm(QWidget* aOwner) : QDialog(aOwner)
{
    resize(CClientWidth, CClientHeight);

    gbVCP = new QGroupBox(u"Настройки виртуального порта"_s, this);
    gbVCP->setObjectName(u"gbVCP"_s);
    lbSymlink = new QLabel(u"Локальный порт"_s, gbVCP);
    lbSymlink->setObjectName(u"lbSymlink"_s);
    edSymlink = new QLineEdit(gbVCP);
    edSymlink->setObjectName(u"edSymlink"_s);
    lbRemoteInterfaces = new QLabel(u"Интерфейс на РД-6"_s, gbVCP);
    lbRemoteInterfaces->setObjectName(u"lbRemoteInterfaces"_s);
    cbRemoteInterfaces = new QComboBox(gbVCP);
    cbRemoteInterfaces->setObjectName(u"cbRemoteInterfaces"_s);
    auto* vcp = new QGridLayout(gbVCP);
    vcp->addWidget(lbSymlink, 0, 0);
    vcp->addWidget(edSymlink, 0, 1);
    vcp->addWidget(lbRemoteInterfaces, 1, 0);
    vcp->addWidget(cbRemoteInterfaces, 1, 1);
    vcp->setColumnStretch(1, 1);

    gbExchangeInterface = new QGroupBox(u"Настройки связи с РД-6"_s, this);
    gbExchangeInterface->setObjectName(u"gbExchangeInterface"_s);
    ExchangeInterfaceSettingsFrame = new TExchangeInterfaceSettingsFrame(gbExchangeInterface);
    ExchangeInterfaceSettingsFrame->setObjectName(u"ExchangeInterfaceSettingsFrame"_s);
    auto* exchange = new QVBoxLayout(gbExchangeInterface);
    exchange->addWidget(ExchangeInterfaceSettingsFrame);

    // The button row has no margins of its own, so the buttons line up with the group boxes above;
    // the stretch pushes them to the right.
    pnControl = new QWidget(this);
    pnControl->setObjectName(u"pnControl"_s);
    btOK = NewDialogButton(*pnControl, u"btOK"_s, u"OK"_s, QStyle::SP_DialogOkButton);
    btOK->setDefault(true);
    btCancel = NewDialogButton(*pnControl, u"btCancel"_s, u"Отмена"_s, QStyle::SP_DialogCancelButton);
    auto* control = new QHBoxLayout(pnControl);
    control->setContentsMargins(0, 0, 0, 0);
    control->addStretch();
    control->addWidget(btOK);
    control->addWidget(btCancel);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbVCP);
    layout->addWidget(gbExchangeInterface, 1);
    layout->addWidget(pnControl);

    connect(btOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(btCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Every change of the path runs the conflict check, including the change made when
    // EditRD6Settings puts in the record's path.
    connect(edSymlink, &QLineEdit::textChanged, this, &TRD6SettingsLForm::edSymlinkChangeTracking);
    FormCreate();
}

void TRD6SettingsLForm::FormCreate()
{
    // Each entry's data is its index into CRD6RemoteInterfaces, which equals its combo index, so
    // the combo index is what the record stores as RD6Interface; the first entry stays chosen
    // until EditRD6Settings sets the record's own.
    cbRemoteInterfaces->clear();
    for (int line = 0; line < static_cast<int>(CRD6RemoteInterfaces.size()); ++line) {
        cbRemoteInterfaces->addItem(FromUtf8(CRD6RemoteInterfaces[static_cast<size_t>(line)]), line);
    }
    cbRemoteInterfaces->setCurrentIndex(0);
}

void TRD6SettingsLForm::edSymlinkChangeTracking()
{
    const std::string path = ToUtf8(edSymlink->text());
    // The path the dialog opened with is never a conflict, even though the port itself exists
    // there; any other existing path is.
    const bool conflict = SomethingAt(path) && path != FOriginalVCP;
    MarkFieldValid(*edSymlink, !conflict);
    btOK->setEnabled(!conflict);
}

bool EditRD6Settings(TRD6Settings& aSettings)
{
    // No owner: nothing but this call can end the dialog.
    const auto form = std::make_unique<TRD6SettingsLForm>(nullptr);
    // The record's path as shown, kept so that the text read back on OK can tell whether the user
    // changed it.
    const QString path = FromUtf8(aSettings.VCP);
    form->setWindowTitle(PortPathTaken(aSettings.VCP) ? RSEdittingExistingDevice.arg(path)
                                                      : RSAddingNewDevice);
    // Known before the path is shown, so that the path the dialog opens with is no conflict.
    form->FOriginalVCP = aSettings.VCP;
    form->edSymlink->setText(path);
    // A line the combo does not offer leaves none selected.
    form->cbRemoteInterfaces->setCurrentIndex(aSettings.RD6Interface >= 0 &&
                                                      aSettings.RD6Interface < form->cbRemoteInterfaces->count()
                                                  ? aSettings.RD6Interface
                                                  : -1);
    // The offered kinds are narrowed to USB and Ethernet UDP before the record's exchange settings
    // are handed to the frame.
    form->ExchangeInterfaceSettingsFrame->AdjustAvailableExchangeInterfaces(
        {CExchangeInterfaceUSB, CExchangeInterfaceEthernetUDP});
    form->ExchangeInterfaceSettingsFrame->GetValues(aSettings.ExchangeInterface);

    // Cancel, Escape or closing the window returns here with aSettings untouched; the unique_ptr
    // deletes the dialog on both paths.
    if (form->exec() != QDialog::Accepted)
        return false;
    // A path that is not UTF-8 shows with replacement characters; left as shown, it keeps its
    // own bytes rather than becoming another path.
    if (form->edSymlink->text() != path)
        aSettings.VCP = ToUtf8(form->edSymlink->text());
    // With no line selected the record keeps its own, as the frame keeps an unoffered kind.
    if (form->cbRemoteInterfaces->currentIndex() >= 0)
        aSettings.RD6Interface = form->cbRemoteInterfaces->currentIndex();
    form->ExchangeInterfaceSettingsFrame->SetValues(aSettings.ExchangeInterface);
    return true;
}
