// The size of every path buffer of the program, from sys/ up. Constants only.
#pragma once

constexpr int KYV_PATH_MAX = 4096;   // path buffers; paths hold at most 4095 bytes
