#pragma once

// The one atomic replacement of a file by new content, through the system-call
// seam: the registry's sections and the operator tool's output files are replaced
// alike, so that neither can be left torn by a crash or a power loss.
//
// In the open directory `dir`, where `file` is to be replaced:
//   1. the temporary is created afresh (O_CREAT | O_EXCL | O_NOFOLLOW, so that
//      nothing planted there is written through); a regular file or link left
//      there (by a crash) is removed and the creation tried once more, and a second
//      one in its place fails the call; anything else there (a FIFO, socket,
//      device or directory) fails the call and is left as it is;
//   2. it is given `mode`, written, flushed (fsync) and closed;
//   3. it is renamed over `file`, and the directory is flushed.
// A failure before the rename leaves `file` as it was and removes the temporary; a
// failed fsync fails the call and is not retried. Errors name the failed step and
// the path. `file` and `temporary` are paths whose last component lies in `dir`.
// *replaced, where given, says whether the new content took the file's place: true
// after the rename even when the directory's flush then failed.

#include <hxos/System.h>
#include <lreputils/CKoError.h>
#include <lreputils/HXExport.h>
#include <sys/types.h>

#include <string>

namespace hxos {

HX_EXPORT CKoError ReplaceFile(const Descriptor& dir, const std::string& file,
                               const std::string& temporary, const std::string& data, mode_t mode,
                               bool* replaced = nullptr);

}  // namespace hxos
