// The master boot record and boot record checks before the file scan: the
// engine reads and classifies each record; a virus is reported, counted
// and, when the user agrees in a terminal, removed.
#pragma once

#include "qze/engine_records.h"

namespace qz {

// Checks the master boot record of every hard disk the engine knows. After a
// repair it prints the reboot texts, waits for Enter and returns true: the
// run then ends.
bool CheckMasterBootRecords();
// Hard disk n (0-based, drive 0x80 + n); true when its record was repaired.
bool CheckMasterBootRecord(int n);
// The boot record of drive A: + `drive`.
void CheckBootRecord(int drive);
// The boot records of the drives marked in aBootDrives, in letter order.
void CheckSelectedBootRecords();
// The class line of a filled request, and the save of an unknown record.
void ReportBootClass(const qze::BootRequest& request);

}  // namespace qz
