#pragma once
// Kavo::GpuDropDetector: marks an input whose picture stopped changing. Not
// built yet: transfers hold an empty pointer to it, which every caller checks.

namespace Kavo {

class GpuDropDetector {
public:
    virtual ~GpuDropDetector() = default;
};

} // namespace Kavo
