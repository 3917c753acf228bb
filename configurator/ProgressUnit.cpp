/*
 * Builds and drives the busy window. Both public constructors delegate to one private constructor,
 * which lays out four fixed-height rows and shows the window at once. Showing goes through the
 * setVisible override, which sizes the window to its visible rows before Qt places it. The caller
 * then reports through UpdateProgress or UpdateIndicator; each one runs pending events, so the
 * window repaints and Cancel can be pressed while the work goes on. Escape and closing are refused
 * until the owner deletes the form.
 */
#include "ProgressUnit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int CFormWidth = 320;
constexpr int CFormHeight = 160;
constexpr int CRowHeight = 40;
// The bar counts in steps so that a fractional maximum and position show as they are.
constexpr int CProgressSteps = 1000;

// Maps a position onto 0..1000 bar steps. A non-positive, infinite or NaN maximum gives 0, and so
// does a non-positive or NaN position. A position at or past the maximum gives 1000.
int ProgressSteps(float aCurrent, float aMaximum)
{
    if (!(aMaximum > 0) || !std::isfinite(aMaximum) || !(aCurrent > 0))
        return 0;
    if (aCurrent >= aMaximum)
        return CProgressSteps;
    // For example, 1 of 3 gives 0.333 × 1000 = 333.3, which rounds to 333.
    return static_cast<int>(std::lround(static_cast<double>(aCurrent) / aMaximum * CProgressSteps));
}

}  // namespace

TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                             float aMaxProgress, bool aCancellable)
    : TProgressForm(aOwner, aCaption, aLabel, aCancellable, true, aMaxProgress)
{
}

TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                             bool aCancellable)
    : TProgressForm(aOwner, aCaption, aLabel, aCancellable, false, 0)
{
}

// Both public constructors land here. The window gets only a title bar, because
// CustomizeWindowHint with only WindowTitleHint leaves out the close button and the other
// title-bar buttons.
TProgressForm::TProgressForm(QWidget* aOwner, const QString& aCaption, const QString& aLabel,
                             bool aCancellable, bool aWithProgressBar, float aMaxProgress)
    : QDialog(aOwner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint),
      FMaxProgress(aMaxProgress)
{
    // Shown without exec(), yet nothing else in the application takes input meanwhile.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(aCaption);
    resize(CFormWidth, CFormHeight);

    lbLabel = new QLabel(this);
    lbLabel->setObjectName(QStringLiteral("lbLabel"));
    // Texts carry device names and "<...>" placeholders: never read them as markup.
    lbLabel->setTextFormat(Qt::PlainText);
    lbLabel->setAlignment(Qt::AlignCenter);
    lbLabel->setWordWrap(true);
    lbLabel->setText(aLabel);

    // A bar without range is the platform's running busy indicator.
    aiAniIndicator = new QProgressBar(this);
    aiAniIndicator->setObjectName(QStringLiteral("aiAniIndicator"));
    aiAniIndicator->setRange(0, 0);
    aiAniIndicator->setTextVisible(false);

    pbProgressBar = new QProgressBar(this);
    pbProgressBar->setObjectName(QStringLiteral("pbProgressBar"));
    pbProgressBar->setRange(0, CProgressSteps);
    pbProgressBar->setValue(0);
    pbProgressBar->setTextVisible(false);

    btCancel = new QPushButton(QStringLiteral(u"Отмена"), this);
    btCancel->setObjectName(QStringLiteral("btCancel"));
    // Enter must not press Cancel by accident.
    btCancel->setAutoDefault(false);
    connect(btCancel, &QPushButton::clicked, this, &TProgressForm::btCancelClick);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    for (QWidget* row : Rows()) {
        row->setFixedHeight(CRowHeight);
        layout->addWidget(row);
    }
    layout->addStretch();

    // Exactly one of the two bars shows, and hidden rows also drop out of the height that FormShow
    // computes.
    aiAniIndicator->setVisible(!aWithProgressBar);
    pbProgressBar->setVisible(aWithProgressBar);
    btCancel->setVisible(aCancellable);
    show();
}

void TProgressForm::UpdateProgress(const QString& aLabel, float aCurrentProgress)
{
    lbLabel->setText(aLabel);
    pbProgressBar->setValue(ProgressSteps(aCurrentProgress, FMaxProgress));
    // Lets the window repaint, and lets a Cancel click reach btCancelClick, while the caller keeps
    // the thread busy.
    QCoreApplication::processEvents();
}

void TProgressForm::UpdateIndicator(const QString& aLabel)
{
    lbLabel->setText(aLabel);
    QCoreApplication::processEvents();
}

void TProgressForm::setVisible(bool aVisible)
{
    // Sized before showing, so that the window is centred with its final size.
    if (aVisible)
        FormShow();
    QDialog::setVisible(aVisible);
}

void TProgressForm::FormShow()
{
    // Each row is fixed at 40 pixels, so the indicator form without Cancel is 80 high and the
    // cancellable progress form is 120. This replaces the earlier resize height of 160.
    int height = 0;
    for (const QWidget* row : Rows())
        if (!row->isHidden())
            height += row->height();
    setFixedSize(CFormWidth, height);
}

std::array<QWidget*, 4> TProgressForm::Rows() const
{
    return {lbLabel, aiAniIndicator, pbProgressBar, btCancel};
}

void TProgressForm::btCancelClick()
{
    FCancelled = true;
}

void TProgressForm::reject()
{
}

void TProgressForm::closeEvent(QCloseEvent* aEvent)
{
    aEvent->ignore();
}
