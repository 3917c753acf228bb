/*
 * Grabs a shown window's client area, puts it under a title bar that the widget's own style draws,
 * and saves the result as a PNG. SaveWindowPicture first waits until the window is exposed,
 * because a window not yet exposed has nothing to grab. WithTitleBar builds the picture at the
 * grab's device pixel ratio so that the bar and the client line up on high-density screens.
 */
#include "WindowPictureUnit.h"

#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTest>
#include <QTextStream>
#include <QWidget>

namespace {

// The client area under a title bar with the window's caption and its own title-bar buttons.
QPixmap WithTitleBar(QWidget& aWindow)
{
    const QPixmap client = aWindow.grab();
    QStyleOptionTitleBar bar;
    bar.initFrom(&aWindow);
    bar.text = aWindow.windowTitle();
    bar.titleBarFlags = aWindow.windowFlags();
    bar.titleBarState = Qt::WindowActive;
    bar.state |= QStyle::State_Active;
    // Only the caption and the close button are asked for, whatever buttons the window flags would
    // allow.
    bar.subControls = QStyle::SC_TitleBarLabel | QStyle::SC_TitleBarCloseButton;
    QStyle& style = *aWindow.style();
    const int height = style.pixelMetric(QStyle::PM_TitleBarHeight, &bar, &aWindow);
    const qreal ratio = client.devicePixelRatio();
    const QSize clientSize = client.deviceIndependentSize().toSize();
    bar.rect = QRect(0, 0, clientSize.width(), height);

    // The size is in device pixels while painting stays in logical units: a 400x300 client under a
    // 30-pixel bar at ratio 2 gives an 800x660 pixmap.
    QPixmap picture(QSize(clientSize.width(), clientSize.height() + height) * ratio);
    picture.setDevicePixelRatio(ratio);
    // The fill shows through wherever the style leaves the bar's background unpainted.
    picture.fill(aWindow.palette().color(QPalette::Window));
    QPainter painter(&picture);
    style.drawComplexControl(QStyle::CC_TitleBar, &bar, &painter, &aWindow);
    painter.drawPixmap(0, height, client);
    return picture;
}

}  // namespace

bool SaveWindowPicture(QWidget& aWindow, const QDir& aFolder, const QString& aName)
{
    const QString path = aFolder.filePath(aName);
    // The || stops early, so nothing is grabbed or written when the wait for exposure times out;
    // both failures give the same message.
    if (!QTest::qWaitForWindowExposed(&aWindow) || !WithTitleBar(aWindow).save(path, "PNG")) {
        QTextStream(stderr) << "could not save " << path << Qt::endl;
        return false;
    }
    QTextStream(stdout) << path << Qt::endl;
    return true;
}
