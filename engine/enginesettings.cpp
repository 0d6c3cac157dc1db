#include "engine/enginesettings.h"

// The defaults are the members' initialisers in the class; a reset assigns a
// fresh object, so that the two cannot drift apart.
TEngineSettings::TEngineSettings() = default;

void TEngineSettings::resetSettings() {
    *this = TEngineSettings();
}
