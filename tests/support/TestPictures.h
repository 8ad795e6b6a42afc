#pragma once
// Loads a picture a test needs. A fixture that is missing or unreadable ends the test with a message
// naming the file (the exception reaches GoogleTest), instead of a null picture further on.
#include "gfx/Image.h"
#include <QImage>
#include <QRect>
#include <QString>
#include <stdexcept>

namespace qltest {

inline gfx::ImagePtr LoadTestPicture(const QString& path, const QRect& crop = QRect()) {
    QImage img(path);
    if (img.isNull()) throw std::runtime_error("test picture cannot be loaded: " + path.toStdString());
    if (!crop.isNull()) img = img.copy(crop);
    gfx::ImagePtr out = gfx::Image::FromQImage(std::move(img));
    if (!out) throw std::runtime_error("test picture cannot be converted: " + path.toStdString());
    return out;
}

}  // namespace qltest
