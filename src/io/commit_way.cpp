// commit_way.cpp - the decisions of an in-place conversion.
#include "io/commit_way.h"

namespace metmod {

// The first failing test names the refusal, so a file system's limits are reported ahead of a
// present holder.
WayChoice choose_commit_way(const sys::FileAbilities& a, sys::Holders holders, uint64_t converted,
                            uint64_t original) {
  const auto refuse = [](Refusal why) { return WayChoice{CommitWay::Refuse, why}; };
  if (!a.identity_reliable) return refuse(Refusal::Identity);
  if (!a.holders_visible) return refuse(Refusal::HoldersUnknown);
  // Cloning shares extents instead of writing copies, so fresh_copies refuses only where can_clone
  // is false.
  if (!a.can_clone && a.fresh_copies) return refuse(Refusal::NoRoomCertain);
  if (holders == sys::Holders::Present) return refuse(Refusal::Held);
  if (a.can_clone) {
    // A clone whose source ends inside a block must end at or past the end
    // of the file it is given to.
    const bool whole = converted >= original || converted % a.block_size == 0;
    // With 4096-byte blocks and an original of 12000, a result of 8192 goes whole, but 10000
    // leaves 1808 bytes over and goes by blocks. The division happens only for a shorter result,
    // where block_size must not be zero.
    return {whole ? CommitWay::CloneWhole : CommitWay::CloneByBlocks, Refusal::None};
  }
  // fresh_copies is false here, having been refused above, so room obtained beforehand can serve
  // the overwrite.
  return {a.can_reserve ? CommitWay::ReserveAndOverwrite : CommitWay::AllocateFirst, Refusal::None};
}

const char* refusal_text(Refusal refusal) {
  switch (refusal) {
    case Refusal::Identity: return "the file system cannot tell whether the two names are one file";
    case Refusal::HoldersUnknown:
      return "the system cannot tell whether another program holds the file open";
    case Refusal::NoRoomCertain: return "no room for the copy back can be made certain";
    case Refusal::Held: return "another program holds the file open";
    case Refusal::Changed: return "the file was changed by another program";
    case Refusal::OwnOutput: return "a standard stream writes into the file to be converted";
    case Refusal::OpenedMeanwhile: return "another program opened the file while it was converted";
    case Refusal::None: break;
  }
  // None leaves the switch and yields an empty text, never null.
  return "";
}

}  // namespace metmod
