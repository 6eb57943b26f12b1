#pragma once
#include <QString>

// The secret shared by the client and the VUZ service: 32 random hex characters in a
// file only the user can read, created by whichever side needs it first.
namespace VuzKey {
// $XDG_CONFIG_HOME/lumora/vuz.key
QString path();
// Reads the key, creating the file (mode 0600) when it is missing or malformed.
// Returns "" only when the file can be neither read nor written.
QString loadOrCreate();
}
