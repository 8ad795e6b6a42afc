#pragma once
// The full-screen view: the displayed picture alone on a white screen, fitted with a margin of 50
// and a soft shadow, until a key is released or the screen is clicked. A large picture is scaled
// once in halving steps and the copy reused while the size stays.
#include "app/doc/U_GalleryStrip.h"
#include <QDialog>

class TForm1;

class TFullScreenForm : public QDialog {
    Q_OBJECT
public:
    TFullScreenForm(QWidget* owner, gfx::ImagePtr image);
    gallery::TScaledPicture& Scaled() { return scaled_; }
    // The picture the last paint drew (the picture itself or the scaled copy).
    gfx::ImagePtr LastDrawn() const { return lastDrawn_; }
    // Paints the view into p over a paint area of the given size at scene scale m.
    void Draw(QPainter& p, QSizeF area, double m);

protected:
    void keyReleaseEvent(QKeyEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    friend class TFullScreenPaintBox;
    gallery::TScaledPicture scaled_;
    gfx::ImagePtr lastDrawn_;
    QWidget* FPB = nullptr;
};

// The canvas double-click: the displayed picture full screen on the display of the main window,
// shown modally; nothing without a picture.
void ShowFullScreenView(TForm1& form);
