#pragma once
// The script language reference shown in the editor's help panel: the text with its clickable
// quick index, and the kind of each line for the highlighting. Window-free.
#include <QString>
#include <QStringList>
#include <vector>

// One clickable name of the quick index.
struct THelpIndexHotspot {
    int LineIndex = 0;    // help line holding the name
    int StartCol = 0;     // column of its first character
    int Len = 0;          // its length in characters
    int TargetLine = -1;  // line it jumps to, -1 for none
};

enum class THelpLineKind { Normal, Heading, Comment, Command, Example };

// The reference as lines, its tables (effects, built-in look-up tables, tile families) filled
// from the program's own data.
QStringList ScriptReferenceLines();
// The 25 quick-index names in order.
const QStringList& HelpIndexNames();
// The reference with the quick index after its title, and the index's hotspots.
QStringList BuildHelpText(std::vector<THelpIndexHotspot>& Hotspots);
// How line i of the text is drawn.
THelpLineKind ClassifyHelpLine(const QStringList& Lines, int i);
// The names of the built-in look-up tables, in archive order.
QStringList EmbeddedLUTNamesForHelp();
