#pragma once
// Text encodings of the core in one include: hexadecimal and base64url.
#include "utils/base64.h"
#include "utils/hex_utils.h"
