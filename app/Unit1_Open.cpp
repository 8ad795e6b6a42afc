// Opening pictures: a plain decoder for the command line and the built-in start picture. The
// picture-opening unit (decoder chain, HEIF, SVG, history) replaces this file.
#include "app/Unit1.h"
#include "app/U_Timer.h"
#include "assets/U_repository.h"
#include "core/U_WorkState.h"
#include <QImageReader>

bool TForm1::LoadLargeImage(const QString& fileName) {
    QImageReader reader(fileName);
    reader.setAutoTransform(true);
    QImage img = reader.read();
    if (img.isNull()) return false;
    InstallPicture(gfx::Image::FromQImage(std::move(img)));
    Work().FSourceFileName = fileName;
    return true;
}

void TForm1::InstallPicture(gfx::ImagePtr img) {
    TWorkState& w = Work();
    w.VAzImage = img;
    w.VAzSourceImage = img;
    DisplayedImageChanged();
    UpdatePreviewTimer->SetEnabled(true);
}

void TForm1::LoadDefaultPicture() {
    // Only with the repository window of the running program (tests start without one).
    if (Form3 && Form3->DefaultImage) InstallPicture(Form3->DefaultImage);
}
