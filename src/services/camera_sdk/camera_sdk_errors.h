#pragma once
// Texts of the status codes that vendor camera SDKs report, for the log lines
// of their device lists and capture back-ends. One table per SDK, shared by
// every back-end of that vendor.

#include <string>

#include "utils/types.h"

namespace Kavo {

// The uEye SDK's status code as text; codes outside the SDK's table read
// "Error code <n>" (decimal, with a sign for negative codes).
std::string ids_error_text(i32 code);

} // namespace Kavo
