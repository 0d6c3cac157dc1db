#pragma once
// An output says which file it was made from, so that a later run of either
// folder program, in this process or another, can finish what an earlier run
// started: delete an input that was corrected but kept, or correct again an
// input that has changed since (a copy that was completed afterwards).
//
// The record is the extended attribute "user.kalvex.source" of the output:
// the input's device, inode, size and times (its birth time included) as its
// run read them, and the output's own device, inode, size and last-write
// time. It travels with the file and needs no pruning. An output written again since (in place, by a
// copy over it) or another file that got a copy of the attribute no longer
// counts as recorded, as its own part of the record no longer fits.
//
// The folder program sets it after a good run, not the engine: the engine
// run by hand makes no claim for a workflow. It is set while the program
// holds the output folder's lock, so no other folder program writes the
// output meanwhile, through a descriptor opened without following links, and
// only once that descriptor shows the very file that the run was judged by;
// when the file's size or last-write time has changed by the time the
// attribute is set, the attribute is taken away again. A program killed
// between the engine's end and the record leaves an output without one,
// which is treated as before records existed.
//
// Where the file system holds no user extended attributes (some network
// shares, old tmpfs), no record is made or found: outputs are then treated
// as before, and with deletion on an existing output whose run this process
// did not do may be the only copy of a deleted input.

#include "workflow/FileStamp.h"

#include <optional>
#include <string>

namespace workflow {

// Records on the output at `target`, which the run left as `written`, that it
// was made from the input as `read`. The output's stamp afterwards (setting
// the attribute changes its status time); nothing when no record was made.
std::optional<FileStamp> recordSource(const std::string& target, const FileStamp& written, const FileStamp& read);

// The input, as it was read, that the output at `target` says it was made
// from; `output` is the output as it stands (not following links). Nothing
// without a record that fits the output.
std::optional<FileStamp> recordedSource(const std::string& target, const FileStamp& output);

// What a recorded source (recordedSource) is to an input as it stands: the
// very file, unchanged since its run read it, or changed since (a copy that
// was completed), or nothing known. A file made anew under a reused inode
// number is another file; where the file system tells no birth time, a file
// that has changed cannot be told from such a one and counts as unknown.
enum class MadeFrom { Unknown, InputUnchanged, InputChangedSince };
MadeFrom madeFrom(const std::optional<FileStamp>& source, const FileStamp& input);

} // namespace workflow
