#include "platform/file_ops.h"

#include "system_file_ops.h"

namespace qz::platform {

constexpr FileOps kSystemFileOps = {
    system_ops::Open,     system_ops::OpenIn,        system_ops::Close,    system_ops::Read,
    system_ops::Write,    system_ops::Seek,          system_ops::Length,   system_ops::Truncate,
    system_ops::Sync,     system_ops::Remove,        system_ops::RemoveIn, system_ops::Rename,
    system_ops::RenameIn, system_ops::AdoptIdentity, system_ops::Replace,  system_ops::SyncDirectory,
    system_ops::Access,   system_ops::Allocate,      system_ops::Release,
};

constinit FileOps g_FileOps = kSystemFileOps;

}  // namespace qz::platform
