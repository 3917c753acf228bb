/*
 * Drives modal dialogs for tests: a 5 ms timer owned by qApp polls for the active modal window and
 * hands it once to the queued action, and clicks go to the top-level window handle so modality
 * blocks them as it would real input.
 */
#include "ModalDialogDriverUnit.h"

#include <QApplication>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <QWindow>


void WhenModalDialogShown(std::function<void(QWidget& aDialog)> aUserAction)
{
    // Every widget inherits "QWidget", so any shown modal window matches.
    WhenModalDialogShown("QWidget", std::move(aUserAction));
}

void WhenModalDialogShown(const char* aClassName, std::function<void(QWidget& aDialog)> aUserAction)
{
    // Polls from the event loop (the dialog's own, once it runs) rather than sleeping.
    auto* timer = new QTimer(qApp);
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, aClassName, action = std::move(aUserAction)] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (dialog == nullptr || !dialog->isVisible() || !dialog->inherits(aClassName))
            return;
        // Stopped and deleted before the action, which usually ends the dialog, so the timer never
        // fires again on a later modal window.
        timer->stop();
        timer->deleteLater();
        action(*dialog);
    });
    timer->start();
}

void FailModalDialogTest(const char* aWhat, const char* aClassName)
{
    const QByteArray message = QByteArray(aWhat) + ' ' + aClassName;
    QTest::qFail(message.constData(), __FILE__, __LINE__);
}

bool CurrentTestFailed()
{
    return QTest::currentTestFailed();
}

namespace {

QPoint InWindow(QWidget& aWidget, std::optional<QPoint> aPoint)
{
    // Window-relative, as mouseClick on a QWindow expects.
    return aWidget.mapTo(aWidget.window(), aPoint.value_or(aWidget.rect().center()));
}

}  // namespace

void ClickThroughWindow(QWidget& aWidget, std::optional<QPoint> aPoint)
{
    QTest::mouseClick(aWidget.window()->windowHandle(), Qt::LeftButton, {}, InWindow(aWidget, aPoint));
}

void DoubleClickThroughWindow(QWidget& aWidget, std::optional<QPoint> aPoint)
{
    QTest::mouseDClick(aWidget.window()->windowHandle(), Qt::LeftButton, {}, InWindow(aWidget, aPoint));
}
