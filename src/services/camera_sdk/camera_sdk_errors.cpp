#include "services/camera_sdk/camera_sdk_errors.h"

namespace Kavo {

std::string ids_error_text(i32 code) {
    switch (code) {
    case -1: return "No success";
    case 2: return "Io request failed";
    case 3: return "Cant open device";
    case 4: return "Cant close device";
    case 5: return "Cant setup memory";
    case 6: return "No hwnd for error report";
    case 7: return "Error message not created";
    case 8: return "Error string not found";
    case 9: return "Hook not created";
    case 10: return "Timer not created";
    case 11: return "Cant open registry";
    case 12: return "Cant read registry";
    case 13: return "Cant validate board";
    case 14: return "Cant give board access";
    case 15: return "No image mem allocated";
    case 16: return "Cant cleanup memory";
    case 17: return "Cant communicate with driver";
    case 18: return "Function not supported yet";
    case 19: return "Operating system not supported";
    default: return "Error code " + std::to_string(code);
    }
}

} // namespace Kavo
