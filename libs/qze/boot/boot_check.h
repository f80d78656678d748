// The boot record commands: CmdCheckBoot reads the master boot record of a
// hard disk (and, when it is clean, the first sectors of its primary
// partitions), matches the boot signatures and classifies the record;
// CmdRepairBoot examines the disk again and puts back the original sector
// that the virus keeps, with the partition table of the infected sector.
// Drive letters (wDrive below 0x80) do not exist here: they cannot be read.
#pragma once

#include <cstdint>

#include "format/definitions.h"
#include "qze/engine_records.h"

namespace qze {

// Both fill the request's out fields and return kResultOk; what went wrong
// is in wStatus and wOsError.
uint16_t CheckBootRecord(const Definitions& defs, BootRequest* request);
uint16_t RepairBootRecord(const Definitions& defs, BootRequest* request);

}  // namespace qze
