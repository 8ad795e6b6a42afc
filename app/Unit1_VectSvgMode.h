#pragma once
// The hidden "-vectsvg" test run: opens a picture in the window, runs Vectorize (505) as a full
// run, and writes the vector document as SVG (or a ".FAILED.txt" note), then ends the program.
#include <QStringList>

class TForm1;

// args as the program received them: "-vectsvg", input picture, output SVG, P1..P5, the dumps'
// folder and "undoredo", the last seven optional. True when the mode started.
bool StartVectSvgMode(TForm1& form, const QStringList& args);
