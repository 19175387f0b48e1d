#pragma once
// Single DES encryption (FIPS 46-3) for the VNC password challenge.
//
// Key-bit order: DES_setKey reads the bits of each key byte lowest bit first, which
// is the order VNC authentication uses. The VNC login therefore hands over its
// password bytes (the first 8, padded with zero bytes) unchanged and does no bit
// reversal of its own. Standard DES keys must have each byte bit-reversed before
// they are passed in. As in DES, one bit per key byte is ignored: here bit 7.
#include <cstdint>

// Builds the program-wide encryption key schedule from 8 key bytes.
void DES_setKey(const uint8_t key[8]);
// Encrypts one 8-byte block in place under the current schedule. The block is held
// as two 32-bit words, each packing 4 bytes most significant byte first: bytes
// 0-3 of the block in block[0], bytes 4-7 in block[1].
void DES_processBlock(uint32_t block[2]);
