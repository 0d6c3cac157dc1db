#include "engine/kalvexEngineV4.h"

// The engine's pipeline is completed as the imaging layer, the colour-correction
// object and the settings object become available.
