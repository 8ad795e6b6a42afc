// Saving the displayed picture: the save dialog with its proposed name, then JPEG, PNG or WebP with
// the resolution records, or SVG from the vector document when the picture stands for it.
#include "app/Unit1.h"
#include "app/U_Steam.h"
#include "app/Unit1_PictureCommands.h"
#include "app/Unit1_WindowCommands.h"
#include "app/doc/U_PictureFiles.h"
#include "core/U_AdvancedParams.h"
#include "core/U_EffectRunner.h"
#include "core/U_WorkState.h"
#include "core/U_dictionary.h"
#include "vector/U_VectDocument.h"
#include "vector/U_VectDraw.h"
#include "vector/U_VectSvg.h"
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

std::function<QString(const QString&, const QString&, const QString&, int)> SaveFileNameFn =
    [](const QString& title, const QString& proposed, const QString& filter, int filterIndex) {
        // Qt's filter form: "Name (*.a *.b)" entries separated by ";;".
        const QStringList parts = filter.split('|');
        QStringList entries;
        for (int i = 0; i + 1 < parts.size(); i += 2) {
            QString name = parts[i];
            if (!name.contains('(')) name += QStringLiteral(" (") + QString(parts[i + 1]).replace(';', ' ') + ')';
            entries << name;
        }
        QString selected = entries.value(filterIndex - 1);
        // The overwrite question comes after the default extension is added (ConfirmOverwrite).
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), title, proposed, entries.join(";;"), &selected,
                                            QFileDialog::DontConfirmOverwrite);
    };

bool SaveDisplayedPicture(TForm1& f, const QString& fileName) {
    TWorkState& w = Work();
    if (!w.VAzImage) return false;
    const QString ext = QFileInfo(fileName).suffix().toLower();
    const bool vectorResult = IsVectorResultImage(w.VAzImage);
    if (ext == QLatin1String("svg")) {
        if (!vectorResult) {
            f.ShowMessage(Translate("To save as SVG, apply the Vectorize effect (Stylize category) to this image first."));
            return false;
        }
        // Written whole to a temporary file and renamed: a failed save keeps the old file.
        const QString error = SaveVectorDocumentSvg(fileName, w.FSvgAntiAlias);
        if (!error.isEmpty()) {
            f.ShowMessage(Translate("Error saving image: ") + error);
            return false;
        }
        w.FImageDirty = false;
        return true;
    }
    gfx::ImagePtr picture = w.VAzImage;
    if (vectorResult && !w.FSvgAntiAlias) {
        // A sharp-edged rendering of the same size.
        if (gfx::ImagePtr sharp = RenderVectorDocument(picture->width(), picture->height(), false)) picture = sharp;
    }
    const QString error = SaveImageByExtension(*picture, fileName, JpegQuality.load(), SaveDpi.load());
    if (!error.isEmpty()) {
        f.ShowMessage(Translate("Error saving image: ") + error);
        return false;
    }
    w.FImageDirty = false;
    return true;
}

void SaveImageFile(TForm1& f) {
    TWorkState& w = Work();
    if (!w.VAzImage) return;
    const TEffectParams p = LastEffectParams();
    const QString suffix = w.FSourceFileName.isEmpty()
                               ? QString()
                               : f.EffectSuffix(LastEffectNumber(), std::vector<int>(p.begin(), p.end()));
    const bool vectorResult = IsVectorResultImage(w.VAzImage);
    const TSaveProposal proposal = ProposeSaveName(w.FSourceFileName, suffix, vectorResult);
    const QString proposed = proposal.folder.isEmpty() ? proposal.name : QDir(proposal.folder).filePath(proposal.name);
    QString name = SaveFileNameFn(Translate("Save image file"), proposed, SaveDialogFilter(vectorResult), proposal.filterIndex);
    if (name.isEmpty()) return;
    if (QFileInfo(name).suffix().isEmpty()) name += '.' + proposal.defaultExt;
    if (!ConfirmOverwrite(name)) return;
    if (SaveDisplayedPicture(f, name)) NoteImageSaved(f);  // the cup's steam counts saves
}

void SpeedButton2Click(TForm1& f) { SaveImageFile(f); }
