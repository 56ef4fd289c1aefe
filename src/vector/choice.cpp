// choice.cpp - the choice of one vector version (choice.h). Built twice:
// once for the shipped program, once with METMOD_FAULT_HOOK for the test
// program, which alone can force a choice.
#include "vector/choice.h"

#if defined(METMOD_FAULT_HOOK)
#include <cstdlib>
#include <cstring>

#include "sys/fault_hook.h"
#endif

namespace metmod {
namespace {

struct Versions {
  VectorPieces list[kVectorVersions];
};

// Made at the first call (the process has one thread then); no guard of
// the C++ runtime's, which would bring in its library.
Versions g_versions;
bool g_versions_made = false;
Versions& versions() {
  if (!g_versions_made) {
    list_vector_versions(g_versions.list);
    g_versions_made = true;
  }
  return g_versions;
}

#if defined(METMOD_FAULT_HOOK)
// The choice as the test program's steering forces it (at the file's end,
// so that every function of both builds stands on the same line).
const VectorPieces* forced_or(const VectorPieces* chosen);
#endif

}  // namespace

const VectorPieces* g_vector_pieces = nullptr;

const VectorPieces* vector_versions() { return versions().list; }

const VectorPieces& choose_vector_pieces() {
  const VectorPieces* chosen = &versions().list[static_cast<int>(VectorVersion::Portable)];
  for (const VectorPieces& p : versions().list)
    if (p.runnable && p.version > chosen->version) chosen = &p;
#if defined(METMOD_FAULT_HOOK)
  chosen = forced_or(chosen);
#endif
  g_vector_pieces = chosen;
  return *g_vector_pieces;
}

namespace {

#if defined(METMOD_FAULT_HOOK)
// Each version's record run, noting its name at its first call.
template <int V>
int32_t noted_run(Unit& in, Unit& out, const char* fields_and_end, int32_t budget) {
  static bool noted = false;
  const VectorPieces& real = versions().list[V];
  const char* path = noted ? nullptr : std::getenv("METMOD_VECTORS_RAN");
  noted = true;
  if (path != nullptr) {
    char line[16];
    const std::size_t length = std::strlen(real.name);
    std::memcpy(line, real.name, length);
    line[length] = '\n';
    sys::hook::append_trace(path, line, static_cast<unsigned>(length + 1));
  }
  return real.run(in, out, fields_and_end, budget);
}
using RecordRun = int32_t (*)(Unit&, Unit&, const char*, int32_t);
constexpr RecordRun kNotedRuns[] = {noted_run<0>, noted_run<1>, noted_run<2>, noted_run<3>};
static_assert(sizeof kNotedRuns / sizeof kNotedRuns[0] == kVectorVersions,
              "a noted run for each vector version");
VectorPieces g_noted;

const VectorPieces* forced_or(const VectorPieces* chosen) {
  const char* forced = std::getenv("METMOD_VECTORS");
  for (const VectorPieces& p : versions().list)
    if (forced != nullptr && p.runnable && std::strcmp(forced, p.name) == 0) chosen = &p;
  g_noted = *chosen;
  g_noted.run = kNotedRuns[static_cast<int>(chosen->version)];
  return &g_noted;
}
#endif

}  // namespace

}  // namespace metmod
