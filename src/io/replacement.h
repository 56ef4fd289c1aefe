// replacement.h - in-place conversion. When a unit writes a file that
// another unit reads, its records go to a replacement file that takes the
// original's place only at the normal end of the run; every other end
// leaves the original exactly as it was.
#pragma once
#include "io/unit_table.h"

namespace metmod {

// Starts a replacement for `writer`, whose file `source` reads; writer.fd is
// the original, opened for reading and writing, and stays open. Made beside
// the original when its directory allows, else in the temporary directory.
// Error 22 for "open" when neither can be made.
void begin_replacement(Unit& writer, Unit& source);

// At the writer's disconnect, its records written out: appends the part of
// the original that the source never read, byte for byte, and flushes the
// replacement to the disk. It then waits for the normal end. Error 22 with
// the failed call.
void complete_replacement(Unit& writer);

// At the normal end, after every step that could still report an error:
// renames the replacement over the original when that keeps the file's
// identity (one link; owner, group, permission bits and extended attributes
// carried over), else copies it back into the original, which keeps its
// inode, and cuts it there. Interruptions wait meanwhile. Error 22 with the
// failed call.
void commit_replacement(Unit& writer);

// Every other end: removes the replacement. Obtains and frees no memory, so
// that it may run in a signal handler.
void drop_replacement(Unit& writer);

}  // namespace metmod
