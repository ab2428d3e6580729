#pragma once

#include <QString>

// What the programs say of their build (--version).

// "1.2.609"; "1.2.609~example" for a build with the example deployment
// settings, as its package is versioned.
QString buildVersion();

// True when the factory reset of this build pushes the repository's example
// deployment settings (placeholder network names and passwords).
bool builtWithExampleSettings();

// One sentence saying so for such a build; empty otherwise.
QString exampleSettingsNotice();
