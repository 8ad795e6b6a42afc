/*
 * Translates between the effect numbers the engine runs and the texts a script or a progress
 * message uses for them. One constant table serves both directions, and both functions scan it
 * from the top, so the first matching row wins.
 */
#include "scripting/U_ScriptEffectNames.h"
#include "scripting/U_Scripts.h"

// The row count is part of the type and stands in the header too, so a new effect needs its row
// here and the number raised in both places. The keys and display names share one search, so a
// text should stand for one effect only.
const std::array<TScriptEffectRow, 51> ScriptEffectTable = {{
    {100, "Pencil Sketch 1", "PencilSketch1"},
    {101, "Pencil Sketch 2", "PencilSketch2"},
    {102, "Pencil Sketch 3", "PencilSketch3"},
    {103, "Crosshatch", "Crosshatch"},
    {104, "Crosshatch 2", "Crosshatch2"},
    {200, "Black & White", "BlackAndWhite"},
    {201, "Stippling", "Stippling"},
    {202, "Felt-tip pen", "FeltTipPen"},
    {203, "Comic print", "ComicPrint"},
    {204, "Ballpoint pen", "BallpointPen"},
    {300, "Watercolor", "Watercolor"},
    {301, "Watercolor 2", "Watercolor2"},
    {302, "Oil Pastel", "OilPastel"},
    {303, "Watercolor splashes", "WatercolorSplashes"},
    {304, "Impasto brushstrokes", "ImpastoBrushstrokes"},
    {305, "Brushstrokes 2", "Brushstrokes2"},
    {306, "Smooth painting", "SmoothPainting"},
    {307, "Stochastic Painting", "StochasticPainting"},
    {308, "Gouache Painting", "GouachePainting"},
    {309, "Palette knife", "PaletteKnife"},
    {310, "Impressionist", "Impressionist"},
    {311, "Watercolor 3", "Watercolor3"},
    {312, "Brushstrokes 3", "Brushstrokes3"},
    {400, "Orton filter", "OrtonFilter"},
    {401, "Adjustments", "Adjustments"},
    {402, "Vintage / Sepia", "VintageSepia"},
    {403, "Retro film", "RetroFilm"},
    {404, "LUTs", "LUTs"},
    {405, "Denoise", "Denoise"},
    {406, "Palette transfer", "PaletteTransfer"},
    {500, "Mosaic", "Mosaic"},
    {501, "Cartoon", "Cartoon"},
    {502, "Circles", "Circles"},
    {503, "Triangles", "Triangles"},
    {504, "Truchet tiles", "TruchetTiles"},
    {505, "Vectorize", "Vectorize"},
    {506, "Line halftone", "LineHalftone"},
    {507, "Abstract", "Abstract"},
    {508, "Modern art", "ModernArt"},
    {600, "Classic oil", "ClassicOil"},
    {601, "Brellin", "Brellin"},
    {602, "Quasmir", "Quasmir"},
    {603, "Dovrane", "Dovrane"},
    {604, "Fintrel", "Fintrel"},
    {605, "Ostrevin", "Ostrevin"},
    {606, "Trennor", "Trennor"},
    {607, "Halvick", "Halvick"},
    {608, "Moraval", "Moraval"},
    {609, "Ulmarro", "Ulmarro"},
    {610, "Kestabe", "Kestabe"},
    {611, "Ombrevo", "Ombrevo"},
}};

int LookupScriptEffect(const QString& Id) {
    int n = 0;
    // Once the id parses as a number the search ends in this block: "404" gives 404, while "999"
    // gives -1 and is not tried as a name.
    if (TryParseScriptInt(Id, n)) {
        if (n == 612 || n == 613) return n;
        for (const TScriptEffectRow& r : ScriptEffectTable)
            if (r.Number == n) return n;
        return -1;
    }
    // Table and id are folded the same way, so "oil pastel" finds 302 by its display name and
    // "oilpastel" by its key. Only the outer blanks are trimmed.
    const QString id = ScriptUpperAscii(Id.trimmed());
    for (const TScriptEffectRow& r : ScriptEffectTable) {
        if (ScriptUpperAscii(QString::fromUtf8(r.Key)) == id ||
            ScriptUpperAscii(QString::fromUtf8(r.DisplayName)) == id)
            return r.Number;
    }
    return -1;
}

QString ScriptEffectName(int EffectNumber) {
    for (const TScriptEffectRow& r : ScriptEffectTable)
        if (r.Number == EffectNumber) return QString::fromUtf8(r.DisplayName);
    // Numbers without a row, 612 for example, still get a text, so callers need no check.
    return QStringLiteral("Effect %1").arg(EffectNumber);
}
