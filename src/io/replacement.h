// replacement.h - in-place conversion. When a unit writes a file that
// another unit reads, its records go to a replacement file that is put into
// the original only at the normal end of the run; every other end leaves
// the original exactly as it was. The protocol, its states and its ways:
// doc/ARCHITECTURE.md; its decisions: commit_way.h.
#pragma once
#include "io/unit_table.h"

namespace metmod {

// Starts a replacement for `writer`, whose file `source` reads; writer.fd is
// the original, opened for reading and writing, and stays open. Made beside
// the original when its folder allows, else in the temporary directory.
// What the file and its file system allow is asked now, and a run that
// could not commit losing nothing is refused now, before any record is
// written: error 22 with its cause, nothing left behind.
void begin_replacement(Unit& writer, Unit& source);

// At the writer's disconnect, its records written out: appends the part of
// the original that the source never read, byte for byte, and flushes the
// replacement to the disk. It then waits for the normal end. Error 22 with
// the failed call.
void complete_replacement(Unit& writer);

// At the normal end, after every step that could still report an error:
// other programs held off, the original checked unchanged, the replacement
// is put into it by the way chosen (the original keeps its inode and
// everything it had). Interruptions wait meanwhile. Error 22 with the
// failed call or the refusal's cause.
void commit_replacement(Unit& writer);

// Every other end: removes the replacement, unless the commit had begun to
// change the original (then it is the one whole copy of the converted
// file). Obtains and frees no memory, so that it may run in a signal
// handler.
void drop_replacement(Unit& writer);

}  // namespace metmod
