/*
 * Draws each picture of the image list into its own transparent 16 × 16 antialiased pixmap. There
 * are four shapes: a shaded disc for lights, two plugs for the connection state, a trapezoid with
 * pin holes for ports, and a bold sign on a rounded tile for the rest. GUILImage checks the index,
 * Draw picks the shape and colour for it, and each call paints a new pixmap inside a new QIcon.
 */
#include "GUILImagesUnit.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <array>

namespace {

constexpr int CSize = 16;

// Filled transparent so the corners each shape leaves unpainted show the grid cell or toolbar
// behind it.
QPixmap Blank()
{
    QPixmap pixmap(CSize, CSize);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QPixmap LightPicture(const QColor& aColor)
{
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The gradient's centre at (6, 6) lies up and left of the disc's centre (8, 8), so the
    // lighter(170) highlight sits at the top left and fades to the plain colour at radius 8.
    QRadialGradient gradient(QPointF(6, 6), 8);
    gradient.setColorAt(0, aColor.lighter(170));
    gradient.setColorAt(1, aColor);
    painter.setPen(aColor.darker(160));
    painter.setBrush(gradient);
    // The half-pixel offset puts the one-pixel outline on pixel centres, which keeps the 11-pixel
    // circle sharp.
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    return pixmap;
}

namespace {

// Two plugs, joined or apart.
QPixmap Plugs(bool aJoined)
{
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = aJoined ? QColor(0, 140, 0) : QColor(170, 0, 0);
    painter.setPen(QPen(colour, 2));
    // Apart, the gap of 3 pulls the bodies outward: the left spans x 2..5 and the right 11..14,
    // leaving 6 pixels between them; joined, they span 5..8 and 8..11 and touch at x 8.
    const int gap = aJoined ? 0 : 3;
    painter.drawLine(1, 8, 6 - gap, 8);
    painter.drawLine(10 + gap, 8, 15, 8);
    painter.setBrush(colour);
    painter.drawRect(QRectF(5 - gap, 5, 3, 6));
    painter.drawRect(QRectF(8 + gap, 5, 3, 6));
    return pixmap;
}

// A serial connector face in a colour.
QPixmap Port(const QColor& aColor)
{
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.moveTo(1.5, 4.5);
    outline.lineTo(14.5, 4.5);
    outline.lineTo(12.5, 11.5);
    outline.lineTo(3.5, 11.5);
    outline.closeSubpath();
    painter.setPen(aColor.darker(170));
    painter.setBrush(aColor);
    painter.drawPath(outline);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    // Five holes on the upper row (x 4 to 12) and four on the lower (x 5 to 11), staggered by one
    // pixel.
    for (int x = 4; x <= 12; x += 2)
        painter.drawEllipse(QPointF(x, 7), 0.8, 0.8);
    for (int x = 5; x <= 11; x += 2)
        painter.drawEllipse(QPointF(x, 9.5), 0.8, 0.8);
    return pixmap;
}

}  // namespace

QPixmap SignPicture(const QColor& aColor, const QString& aText)
{
    QPixmap pixmap = Blank();
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(aColor.darker(150));
    painter.setBrush(aColor);
    painter.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3, 3);
    QFont font = painter.font();
    font.setPixelSize(12);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Centred in the whole 16-pixel square, so a one-character sign lands in the tile's middle.
    painter.drawText(QRect(0, 0, CSize, CSize), Qt::AlignCenter, aText);
    return pixmap;
}

namespace {

QPixmap Draw(int aIndex)
{
    using namespace Qt::Literals::StringLiterals;
    // Cases follow TGUILImage; any other value yields a null pixmap.
    switch (aIndex) {
    case CImageGreenLight: return LightPicture(QColor(0, 170, 0));
    case CImageYellowLight: return LightPicture(QColor(220, 180, 0));
    case CImageRedLight: return LightPicture(QColor(200, 0, 0));
    case CImageGrayLight: return LightPicture(QColor(140, 140, 140));
    case CImageConnected: return Plugs(true);
    case CImageDisconnected: return Plugs(false);
    case CImagePortGreen: return Port(QColor(0, 150, 0));
    case CImagePortRed: return Port(QColor(190, 0, 0));
    case CImageAddDevice: return SignPicture(QColor(0, 130, 0), u"+"_s);
    case CImageSettings: return SignPicture(QColor(90, 90, 90), u"≡"_s);
    case CImagePortSettings: return SignPicture(QColor(0, 90, 170), u"P"_s);
    case CImageDeviceSettings: return SignPicture(QColor(120, 60, 160), u"D"_s);
    case CImageDelete: return SignPicture(QColor(190, 0, 0), u"×"_s);
    case CImageTerminate: return SignPicture(QColor(120, 0, 0), u"⏻"_s);
    case CImageBalloon: return SignPicture(QColor(0, 120, 160), u"?"_s);
    case CImagePort: return Port(QColor(0, 90, 170));
    case CImageRefresh: return SignPicture(QColor(0, 120, 120), u"↻"_s);
    default: return {};
    }
}

}  // namespace

QIcon GUILImage(int aIndex)
{
    // CNoImage (-1) and any index at or past CGUILImageCount return a null icon before Draw is
    // reached.
    if (aIndex < 0 || aIndex >= CGUILImageCount)
        return {};
    return QIcon(Draw(aIndex));
}
