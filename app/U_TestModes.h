#pragma once
// The hidden command-line test modes.

// Runs the single-effect test ("--wctest" anywhere on the command line) before any window exists;
// true when it ran, and the process then ends with exit code 0.
bool RunWcTestMode();
