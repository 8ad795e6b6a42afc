#include "app/U_EffectNames.h"
#include "app/U_UiText.h"
#include <iterator>

namespace {

struct TNameRow {
    int Effect;
    const char* Name;
    bool Translated;
};

// Some names differ in capitals from the list entries; file names use these.
const TNameRow kNames[] = {
    {100, "Pencil Sketch 1", true}, {101, "Pencil Sketch 2", true}, {102, "Pencil Sketch 3", true},
    {103, "Crosshatch", true},
    {200, "Black & White", true}, {201, "Stippling", true}, {202, "Felt-tip pen", true},
    {203, "Comic print", true}, {204, "Ballpoint pen", true},
    {300, "Watercolor", true}, {301, "Watercolor 2", true}, {302, "Oil Pastel", true},
    {303, "Watercolor splashes", true}, {304, "Impasto brushstrokes", true}, {305, "Brushstrokes 2", true},
    {306, "Smooth painting", true}, {307, "Stochastic Painting", true}, {308, "Gouache Painting", true},
    {309, "Palette knife", true}, {310, "Impressionist", true}, {311, "Watercolor 3", true},
    {312, "Brushstrokes 3", true},
    {400, "Orton filter", true}, {401, "Adjustments", true}, {402, "Vintage / Sepia", true},
    {403, "Retro film", true}, {404, "LUTs", true}, {405, "Denoise", true}, {406, "Palette transfer", true},
    {500, "Mosaic", true}, {501, "Cartoon", false}, {502, "Circles", true}, {503, "Triangles", true},
    {504, "Truchet tiles", true}, {505, "Vectorize", true}, {506, "Line halftone", true},
    {507, "Abstract", true}, {508, "Modern art", true},
    {600, "Classic oil", true}, {601, "Brellin", true}, {602, "Quasmir", true}, {603, "Dovrane", true},
    {604, "Fintrel", true}, {605, "Ostrevin", true}, {606, "Trennor", true}, {607, "Halvick", true},
    {608, "Moraval", true}, {609, "Ulmarro", true}, {610, "Kestabe", true}, {611, "Ombrevo", true},
    {612, "Camera Watercolor", false}, {613, "Camera Illustration", false}, {614, "Tazmere", true},
    {900, "Brushstrokes Frame", true}, {901, "Add a frame", true},
};

const char* const kGroupCaptions[kEffectGroups] = {
    "      Sketch && Drawing", "      Pen && Ink", "      Painting",
    "      Photo lab", "      Stylize", "      Classic Painters",
};

const QStringList kEntries[kEffectGroups] = {
    {"Pencil Sketch 1", "Pencil Sketch 2", "Pencil Sketch 3", "Crosshatch", "Crosshatch 2"},
    {"Black & white", "Stippling", "Felt-tip pen", "Comic Print", "Ballpoint pen"},
    {"Watercolor", "Watercolor 2", "Oil pastel", "Watercolor splashes", "Impasto brushstrokes",
     "Brushstrokes 2", "Smooth painting", "Stochastic painting", "Gouache Painting", "Palette knife",
     "Impressionist", "Watercolor 3", "Brushstrokes 3"},
    {"Orton filter", "Adjustments", "Vintage / Sepia", "Retro film", "LUTs", "Denoise", "Palette transfer"},
    {"Mosaic", "Cartoon", "Circles", "Triangles", "Truchet tiles", "Vectorize", "Line halftone", "Abstract",
     "Modern art"},
    {"Classic oil", "Brellin", "Quasmir", "Dovrane", "Fintrel", "Ostrevin", "Trennor", "Halvick", "Moraval",
     "Ulmarro", "Kestabe", "Ombrevo"},
};

}  // namespace

QString EffectDisplayName(int effectNumber) {
    if (effectNumber == 104) return UiText("Crosshatch") + QStringLiteral(" 2");
    for (const TNameRow& row : kNames)
        if (row.Effect == effectNumber) {
            const QString name = QString::fromUtf8(row.Name);
            return row.Translated ? UiText(name) : name;
        }
    return UiText("Unknown Effect");
}

QStringList EffectListEntries(int group) {
    if (group < 1 || group > kEffectGroups) return {};
    return kEntries[group - 1];
}

QString EffectGroupCaption(int group) {
    if (group < 1 || group > kEffectGroups) return {};
    return QString::fromUtf8(kGroupCaptions[group - 1]);
}
