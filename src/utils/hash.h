#pragma once
// Checksums and hashes of the core in one include: CRC-32 and MurmurHash64A.
#include "utils/crc32.h"
#include "utils/murmur_hash.h"
