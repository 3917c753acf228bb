#pragma once
// The main window's image list: 17 pictures of 16 × 16 pixels, drawn at run time so the
// program carries no image files. Indexes 0..7 are the port grid's state glyphs, the others
// decorate menu items and toolbar buttons.
#include <QIcon>
#include <QPixmap>

enum TGUILImage : int {
    CImageGreenLight = 0,
    CImageYellowLight = 1,
    CImageRedLight = 2,
    CImageGrayLight = 3,
    CImageConnected = 4,
    CImageDisconnected = 5,
    CImagePortGreen = 6,
    CImagePortRed = 7,
    CImageAddDevice = 8,
    CImageSettings = 9,
    CImagePortSettings = 10,
    CImageDeviceSettings = 11,
    CImageDelete = 12,
    CImageTerminate = 13,
    CImageBalloon = 14,
    CImagePort = 15,
    CImageRefresh = 16,
};
inline constexpr int CGUILImageCount = 17;
// "-1" in a glyph cell: no picture.
inline constexpr int CNoImage = -1;

// The picture of aIndex, drawn anew (owners keep what they show); a null icon for CNoImage or
// any index outside the list.
QIcon GUILImage(int aIndex);

// The pictures' two shapes, shared with the variables grid's images: a shaded round light, and a
// letter or sign on a rounded tile.
QPixmap LightPicture(const QColor& aColor);
QPixmap SignPicture(const QColor& aColor, const QString& aText);
