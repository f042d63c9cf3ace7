#pragma once
// Levels of the transport's log lines (the numbers of Kavo::LogLevel), shared
// by its sources.

namespace net::lltp {

inline constexpr int kLogTrace = 0;
inline constexpr int kLogDebug = 1;
inline constexpr int kLogInfo = 2;
inline constexpr int kLogWarning = 3;
inline constexpr int kLogError = 4;

} // namespace net::lltp
