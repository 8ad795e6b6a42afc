#pragma once
// The program's start: the windows in their order and the message loop.
#include <QString>

// "Quillory startup error: " + message + two line breaks + "The application will now exit."
QString StartupErrorText(const QString& message);

// Creates the splash, the main window and the repository, runs the message loop and returns its
// exit code. An exception on the way shows the start-up error and ends normally.
int RunApplication(int& argc, char** argv);
