/*
 * Declares the probe that reports graphics facts about the running system.
 */
#pragma once

#include "app/graphics.hpp"

namespace tarsel::shell {

app::GraphicsFacts probe_graphics();

}  // namespace tarsel::shell
