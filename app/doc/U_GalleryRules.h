#pragma once
// What the frame and texture galleries decide without a window: the flow of cells and keyboard
// movement, scrolling a cell into view, reading typed numbers, the stored choices, frame openings
// and the borderless mat, the framed composite, the texture preview and the user's own pictures.
#include "core/U_WorkState.h"
#include "effects/photo/U_CustomTexture.h"
#include "gfx/Image.h"
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace gfx {
class Canvas;
}

namespace gallery {

constexpr int kCellPitch = 130;  // 120-pixel cells with a margin of 5 on every side
constexpr int kCellSide = 120;

// Cells per row of a flow this wide (at least 1).
int ColumnsPerRow(double width);
// Height of the flow holding n cells (0 for none).
int FlowHeight(int cells, int columns);
// The cell the arrow keys move to: the first cell with no selection, else selected + direction
// (times the columns when vertical); -1 when the target lies outside the list (no wrap-around).
int NavigateTarget(int selected, int count, int direction, bool vertical, int columns);
// The view top that shows the cell: unchanged when it is in view already, limited to the list.
double ScrollIntoViewTop(double viewTop, double viewHeight, double cellTop, double cellBottom,
                         double listHeight);
// A typed number in the user's locale, limited to the box's range; text that is not a number gives
// the box's own value (also limited).
double ParseBoxValue(const QString& text, double boxValue, double minimum, double maximum);
// First name equal ignoring case, or -1.
int FindNameIgnoringCase(const QStringList& names, const QString& name);

// ---- Stored choices (written on every close, read when the list is built) ----
struct TFrameChoice {
    int Index = -1;  // selected cell, -1 for none
    QString Name;
    float Size = 150;
    uint32_t Colour = 0xFFFFFFFF;
};
void StoreFrameSettings(TEffectOptions& w, const TFrameChoice& c);
// Size and colour from the stored group when it is valid; the cell to select (stored name, else the
// first cell), -1 for an empty list.
TFrameChoice RestoreFrameSettings(const TEffectOptions& w, const QStringList& names);

struct TTextureChoice {
    int Index = -1;
    QString Name;
    float Strength = 50;
    float Scale = 1;
    gfx::ImagePtr Bitmap;
};
void StoreTextureSettings(TEffectOptions& w, const TTextureChoice& c);
// Strength and scale from the stored group when valid; the cell: the stored name, else the second
// cell (the first when there is only one), -1 for an empty list.
TTextureChoice RestoreTextureSettings(const TEffectOptions& w, const QStringList& names);

// ---- Frames ----
// No alpha above 200 along the middle row and the middle column. False for a null or empty picture.
bool IsBorderlessFrame(const gfx::ImagePtr& frame);
// The opening as fractions (left, top, right, bottom) of the frame's size; (0, 0, 1, 1) for none.
QRectF ComputeApertureRect(const gfx::ImagePtr& frame);
// The picture reduced to fit maxSide (cubic), or the picture itself when it fits already.
gfx::ImagePtr MakeScaledThumb(const gfx::ImagePtr& picture, int maxSide);
// The 240 x 240 mat of the borderless frame: the margin's share of a framed picture of picW x picH.
gfx::ImagePtr MakeBorderlessFrameThumbnail(double margin, uint32_t colour, int picW, int picH);
// Border widths (L, T, R, B) of a frame in its own pixels.
struct TBorders {
    int L = 0, T = 0, R = 0, B = 0;
};
TBorders FrameBorders(int frameW, int frameH, const QRectF& aperture);
// Draws into dst the picture (grey 1000 x 1000 when null) with its margin and the frame laid
// around it as a nine-patch, scaled to fit and centred.
void DrawFramePreview(gfx::Canvas& c, const QRectF& dst, const gfx::ImagePtr& frame, const QRectF& aperture,
                      const gfx::ImagePtr& picture, double margin, uint32_t colour);
// The framed picture at full size; null when memory is short.
gfx::ImagePtr ComposeFramedPicture(const gfx::ImagePtr& picture, const gfx::ImagePtr& frame, const QRectF& aperture,
                                   int margin, uint32_t colour);

// ---- Texture preview ----
struct TPreviewView {
    QRectF Source;  // visible part, picture pixels
    QRectF Dest;    // where it lands in the preview
    int CropW = 0, CropH = 0;
};
// With pan (screen pixels) and zoom over a preview of w x h; CropW or CropH 0 when nothing shows.
TPreviewView TexturePreviewView(double panX, double panY, double zoom, double w, double h, int picW, int picH);
// The visible part at crop size with the texture laid over it from its top-left corner (offset 0).
gfx::ImagePtr TexturedCrop(const gfx::ImagePtr& picture, const TPreviewView& v, const TTextureOverlay& t);
// The crop reduced to w x h by averaging the pixels each target pixel covers (rows in parallel);
// the picture itself when it is not larger.
gfx::ImagePtr ReduceByAveraging(const gfx::ImagePtr& picture, int w, int h);
// Zoom after one wheel step (1.1 up, 1 / 1.1 down) limited to 0.1..5.
float WheelZoom(float zoom, int delta);

// ---- The user's own frame and texture pictures ----
struct TGalleryPicture {
    gfx::ImagePtr Image;
    QString Error;  // the message after "Error: " when Image is null
};
// Through the same decoder chain and size limits as opening a picture.
TGalleryPicture LoadGalleryPicture(const QString& path);
QString PictureDialogFilter();  // "Image files|*.png;...|All files|*.*", translated

}  // namespace gallery
