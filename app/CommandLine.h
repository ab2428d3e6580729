#pragma once

#include <optional>

// The window takes two options of its own, answered on standard output
// before anything else starts (no display, no one-window check, no log):
// --help (or -h) and --version. Every other argument goes to Qt as before.
// The exit code when one of them was given, else nothing.
std::optional<int> answerInformationOptions(int argc, char *argv[]);
