// Mappings that survive their file being cut shorter.
//
// A read of a mapped page past the end of its file faults (SIGBUS). Any program may cut a
// file of a set while a long-lived handle has it mapped, so every mapping the platform
// makes is listed here, and a fault inside one of them puts zero pages over the rest of
// that mapping and marks it cut: the read goes on and sees zeros (a store goes into them and
// is lost), and the owner, asking mapping_cut after its reads and stores, drops the mapping
// and reads the file again by transfers.
// A fault anywhere else goes to the handler that was there before, or kills as it would.
#pragma once

#include <cstdint>

// Lists a mapping (installing the fault handler the first time); false when the list is
// full, and then the mapping must not be used.
bool mapping_guard_add(const unsigned char* map, int64_t length);
void mapping_guard_remove(const unsigned char* map);  // before it is unmapped
// True when a read of the listed mapping faulted past its file's end since it was added:
// what it read from there was zeros, not the file.
bool mapping_cut(const unsigned char* map);
// False while no read of any listed mapping has ever faulted (one load): then none is cut.
bool mapping_any_cut();
