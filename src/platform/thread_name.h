#pragma once
// Operating-system thread names. Linux keeps at most 15 bytes; longer names
// are cut (callers keep the full name in their own records and log lines).

namespace Kavo::platform {
void set_current_thread_os_name(const char* name);
} // namespace Kavo::platform
