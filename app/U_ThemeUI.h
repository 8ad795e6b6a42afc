#pragma once
// Theme on widgets: the two style sheets, style names, the interface font and the recolouring of
// widget style sheets between the dark design and the light theme.
#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <cstdint>
#include <functional>

class QPainter;
class QWidget;

// The style sheet of the light or the dark theme (from the program's resources).
QString ThemeStyleSheetText(bool light);
// Puts the style sheet and the palette of the current mode on the application (and loads the
// interface font).
void ApplyThemeStyleSheet();
// The application palette of a theme: what Qt's own dialogs (file, colour, print) and every
// control without a rule of its own are drawn with, so no stock grey shows in either theme.
QPalette ThemePalette(bool light);

// The style names the controls look up: "mybuttonstyle", "primarybuttonstyle", "ghostbuttonstyle",
// "labelstyle", "trackbarstyle". A style name is the widget's "styleLookup" property, matched by
// the sheets as [styleLookup="name"].
void SetStyleName(QWidget* w, const QString& name);
QString StyleName(const QWidget* w);
extern const char* const kStyleNames[5];

// Loads the "Inter" font from the system's font folders once; the family to use ("Inter", or the
// application's default family when it is missing).
QString InterfaceFontFamily();

// Every colour of a style sheet written for the dark design, moved to the light theme (toLight) or
// back: text colours ("color" and the like) by the grey rule, all others by the fill table.
QString MapStyleSheetColours(const QString& css, bool toLight);

// A widget's own style sheet is composed of its dark design, recoloured for the current theme,
// followed by its text-fitting override. Setting the design through here keeps the theme switch
// lossless; ThemeWalk also takes over sheets that were set directly with setStyleSheet.
void SetDesignStyleSheet(QWidget* w, const QString& darkCss);
void SetFitStyleSheet(QWidget* w, const QString& css);
// Recolours every widget of the tree for the given mode.
void ThemeWalk(QWidget* root, bool light);
// A widget whose colours are the same in both themes (chips over the picture, switch thumbs, icons
// that pick their own colour): ThemeWalk leaves it and everything inside it alone.
void SetThemeFixed(QWidget* w);

// A square icon of Size logical pixels drawn by Draw as lines in Colour (1.6 px, round caps and
// joins, no fill), sharp on screens of up to three device pixels per logical pixel.
QIcon LineIcon(int size, const QColor& colour, const std::function<void(QPainter&)>& draw);

// The program's icon at every size it is drawn in (the window's and the desktop entry's).
QIcon ProgramIcon();

inline QColor ArgbColor(uint32_t argb) { return QColor::fromRgba(argb); }
// "#RRGGBB" or "rgba(r, g, b, a)" for a style sheet.
QString CssColor(uint32_t argb);
