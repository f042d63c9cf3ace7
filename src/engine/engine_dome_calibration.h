#pragma once
// The dome calibration the engine gives its dome renderer.

#include <memory>

#include "engine/engine.h"
#include "renderer/dome_renderer.h"

namespace Kavo {

std::unique_ptr<DomeCalibrationSource> make_engine_dome_calibration(Engine::Impl& e);

} // namespace Kavo
