/*
 * Declares the call through which a platform backend returns its graphics facts.
 */
#pragma once

#include "app/graphics.hpp"

namespace tarsel::platform {

app::GraphicsFacts probe_graphics();

}  // namespace tarsel::platform
