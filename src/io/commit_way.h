// commit_way.h - the decisions of an in-place conversion, pure: the way a
// commit goes, from what the file and its file system allow (the tables of
// doc/ARCHITECTURE.md), and the refusals' words. Who may be in place at
// all is settled at the output's open (open_for_transfer, transport.cpp).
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

// The way a commit of `converted` bytes over an `original` of that length
// goes. Before the first record is written `holders` is None and the
// lengths are 0: only the refusals known then can come of it.
WayChoice choose_commit_way(const sys::FileAbilities& abilities, sys::Holders holders,
                            uint64_t converted, uint64_t original);

// The refusal's words after "An I/O error was detected (".
const char* refusal_text(Refusal refusal);

}  // namespace metmod
