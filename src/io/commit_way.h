// commit_way.h - every decision of an in-place conversion, pure: which runs
// are refused at the output's open, and the way a commit goes, from what
// the file and its file system allow (the tables of doc/ARCHITECTURE.md).
#pragma once
#include <cstdint>

#include "sys/sys.h"

namespace metmod {

// Why a run leaves the file as it was; each is error 22 with its own words.
enum class Refusal : uint8_t {
  None,
  Identity,        // two names cannot be told one file or two
  HoldersUnknown,  // another open of the file could not be seen
  NoRoomCertain,   // every overwrite takes new room, and nothing can be shared
  Held,            // another program holds the file open
  Changed,         // another program changed the file since it was read
  OwnOutput,       // standard output or error writes into the file itself
  // Not a refusal: the file was converted, but an open held off meanwhile
  // may have got through; the replacement is kept.
  OpenedMeanwhile,
};

enum class CommitWay : uint8_t {
  Refuse,
  CloneWhole,           // the replacement's extents shared in one step
  CloneByBlocks,        // its whole blocks, then its last part block at the new end
  ReserveAndOverwrite,  // room reserved, then the bytes written over the original
  AllocateFirst,        // the growth and the holes written first, then the bytes
};

struct WayChoice {
  CommitWay way;
  Refusal refusal;  // None unless the way is Refuse
};

// The output opened for writing is a regular file that holds bytes: it may
// be a file that is being read (every file read holds some by then). True
// when that cannot be told, because the identity of the output or of a
// file read cannot be trusted.
inline bool identity_in_doubt(bool output_holds_bytes, bool identities_reliable) {
  return output_holds_bytes && !identities_reliable;
}

// The way a commit of `converted` bytes over an `original` of that length
// goes. Before the first record is written `holders` is None and the
// lengths are 0: only the refusals known then can come of it.
WayChoice choose_commit_way(const sys::FileAbilities& abilities, sys::Holders holders,
                            uint64_t converted, uint64_t original);

// The refusal's words after "An I/O error was detected (".
const char* refusal_text(Refusal refusal);

}  // namespace metmod
