#pragma once
// The program's built-in data blocks, embedded at build time (assets/data/, drawn by
// tools/assetgen). Names are the resource names the rest of the program asks for:
//   "QUILLORY_IMAGES"      zip archive of the repository's sixteen JPEG pictures
//   "QUILLORY_LUTS"        zip archive of the built-in ".cube" tables ("Quillory_LUTs/...")
//   "PALETTEREF"           JPEG picture, the default palette reference
//   "QUILLORY_OLDBRUSHES"  five old-painting brush records (W, H, W*H*4 bytes each)
//   "QUILLORY_WATERCOLOR1" watercolour mark, paper texture and its mean grey level
//   "QUILLORY_PAINTING7"   zlib stream of 38 grey 250 x 250 stamps
//   "CPPAINT"              paint tiles of the classic painter ("CPPT" header)
#include <QByteArray>
#include <QString>

namespace assets {

// The bytes of a built-in resource; empty for an unknown name. Safe on any thread.
QByteArray ResourceBytes(const QString& name);

// The bytes of a picture stored with the repository (file name under the embedded data folder,
// such as "DefaultBrushes.png" or "frames/Frame2.jpg"); empty when there is none.
QByteArray StoredPictureBytes(const QString& fileName);

}  // namespace assets
